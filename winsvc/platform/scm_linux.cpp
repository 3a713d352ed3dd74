// The Linux service manager of ours: service records on disk, a supervisor per started service
// that runs its command line detached (own session, no shell) and records how it ended.
#ifndef _WIN32

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../fileio.h"
#include "../paths.h"
#include "process.h"
#include "records_linux.h"
#include "scm.h"
#include "service.h"

extern char** environ;

namespace vr::scm {
namespace {

using namespace records;

// Returns 16 lowercase hex digits drawn from a 64-bit generator seeded from random_device; the
// 24-byte buffer fits them plus the terminator. The token tags one start, so later writers can
// tell whether the record still belongs to the start they serve.
std::string newInstance() {
    std::random_device rd;
    std::mt19937_64 rng(rd());
    char buf[24];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

// Signal 0 only checks that the pid exists and may be signalled. EPERM means the process exists
// but belongs to another user, so it counts as alive. Pids of 0 or below are refused first,
// because kill treats them as process groups.
bool processAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

class LinuxService final : public Service {
public:
    // Holds only the name; every method rereads the on-disk record, so several objects for one
    // service see the same state.
    explicit LinuxService(std::string name) : name_(std::move(name)) {}

    // The test for Stopped and the write of StartPending happen under one lock, so two concurrent
    // starts cannot both pass. The lock is released before the launch because the supervisor takes
    // it to record the pid. Pid 0 in the new record means no process yet.
    vr::Status start() override {
        std::string instance = newInstance();
        {
            Lock lock;
            if (!lock.ok()) return fail(lock.error());
            if (!fs::exists(dir(name_))) return fail(kDoesNotExist);
            if (markedForDeletion(name_)) return fail(kMarkedForDelete);
            auto cur = readStatus(name_);
            // A missing status record counts as stopped, the same as an explicit Stopped.
            if (cur && cur->status.state != State::Stopped) return fail(kAlreadyRunning);
            auto wrote = writeStatus(name_, Stored{{State::StartPending, 0, 0}, 0, instance});
            if (!wrote) return wrote;
        }
        auto started = launchSupervisor(instance);
        if (!started) {
            Lock lock;
            auto cur = readStatus(name_);
            // The record is reset only if it still carries this start's instance, so a newer
            // start's record is left alone.
            if (cur && cur->instance == instance) writeStatus(name_, Stored{{State::Stopped, 0, 0}, 0, instance});
        }
        return started;
    }

    // Runs without the lock. A missing status record reads as a default status. A record that
    // claims to be running but whose pid is gone is reported as Stopped with the aborted code; the
    // record itself is not rewritten here.
    Result<ServiceStatus> query() override {
        if (!fs::exists(dir(name_))) return fail(kDoesNotExist);
        auto s = readStatus(name_);
        if (!s) return ServiceStatus{};
        // A service process that vanished without a word (killed) has stopped.
        if (s->status.state != State::Stopped && s->pid > 0 && !processAlive(s->pid)) {
            return ServiceStatus{State::Stopped, svc::kErrorProcessAborted, 0};
        }
        return s->status;
    }

    // Fire and forget: SIGTERM goes to the recorded service pid, and the call does not wait for
    // it. Nothing is sent while the pid is still 0 (start pending) or when the record is missing.
    void stop() override {
        auto s = readStatus(name_);
        if (s && s->status.state != State::Stopped && s->pid > 0) ::kill(s->pid, SIGTERM);
    }

    // A stopped service's directory is deleted at once. A running one only gets an empty "deleted"
    // marker, so start and create refuse it. The supervisor removes the directory after the
    // process ends.
    vr::Status remove() override {
        Lock lock;
        if (!lock.ok()) return fail(lock.error());
        if (!fs::exists(dir(name_))) return fail(kDoesNotExist);
        if (markedForDeletion(name_)) return fail(kMarkedForDelete);
        auto s = readStatus(name_);
        // The dead-pid rule here is the same one query applies.
        bool stopped = !s || s->status.state == State::Stopped || (s->pid > 0 && !processAlive(s->pid));
        if (stopped) return fs::removeAll(dir(name_));
        return fs::writeWhole(joinPath(dir(name_), "deleted"), "", 0644);
    }

private:
    // Starts the supervisor (this same program, told so by its environment) and waits until it
    // has launched the service process or failed to.
    vr::Status launchSupervisor(const std::string& instance) {
        auto exe = process::selfExe();
        if (!exe) return fail(exe.error());
        int fds[2];
        // Both ends are close-on-exec so neither leaks into other children; the dup2 below gives
        // the supervisor its own copy at descriptor 3, which survives exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) return fs::sysError("pipe", "", errno);
        std::vector<std::string> env;
        // Inherited supervisor variables are dropped so that a starter which is itself a
        // supervised service does not pass its own name, instance or descriptor on.
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (kv.rfind(std::string(kEnvSupervise) + "=", 0) == 0 || kv.rfind(std::string(kEnvStartFd) + "=", 0) == 0 ||
                kv.rfind(std::string(kEnvInstance) + "=", 0) == 0 || kv.rfind(std::string(kEnvService) + "=", 0) == 0)
                continue;
            env.push_back(kv);
        }
        env.push_back(std::string(kEnvSupervise) + "=" + name_);
        env.push_back(std::string(kEnvInstance) + "=" + instance);
        env.push_back(std::string(kEnvStartFd) + "=3");
        std::vector<char*> envp;
        for (auto& kv : env) envp.push_back(kv.data());
        envp.push_back(nullptr);
        // Only a label; the program actually run is exe.
        std::string arg0 = "vrsvc-supervisor";
        char* argv[] = {arg0.data(), nullptr};

        // If the write end were already 3, dup2(3, 3) would leave close-on-exec set and the
        // supervisor would lose it at exec. Moving it to 10 or above makes the dup2 a real copy.
        if (fds[1] == 3) {  // keep descriptor 3 free for the duplicate below
            int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
            ::close(fds[1]);
            fds[1] = moved;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        // The supervisor outlives this call: it must not hold the starter's input or output open.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // The absolute path from selfExe is used, with no PATH search.
        int rc = posix_spawn(&pid, exe->c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            return fs::sysError("start", *exe, rc);
        }
        // The first supervisor process forks the long-lived one and exits at once.
        int st = 0;
        // Reaps the first supervisor process, which only forks and exits; EINTR retries the wait.
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        std::string answer;
        char buf[256];
        // Reads until end of file: "ok" on success, otherwise error text from the supervisor. An
        // empty answer means it ended without writing anything.
        for (;;) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            answer.append(buf, size_t(n));
        }
        ::close(fds[0]);
        if (answer == "ok") return {};
        if (answer.empty()) return fail("the service supervisor did not start");
        return fail(answer);
    }

    std::string name_;
};

class LinuxConnection final : public Connection {
public:
    // Only checks that the directory exists, without the lock; each Service method checks again.
    Result<std::unique_ptr<Service>> open(const std::string& name) override {
        if (!fs::exists(dir(name))) return fail(kDoesNotExist);
        return std::unique_ptr<Service>(new LinuxService(name));
    }

