// Entry of the UI tests: a widgets application on the offscreen platform, in throw-away user folders,
// inside a private D-Bus session with its own keyring, with the app's fonts and style.
#include "platformkit.h"
#include "testsession.h"

#include <QApplication>
#include <QQuickStyle>
#include <gtest/gtest.h>

#include <cstdlib>

// Full stacks for leak reports, so that the scene graph's allocations made inside the system's event
// loop meet the suppressions for system libraries (one-frame stacks match nothing). Weak: a test may
// bring its own options.
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsecret\nleak:libgio\nleak:libgcrypt\nleak:libfontconfig\nleak:libdbus\nleak:libglib\n";
}

int main(int argc, char** argv) {
    vostrel::test::enterKeyringSession(argc, argv, VOSTREL_TEST_KEYRING_SCRIPT);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    vostrel::test::useHome(home);
    QApplication app(argc, argv);
    vostrel::loadFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
