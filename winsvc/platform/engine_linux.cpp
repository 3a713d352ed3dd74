// The Linux tunnel engine: wireguard-go (or amneziawg-go) as a child process, configured over its
// UAPI socket, with addresses, routes, policy rules and DNS set through `ip` and `resolvectl`.
#ifndef _WIN32

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../fileio.h"
#include "../text.h"
#include "engine.h"
#include "pipe.h"
#include "wgconf.h"

extern char** environ;

namespace vr::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSocketWait = 5s;        // wireguard-go creates its socket within milliseconds
constexpr auto kUapiDeadline = 5s;
constexpr auto kStopGrace = 5s;         // SIGTERM, then SIGKILL
constexpr auto kLinkGoneWait = 2s;
constexpr auto kWatchPeriod = 100ms;    // how quickly a dead engine process is noticed
constexpr int kFirstTable = 51820;      // routing table and fwmark, the first free one from here
constexpr const char* kValidMark = "/proc/sys/net/ipv4/conf/all/src_valid_mark";

void log(const std::string& line) {
    std::string s = text::localStamp(std::chrono::system_clock::now()) + "tunnel: " + line + "\n";
    (void)!::write(2, s.data(), s.size());
}

std::string joinArgs(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}

std::string findOnPath(const std::string& name) {
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t colon = path.find(':', pos);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(pos, colon - pos);
        pos = colon + 1;
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

struct ToolResult {
    bool ok = false;
    std::string output;   // stdout and stderr together
};

// Runs a tool with an argument vector (never a shell) and collects what it prints.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = {}) {
    ToolResult r;
    int out[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        r.output = std::strerror(errno);
        return r;
    }
    if (!input.empty() && ::pipe2(in, O_CLOEXEC) != 0) {
        r.output = std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    if (in[0] >= 0) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (in[0] >= 0) ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        if (in[1] >= 0) ::close(in[1]);
        r.output = argv[0] + ": " + std::strerror(rc);
        return r;
    }
    if (in[1] >= 0) {
        // Small inputs only (a batch of commands): fits the pipe buffer, so no deadlock with the reader below.
        (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
            if (r.output.size() < 65536) r.output.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
    return r;
}

Status tool(const std::vector<std::string>& argv) {
    auto r = runTool(argv);
    if (r.ok) return {};
    std::string why = r.output.empty() ? "failed" : r.output;
    std::replace(why.begin(), why.end(), '\n', ' ');
    return fail(joinArgs(argv) + ": " + why);
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The tunnel is named after its configuration file, as the interface will be.
Result<std::string> tunnelName(const std::string& confPath) {
    std::string name = baseName(confPath);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) name.resize(name.size() - 5);
    bool valid = !name.empty() && name.size() < IFNAMSIZ &&
                 std::all_of(name.begin(), name.end(), [](char c) {
                     return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '=' || c == '+' || c == '.' || c == '-';
                 });
    if (!valid) return fail("invalid tunnel name " + text::quote(name) + " (from " + confPath + ")");
    return name;
}

// The endpoint as the engine's UAPI takes it: a numeric address and port, IPv6 in brackets.
Result<std::string> resolveEndpoint(const wgconf::Endpoint& e) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(e.host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) return fail("resolve endpoint " + e.host + ": " + ::gai_strerror(rc));
    char buf[INET6_ADDRSTRLEN] = {};
    std::string out;
    if (res->ai_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
        out = std::string(buf) + ":" + std::to_string(e.port);
    } else {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(res->ai_addr)->sin6_addr, buf, sizeof buf);
        out = "[" + std::string(buf) + "]:" + std::to_string(e.port);
    }
    ::freeaddrinfo(res);
    return out;
}

bool sameBits(const unsigned char* a, const unsigned char* b, int bits) {
    int whole = bits / 8;
    if (std::memcmp(a, b, size_t(whole)) != 0) return false;
    int rest = bits % 8;
    if (rest == 0) return true;
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

// True when `inner` lies inside the on-link network the kernel creates for interface address `addr`.
bool coveredByAddress(const wgconf::Prefix& inner, const wgconf::Prefix& addr) {
    if (inner.v6 != addr.v6 || inner.bits < addr.bits || addr.bits == (addr.v6 ? 128 : 32)) return false;
    unsigned char a[16], b[16];
    int af = inner.v6 ? AF_INET6 : AF_INET;
    if (::inet_pton(af, inner.addr.c_str(), a) != 1 || ::inet_pton(af, addr.addr.c_str(), b) != 1) return false;
    return sameBits(a, b, addr.bits);
}

// Sysctl files take a plain write; they cannot be replaced by a rename.
Status writeSysctl(const char* path, const char* value) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fs::sysError("open", path, errno);
    ssize_t n = ::write(fd, value, std::strlen(value));
    int e = errno;
    ::close(fd);
    if (n < 0) return fs::sysError("write", path, e);
    return {};
}