    // Under the lock, an existing directory fails as marked-for-delete if it carries the marker,
    // and as exists otherwise. If writing the config fails, the half-made directory is removed so
    // a retry is not refused with kExists.
    Result<std::unique_ptr<Service>> create(const ServiceConfig& c) override {
        Lock lock;
        if (!lock.ok()) return fail(lock.error());
        if (fs::exists(dir(c.name))) return fail(markedForDeletion(c.name) ? kMarkedForDelete : kExists);
        auto made = fs::makeDirs(dir(c.name), 0755);
        if (!made) return fail(made.error());
        // Keys keep this order in the file. start and errorControl are stored as their numeric
        // enum values, and a missing description becomes JSON null.
        nlohmann::ordered_json j = {
            {"name", c.name},
            {"display_name", c.displayName},
            {"start", static_cast<uint32_t>(c.start)},
            {"error_control", static_cast<uint32_t>(c.errorControl)},
            {"command_line", c.commandLine},
            {"dependencies", c.dependencies},
            {"description", c.description ? nlohmann::ordered_json(*c.description) : nlohmann::ordered_json()},
            {"sid_type", c.sidUnrestricted ? "unrestricted" : "none"},
        };
        auto wrote = fs::writeWhole(joinPath(dir(c.name), "config.json"), j.dump(2) + "\n", 0644);
        if (!wrote) {
            fs::removeAll(dir(c.name));
            return fail(wrote.error());
        }
        return std::unique_ptr<Service>(new LinuxService(c.name));
    }
};

class LinuxControl final : public Control {
public:
    // Creates the records root on first use, then requires write access to it, since every
    // operation writes records there.
    Result<std::unique_ptr<Connection>> connect() override {
        if (!fs::exists(records::root())) {
            auto made = fs::makeDirs(records::root(), 0755);
            if (!made) return fail(made.error());
        }
        if (::access(records::root().c_str(), W_OK) != 0) return fail("Access is denied.");
        return std::unique_ptr<Connection>(new LinuxConnection());
    }
};

// One write whose result is ignored, then close, which lets the starter's read loop reach end of
// file. With no descriptor (-1) nothing is sent.
void writeAnswer(int fd, const std::string& s) {
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, s.data(), s.size());
    (void)ignored;
    ::close(fd);
}

// The long-lived supervisor: runs the service's command line and records its end.
int supervise(const std::string& name, const std::string& instance, int answerFd) {
    ::setsid();
    // The config is read again on every start, so command-line changes apply to the next start. On
    // failure the error becomes the answer, and the starter resets the record to Stopped.
    auto cfgText = fs::readAll(joinPath(dir(name), "config.json"));
    if (!cfgText) { writeAnswer(answerFd, cfgText.error()); return 1; }
    // Parsing does not throw: invalid JSON is not an object, so it ends as the empty-command-line
    // error.
    auto cfg = nlohmann::json::parse(*cfgText, nullptr, false);
    auto args = splitCommandLine(cfg.is_object() ? cfg.value("command_line", std::string()) : std::string());
    if (args.empty()) { writeAnswer(answerFd, "The service's command line is empty."); return 1; }

    // The service keeps kEnvInstance and gains kEnvService; run() on the service side refuses to
    // start unless both are present and the name matches.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (kv.rfind(std::string(kEnvSupervise) + "=", 0) == 0 || kv.rfind(std::string(kEnvStartFd) + "=", 0) == 0) continue;
        env.push_back(kv);
    }
    env.push_back(std::string(kEnvService) + "=" + name);
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A service has no console: standard input is empty, its output goes to the manager's log.
    std::string log = logPath(name);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input is /dev/null; output is appended to the log, created with mode 0600; standard
    // error duplicates descriptor 1, so both streams share one file.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The supervisor ignores these signals, and ignored dispositions survive exec. Resetting them
    // to default and clearing the mask lets SIGTERM from stop reach the service.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t child = 0;
    // argv[0] is used as a path as it stands; no PATH search is made.
    int rc = posix_spawn(&child, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Spawn failure: the strerror text becomes the answer, and the record is set to Stopped if it
    // is still this start.
    if (rc != 0) {
        writeAnswer(answerFd, std::string(std::strerror(rc)));
        Lock lock;
        auto cur = readStatus(name);
        if (cur && cur->instance == instance) writeStatus(name, Stored{{State::Stopped, 2, 0}, 0, instance});
        return 1;
    }
    {
        // The pid is stored only while the record is this start and has no pid yet. If the service
        // has already reported, its state and pid are kept.
        Lock lock;
        auto cur = readStatus(name);
        if (cur && cur->instance == instance && cur->pid == 0) {
            cur->pid = child;
            writeStatus(name, *cur);
        }
    }
    // "ok" is sent only after the pid is recorded, so a stop issued right after start returns
    // finds it.
    writeAnswer(answerFd, "ok");

    int st = 0;
    while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {}

    Lock lock;
    auto cur = readStatus(name);
    if (!cur || cur->instance != instance) return 0;  // deleted, or already started anew
    // If the service reported Stopped itself, its exit codes stand; otherwise the end is recorded
    // as an abort with the child's pid.
    if (cur->status.state != State::Stopped) {
        // The process ended without reporting Stopped: it crashed or was killed.
        writeStatus(name, Stored{{State::Stopped, svc::kErrorProcessAborted, 0}, child, instance});
    }
    // Completes a remove() that came while the service was running.
    if (markedForDeletion(name)) fs::removeAll(dir(name));
    return 0;
}

}  // namespace

