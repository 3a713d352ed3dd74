// Test entry point: a Qt core application in throw-away user folders, optionally with a private keyring.
#include "testsession.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsecret\nleak:libgio\nleak:libgcrypt\n";
}

int main(int argc, char** argv) {
#ifdef VOSTREL_TEST_KEYRING_SCRIPT
    vostrel::test::enterKeyringSession(argc, argv, VOSTREL_TEST_KEYRING_SCRIPT);
#endif
    QTemporaryDir home;
    vostrel::test::useHome(home);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