// The first table from kFirstTable that holds no route of either family (one listing shows both).
Result<int> freeTable() {
    auto r = runTool({"ip", "route", "show", "table", "all"});
    if (!r.ok) return fail("ip route show table all: " + r.output);
    std::vector<int> used;
    for (size_t at = r.output.find(" table "); at != std::string::npos; at = r.output.find(" table ", at + 1)) {
        int t = 0;
        const char* p = r.output.c_str() + at + 7;
        auto [end, ec] = std::from_chars(p, r.output.c_str() + r.output.size(), t);
        if (ec == std::errc() && (*end == ' ' || *end == '\n' || *end == 0)) used.push_back(t);
    }
    int table = kFirstTable;
    while (std::find(used.begin(), used.end(), table) != used.end()) ++table;
    return table;
}

// One `ip` command of a batch, and the command that takes it back (empty: goes with the link).
struct IpCmd {
    std::vector<std::string> args;
    std::vector<std::string> undo;
};

std::string batchText(const std::vector<std::vector<std::string>>& lines) {
    std::string text;
    for (const auto& l : lines) text += joinArgs(l) + "\n";
    return text;
}

// Runs the commands in one `ip -batch` (one process instead of one per command). `done` is how
// many succeeded: ip stops at the first failure and names its line.
Status ipBatch(const std::string& family, const std::vector<IpCmd>& cmds, size_t& done) {
    done = 0;
    if (cmds.empty()) return {};
    std::vector<std::vector<std::string>> lines;
    for (const auto& c : cmds) lines.push_back(c.args);
    std::vector<std::string> argv = {"ip"};
    if (!family.empty()) argv.push_back(family);
    argv.insert(argv.end(), {"-batch", "-"});
    auto r = runTool(argv, batchText(lines));
    if (r.ok) {
        done = cmds.size();
        return {};
    }
    size_t failed = 0;
    if (size_t at = r.output.find("Command failed -:"); at != std::string::npos) {
        std::from_chars(r.output.data() + at + 17, r.output.data() + r.output.size(), failed);
        r.output.erase(at);
    }
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
    std::replace(r.output.begin(), r.output.end(), '\n', ' ');
    if (failed >= 1 && failed <= cmds.size()) {
        done = failed - 1;
        std::string cmd = "ip " + (family.empty() ? "" : family + " ") + joinArgs(cmds[failed - 1].args);
        return fail(cmd + ": " + (r.output.empty() ? "failed" : r.output));
    }
    return fail(joinArgs(argv) + ": " + (r.output.empty() ? "failed" : r.output));
}

// systemd-resolved serves the initial network namespace only; a tunnel elsewhere (a test
// namespace) must not hand it an interface index that means another link there.
bool resolvedManagesUs() {
    if (findOnPath("resolvectl").empty()) return false;
    if (::access("/run/systemd/resolve/io.systemd.Resolve", F_OK) != 0) return false;
    struct stat self{}, init{};
    if (::stat("/proc/self/ns/net", &self) != 0 || ::stat("/proc/1/ns/net", &init) != 0) return false;
    return self.st_ino == init.st_ino && self.st_dev == init.st_dev;
}

// The engine process: started, watched, and ended with SIGTERM.
class EngineProcess {
public:
    ~EngineProcess() { terminate(); }