// One function-local control object for the whole process.
Control& system() {
    static LinuxControl control;
    return control;
}

// Returns nothing for an ordinary run. When kEnvSupervise is set, it returns the exit status the
// process should end with.
std::optional<int> superviseIfAsked() {
    const char* name = std::getenv(records::kEnvSupervise);
    if (!name || !*name) return std::nullopt;
    std::string service = name;
    const char* inst = std::getenv(records::kEnvInstance);
    std::string instance = inst ? inst : "";
    const char* fdText = std::getenv(records::kEnvStartFd);
    // A missing descriptor variable gives -1, and then no answer is sent.
    int answerFd = fdText ? std::atoi(fdText) : -1;
    // Close-on-exec keeps the answer pipe out of the service process; otherwise the starter's read
    // would block until the service exited.
    if (answerFd >= 0) ::fcntl(answerFd, F_SETFD, FD_CLOEXEC);
    // Nothing of the starter (its listening socket above all) may live on in the service.
    ::closefrom(answerFd >= 0 ? answerFd + 1 : 3);
    // The first process forks the supervisor proper and returns, so the starter can reap it and
    // the supervisor lives on outside the starter's process tree.
    pid_t pid = ::fork();
    // Fork failure is reported through the pipe; the starter reaps this process as usual.
    if (pid < 0) {
        writeAnswer(answerFd, std::strerror(errno));
        return 1;
    }
    // The parent returns 0 at once so the starter's waitpid completes; the child keeps the answer
    // descriptor, so the starter still blocks reading until it answers.
    if (pid > 0) return 0;
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    // The signals ignored above keep the supervisor alive until it has recorded how the service
    // ended; the spawn restores them for the service.
    return supervise(service, instance, answerFd);
}

}  // namespace vr::scm

#endif
