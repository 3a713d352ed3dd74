// Entry of the UI tests: a widgets application on the offscreen platform, in throw-away user folders,
// inside a private D-Bus session with its own keyring, with the app's fonts and style.
#include "platformkit.h"

#include <QApplication>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

// Full stacks for leak reports, so that the scene graph's allocations made inside the system's event
// loop meet the suppressions for system libraries (one-frame stacks match nothing). Weak: a test may
// bring its own options.
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsecret\nleak:libgio\nleak:libgcrypt\nleak:libfontconfig\nleak:libdbus\nleak:libglib\n";
}

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing && !std::getenv("VOSTREL_TEST_SESSION")) {
        setenv("VOSTREL_TEST_SESSION", "1", 1);
        std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>(VOSTREL_TEST_KEYRING_SCRIPT)};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv("/bin/sh", args.data());
        std::perror("execv /bin/sh");
        return 1;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    setenv("HOME", root.constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    QApplication app(argc, argv);
    vostrel::loadFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