    // socketDirs are where the program may put its UAPI socket (all under /var/run); runDir is
    // where we look for it. Unless they are the same, the program runs in a mount namespace of its
    // own: a tmpfs over /var/run with runDir bound over each socket folder.
    Status start(const std::string& program, const std::string& tunnel, const std::vector<std::string>& socketDirs,
                 const std::string& runDir) {
        name_ = baseName(program);
        std::vector<std::string> args = {program, "-f", tunnel};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "WG_PROCESS_FOREGROUND=", 22) != 0) envs.emplace_back(*e);
        }
        envs.emplace_back("WG_PROCESS_FOREGROUND=1");
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);

        bool privateMount = socketDirs.size() != 1 || socketDirs[0] != runDir;
        std::string parent = dirName(socketDirs.at(0));
        std::vector<const char*> dirs;
        for (const auto& d : socketDirs) dirs.push_back(d.c_str());
        char fdPath[64] = "/proc/self/fd/";   // completed in the child, which cannot allocate
        pid_t parentPid = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
        if (pid == 0) {
            // Only async-signal-safe calls from here to exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parentPid) ::_exit(127);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction dfl{};
            dfl.sa_handler = SIG_DFL;
            for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
            ::dup2(2, 1);   // its log goes where ours goes
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) ::dup2(devnull, 0);
            if (privateMount) {
                // The run folder is opened inside the new namespace (a bind source must belong to
                // it) and before the tmpfs, which may hide it.
                int runFd = -1;
                if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                    runFd = ::open(runDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (runFd >= 0) {
                    char digits[16];
                    int n = 0;
                    for (int v = runFd; v > 0 || n == 0; v /= 10) digits[n++] = char('0' + v % 10);
                    size_t len = std::strlen(fdPath);
                    while (n > 0) fdPath[len++] = digits[--n];
                    fdPath[len] = 0;
                }
                bool ok = runFd >= 0 && ::mount("tmpfs", parent.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") == 0;
                for (const char* d : dirs)
                    ok = ok && (::mkdir(d, 0700) == 0 || errno == EEXIST) && ::mount(fdPath, d, nullptr, MS_BIND, nullptr) == 0;
                if (!ok) {
                    static const char msg[] = "tunnel: cannot bind the engine's socket directory\n";
                    (void)!::write(2, msg, sizeof msg - 1);
                    ::_exit(126);
                }
            }
            ::close_range(3, ~0U, 0);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        pid_ = pid;
        return {};
    }

    // The status once the process has ended; nothing while it runs.
    std::optional<int> exited() {
        if (pid_ <= 0) return status_;
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            status_ = status;
        }
        return status_;
    }

    void terminate() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        auto deadline = Clock::now() + kStopGrace;
        while (!exited() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        if (pid_ > 0) {
            log(name_ + " did not end after SIGTERM; killing it");
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            status_ = status;
        }
    }

    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// One bring-up and its undo list; the destructor takes everything down in reverse order.
class Tunnel {
public:
    Tunnel(std::string name, OneShot& stop) : name_(std::move(name)), stop_(stop) {}

    ~Tunnel() { down(); }

    Outcome up(const wgconf::Config& conf, const std::function<void()>& onRunning) {
        if (::if_nametoindex(name_.c_str()) != 0)
            return {kEngineStart, "interface " + name_ + " already exists"};

        // The engine: amneziawg-go speaks WireGuard as well, so it is preferred wherever installed.
        std::string program = findOnPath("amneziawg-go");
        // Its socket folder differs between releases; both lead to the run folder.
        std::vector<std::string> socketDirs = {"/var/run/amneziawg", "/var/run/wireguard"};
        if (program.empty()) {
            if (!conf.awg.empty())
                return {kUnsupported, "the configuration has AmneziaWG parameters (" + conf.awg.front().first +
                                          ", ...) but amneziawg-go is not installed; wireguard-go cannot use them"};
            program = findOnPath("wireguard-go");
            socketDirs = {"/var/run/wireguard"};
        }
        if (program.empty()) return {kEngineStart, "neither amneziawg-go nor wireguard-go is installed"};

        std::vector<std::string> endpoints;
        for (const auto& p : conf.peers) {
            if (!p.hasEndpoint) {
                endpoints.emplace_back();
                continue;
            }
            auto e = resolveEndpoint(p.endpoint);
            if (!e) return {kNetwork, e.error()};
            endpoints.push_back(*e);
        }

        bool defaultV4 = false, defaultV6 = false;
        for (const auto& p : conf.peers)
            for (const auto& a : p.allowedIps) {
                if (a.isDefault() && !a.v6) defaultV4 = true;
                if (a.isDefault() && a.v6) defaultV6 = true;
            }
        int table = 0;
        if (defaultV4 || defaultV6) {
            auto t = freeTable();
            if (!t) return {kNetwork, t.error()};
            table = *t;
        }

        std::string sockPath = pipe::path(name_);
        std::string runDir = dirName(sockPath);
        if (auto s = fs::makeDirs(runDir, 0755); !s) return {kEngineStart, s.error()};
        if (auto s = fs::remove(sockPath); !s) return {kEngineStart, s.error()};
        if (auto s = engine_.start(program, name_, socketDirs, runDir); !s) return {kEngineStart, s.error()};
        log("started " + program + " for " + name_);

        // The socket appears once the interface exists.
        auto deadline = Clock::now() + kSocketWait;
        std::optional<pipe::Channel> channel;
        while (!channel) {
            if (stop_.fired()) return {};
            if (auto st = engine_.exited()) return {kEngineStart, engine_.name() + " ended at start (" + describeStatus(*st) + ")"};
            if (fs::exists(sockPath)) {
                auto ch = pipe::Channel::open(name_, 100ms);
                if (ch) channel.emplace(std::move(*ch));
            }
            if (!channel) {
                if (Clock::now() >= deadline) return {kEngineStart, "control socket " + sockPath + " did not appear"};
                std::this_thread::sleep_for(5ms);
            }
        }
        if (auto o = configure(*channel, conf, endpoints, table); o.specific) return o;
        channel.reset();

        if (auto o = network(conf, table, defaultV4, defaultV6); o.specific) return o;
        if (stop_.fired()) return {};
        log(name_ + " is up");
        onRunning();

        while (!stop_.waitFor(kWatchPeriod)) {
            if (auto st = engine_.exited()) {
                return {kEngineDied, engine_.name() + " ended unexpectedly (" + describeStatus(*st) + ")"};
            }
        }
        return {};
    }

