// Linux processes: /proc/self/exe and double-forked detached starts.
#ifndef _WIN32

#include "process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../fileio.h"

// The environment of this process, handed unchanged to the started program.
extern char** environ;

namespace vr::process {

Result<std::string> selfExe() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return fs::sysError("readlink", "/proc/self/exe", errno);
    return std::string(buf, size_t(n));
}

vr::Status startDetached(const std::string& path, const std::vector<std::string>& args) {
    // argv points into the strings of all, which must therefore live until posix_spawn returns;
    // argv[0] is the path itself.
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The program's stdin, stdout and stderr are all /dev/null, so it holds none of this process's
    // terminals or pipes on descriptors 0 to 2.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The program starts with no signals blocked and every signal at its default action, so
    // signals this process ignores stay unignored there.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A new session: the program survives this process and gets no controlling terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number instead of setting errno, so rc is reported.
    if (rc != 0) return fs::sysError("start", path, rc);
    // Reap it once it ends so it leaves no zombie behind, without ever waiting here.
    std::thread([pid] {
        // One thread per started program blocks in waitpid until that program ends.
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    }).detach();
    return {};
}

}  // namespace vr::process

#endif
