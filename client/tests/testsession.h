// Start-up shared by the test programs: a private D-Bus session with its own keyring, throw-away homes.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace vostrel::test {

// Re-runs this program through `script` (which starts a private D-Bus session with an unlocked GNOME
// Keyring) unless it already runs there or only lists its tests. Returns only when no re-run happened;
// a failed re-run ends the program.
inline void enterKeyringSession(int argc, char** argv, const char* script) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (listing || std::getenv("VOSTREL_TEST_SESSION"))
        return;
    setenv("VOSTREL_TEST_SESSION", "1", 1);
    std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>(script)};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv("/bin/sh", args.data());
    std::perror("execv /bin/sh");
    std::exit(1);
}

// Points the user folders (home, data, cache, configuration) into `home`.
inline void useHome(const QTemporaryDir& home) {
    const QByteArray root = home.path().toUtf8();
    setenv("HOME", root.constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
}

}  // namespace vostrel::test