    void down() {
        // Rules first, so nothing is steered into the table any more; routes through the
        // interface go with it.
        for (auto* undo : {&undo6_, &undo_}) {
            if (undo->empty()) continue;
            std::vector<std::vector<std::string>> lines(undo->rbegin(), undo->rend());
            auto r = runTool({"ip", undo == &undo6_ ? "-6" : "-4", "-force", "-batch", "-"}, batchText(lines));
            if (!r.ok) log("undo: " + r.output);
            undo->clear();
        }
        if (resolvedSet_) {
            if (auto s = tool({"resolvectl", "revert", name_}); !s) log("undo: " + s.error());
            resolvedSet_ = false;
        }
        if (restoreValidMark_) {
            (void)writeSysctl(kValidMark, "0");
            restoreValidMark_ = false;
        }
        engine_.terminate();
        auto deadline = Clock::now() + kLinkGoneWait;
        while (::if_nametoindex(name_.c_str()) != 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        if (::if_nametoindex(name_.c_str()) != 0) log("interface " + name_ + " is still there");
    }

private:
    Outcome configure(pipe::Channel& ch, const wgconf::Config& conf, const std::vector<std::string>& endpoints, int table) {
        // Keys in hex; every device-wide setting (the AmneziaWG ones too) before the first peer.
        std::string req = "set=1\nprivate_key=" + conf.privateKeyHex + "\n";
        if (table) req += "fwmark=" + std::to_string(table) + "\n";
        for (const auto& [key, value] : conf.awg) {
            std::string lower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            req += lower + "=" + value + "\n";
        }
        req += "replace_peers=true\n";
        for (size_t i = 0; i < conf.peers.size(); ++i) {
            const auto& p = conf.peers[i];
            req += "public_key=" + p.publicKeyHex + "\n";
            if (!p.presharedKeyHex.empty()) req += "preshared_key=" + p.presharedKeyHex + "\n";
            if (!endpoints[i].empty()) req += "endpoint=" + endpoints[i] + "\n";
            req += "persistent_keepalive_interval=" + std::to_string(p.keepalive) + "\n";
            req += "replace_allowed_ips=true\n";
            for (const auto& a : p.allowedIps) req += "allowed_ip=" + a.text() + "\n";
        }
        req += "\n";

        ch.setDeadline(Clock::now() + kUapiDeadline);
        if (auto s = ch.writeAll(req); !s) return {kConfigure, "configure " + name_ + ": " + s.error()};
        std::string answer;
        char buf[512];
        while (answer.find("\n\n") == std::string::npos) {
            auto n = ch.read(buf, sizeof buf);
            if (!n) return {kConfigure, "configure " + name_ + ": " + n.error()};
            if (*n == 0) break;
            answer.append(buf, *n);
            if (answer.size() > 4096) break;
        }
        // "errno=0" is the only success; anything else, a missing answer included, is a refusal.
        size_t at = answer.find("errno=");
        std::string code = at == std::string::npos ? "" : answer.substr(at + 6, answer.find('\n', at) - at - 6);
        if (code != "0")
            return {kConfigure, engine_.name() + " refused the configuration (" + (code.empty() ? "no answer" : "errno=" + code) + ")"};
        return {};
    }

    // Runs a batch and remembers how to take back what of it succeeded.
    Status apply(const std::string& family, const std::vector<IpCmd>& cmds, std::vector<std::vector<std::string>>& undo) {
        size_t done = 0;
        auto s = ipBatch(family, cmds, done);
        for (size_t i = 0; i < done; ++i)
            if (!cmds[i].undo.empty()) undo.push_back(cmds[i].undo);
        return s;
    }

    Outcome network(const wgconf::Config& conf, int table, bool defaultV4, bool defaultV6) {
        auto net = [](const Status& s) { return Outcome{kNetwork, s.error()}; };
        // Addresses and routes name their family themselves; rules take it from the batch.
        std::vector<IpCmd> cmds;
        for (const auto& a : conf.addresses) cmds.push_back({{"address", "add", a.text(), "dev", name_}, {}});
        IpCmd link{{"link", "set", "dev", name_}, {}};
        if (conf.mtu > 0) link.args.insert(link.args.end(), {"mtu", std::to_string(conf.mtu)});
        link.args.push_back("up");
        cmds.push_back(link);

        // As wg-quick: default routes go into a table of their own, taken by everything not
        // marked with the engine's fwmark (so its own packets still reach the endpoint) while the
        // main table keeps its more specific routes; other networks are routed in the main table.
        std::string t = std::to_string(table);
        for (const auto& p : conf.peers) {
            for (const auto& a : p.allowedIps) {
                if (a.isDefault()) {
                    cmds.push_back({{"route", "add", a.text(), "dev", name_, "table", t}, {}});
                    continue;
                }
                bool covered = std::any_of(conf.addresses.begin(), conf.addresses.end(),
                                           [&](const wgconf::Prefix& addr) { return coveredByAddress(a, addr); });
                if (!covered) cmds.push_back({{"route", "add", a.text(), "dev", name_}, {}});
            }
        }
        std::vector<IpCmd> rules;
        rules.push_back({{"rule", "add", "not", "fwmark", t, "table", t}, {"rule", "del", "not", "fwmark", t, "table", t}});
        rules.push_back({{"rule", "add", "table", "main", "suppress_prefixlength", "0"},
                         {"rule", "del", "table", "main", "suppress_prefixlength", "0"}});
        if (defaultV4) cmds.insert(cmds.end(), rules.begin(), rules.end());
        if (auto s = apply("", cmds, undo_); !s) return net(s);
        if (defaultV6) {
            if (auto s = apply("-6", rules, undo6_); !s) return net(s);
        }
        if (defaultV4) {
            // Replies to marked packets must pass reverse-path filtering.
            auto old = fs::readAll(kValidMark);
            if (old && text::trim(*old) == "0") {
                if (auto s = writeSysctl(kValidMark, "1"); !s)
                    log("src_valid_mark: " + s.error());
                else
                    restoreValidMark_ = true;
            }
        }

        if (!conf.dns.empty()) {
            if (resolvedManagesUs()) {
                std::vector<std::string> dns = {"resolvectl", "dns", name_};
                dns.insert(dns.end(), conf.dns.begin(), conf.dns.end());
                resolvedSet_ = true;
                if (auto s = tool(dns); !s) return net(s);
                if (auto s = tool({"resolvectl", "domain", name_, "~."}); !s) return net(s);
            } else {
                log("systemd-resolved is not running here; DNS servers left unchanged");
            }
        }
        return {};
    }

    std::string name_;
    OneShot& stop_;
    EngineProcess engine_;
    std::vector<std::vector<std::string>> undo_, undo6_;   // ip commands, in the order they were applied
    bool resolvedSet_ = false;
    bool restoreValidMark_ = false;
};

}  // namespace

Outcome runWireguard(const std::string& confPath, OneShot& stop, const std::function<void()>& onRunning) {
    auto name = tunnelName(confPath);
    if (!name) return {kBadConfig, name.error()};
    auto conf = wgconf::read(confPath);
    if (!conf) return {kBadConfig, conf.error()};
    Outcome o;
    {
        Tunnel tunnel(*name, stop);
        o = tunnel.up(*conf, onRunning);
        if (o.specific) log(o.message);
    }
    if (!o.specific) log(*name + " is down");
    return o;
}

}  // namespace vr::engine

#endif  // _WIN32
