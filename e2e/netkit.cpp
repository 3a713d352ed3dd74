// Network test kit: namespaces through the vpnserver tool, vrsvc inside the client namespace.
#include "netkit.h"

#include <fcntl.h>
#include <httplib.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// Handed to posix_spawnp so each child inherits this process's environment, including
// VRSVC_TIMINGS.
extern char** environ;

namespace netkit {

std::string vpnserverPath() { return VPNSERVER_PATH; }
std::string vrsvcPath() { return VRSVC_PATH; }

// When the file cannot be opened or the spawn fails, code stays -1 and out holds the reason.
Ran run(const std::vector<std::string>& argv) {
    Ran r;
    // Output goes to an unnamed file, not a pipe: a daemon the program starts (vrsvc install)
    // may keep the descriptor open long after the program itself has ended.
    int out = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out < 0) {
        r.out = std::string("open /tmp: ") + std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input comes from /dev/null, so a child that reads its input gets end-of-file
    // instead of blocking.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Standard output and standard error share the one file, interleaved in the order the child
    // writes them.
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ::close(out);
        r.out = argv[0] + ": " + std::strerror(rc);
        return r;
    }
    int st = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gets 128 plus the signal number, as a shell reports it; SIGTERM
    // (15) gives 143.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    // pread starts from offset 0, because the child's writes moved the shared file offset to the
    // end.
    while ((n = ::pread(out, buf, sizeof buf, at)) > 0) {
        r.out.append(buf, size_t(n));
        at += n;
    }
    ::close(out);
    return r;
}

// The condition is checked before the deadline, so a condition that already holds returns true
// even with a zero limit. Polling runs every 20 ms, and a call may end up to one sleep plus one
// check past the limit.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void inNetns(const std::string& ns, const std::function<void()>& fn) {
    std::string failure;
    // setns changes only the calling thread's namespace, so a dedicated thread keeps the caller in
    // its own namespace. failure is written by that thread and read only after join.
    std::thread t([&] {
        int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            failure = "cannot join network namespace " + ns + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
        fn();
    });
    t.join();
    if (!failure.empty()) throw std::runtime_error(failure);
}

std::string hostSnapshot() {
    std::string s;
    for (std::vector<std::string> cmd : {std::vector<std::string>{"ip", "-4", "route", "show", "table", "all"},
                                         {"ip", "-6", "route", "show", "table", "all"},
                                         {"ip", "-4", "rule"},
                                         {"ip", "-6", "rule"}}) {
        auto r = run(cmd);
        // Each command's output is preceded by a "$ command" line, so a failed comparison shows
        // which part differs.
        s += "$";
        for (const auto& a : cmd) s += " " + a;
        s += "\n" + r.out;
    }
    // Lifetimes of router-advertised routes count down on their own.
    s = std::regex_replace(s, std::regex(" expires [0-9]+sec"), "");
    s += "$ ls /run/wireguard\n";
    std::error_code ec;
    // An absent folder prints "(absent)", which an empty folder does not, so the two cases compare
    // as different.
    if (!std::filesystem::exists("/run/wireguard", ec)) {
        s += "(absent)\n";
    } else {
        for (const auto& e : std::filesystem::directory_iterator("/run/wireguard", ec)) s += e.path().filename().string() + "\n";
    }
    return s;
}

Lab::Lab(std::string name) : name_(std::move(name)) {
    char tmpl[] = "/tmp/vre2e.XXXXXX";
    // On failure tmp_ stays empty, and up() reports "mkdtemp failed".
    if (::mkdtemp(tmpl)) tmp_ = tmpl;
    serverNs_ = name_ + "-srv";
    clientNs_ = name_ + "-cli";
}

// Undoes setup in reverse. The flags are set even when a step failed, so a partly built lab is
// still cleaned up.
Lab::~Lab() {
    if (installed_) vrsvc({"uninstall"});
    if (serverUp_) run({vpnserverPath(), "down", "--name", name_, "--state", tmp_ + "/vpn"});
    if (!tmp_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tmp_, ec);
    }
}

bool Lab::up() {
    if (tmp_.empty()) {
        error_ = "mkdtemp failed";
        return false;
    }
    auto r = run({vpnserverPath(), "up", "--name", name_, "--state", tmp_ + "/vpn"});
    // Set before the exit code is checked, so the destructor still runs "down" after a failed
    // "up".
    serverUp_ = true;
    if (r.code != 0) {
        error_ = "vpnserver up: " + r.out;
        return false;
    }
    // The JSON is the last thing printed; warnings of the tools may come before it.
    auto brace = r.out.find("{\n");
    // With exceptions turned off, bad JSON parses to a discarded value, which fails the is_object
    // check below.
    server_ = Json::parse(brace == std::string::npos ? r.out : r.out.substr(brace), nullptr, false);
    if (!server_.is_object()) {
        error_ = "vpnserver up printed no JSON: " + r.out;
        return false;
    }
    return true;
}

Ran Lab::vrsvc(const std::vector<std::string>& args) const {
    // The environment points the service's data, service-manager and engine run folders into the
    // lab's temporary folder, which the destructor removes.
    std::vector<std::string> argv = {"ip", "netns", "exec", clientNs_, "env",
                                     "ProgramData=" + tmp_ + "/data", "VRSVC_SCM_ROOT=" + tmp_ + "/scm",
                                     "VRSVC_WG_RUN_DIR=" + tmp_ + "/wg", vrsvcPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

bool Lab::installService() {
    auto r = vrsvc({"install"});
    installed_ = true;
    if (r.code != 0) {
        error_ = "vrsvc install: " + r.out;
        return false;
    }
    // Each poll allows 2 seconds for a reply, and the polls continue for up to 20 seconds after
    // install.
    bool answered = waitFor([&] { return api("/state", {}, std::chrono::seconds(2)).status == 200; }, std::chrono::seconds(20));
    if (!answered) error_ = "the control API did not answer";
    return answered;
}

// For example, "token" becomes <tmp>/data/Vostrel/token.
std::string Lab::dataFile(const std::string& name) const { return tmp_ + "/data/Vostrel/" + name; }

std::string Lab::dnsLog() const {
    std::ifstream in(tmp_ + "/vpn/dnsd.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Lab::serviceLogs() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp_ + "/scm", ec)) {
        if (e.path().extension() != ".log") continue;
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        all += "== " + e.path().filename().string() + "\n" + ss.str();
    }
    return all;
}

Json Lab::bundle(const Json& endpoints) const {
    const auto& c = server_.at("client");
    // Copies the client's key, address, MTU, DNS and the server's key and allowed IPs from the
    // server JSON. Keepalive is fixed at 0. at() throws if any of these fields is missing.
    return Json{{"interface",
                 {{"private_key", c.at("private_key")},
                  {"address", c.at("address")},
                  {"mtu", server_.at("mtu")},
                  {"dns", server_.at("dns")}}},
                {"peer", {{"public_key", server_.at("server_public_key")}, {"allowed_ips", server_.at("allowed_ips")}, {"keepalive", 0}}},
                {"endpoints", endpoints}};
}

// The token is read again on each call, because the service writes it at install; a missing file
// sends an empty token. If no response arrives, status stays 0 and json stays null. The client
// runs inside the client namespace, since the API listens on that namespace's loopback.
Lab::Reply Lab::api(const std::string& path, const std::string& body, std::chrono::seconds timeout) const {
    Reply reply;
    std::ifstream tf(dataFile("token"));
    std::string token((std::istreambuf_iterator<char>(tf)), std::istreambuf_iterator<char>());
    inNetns(clientNs_, [&] {
        httplib::Client cli("127.0.0.1", 47820);
        cli.set_connection_timeout(std::chrono::seconds(2));
        cli.set_read_timeout(timeout);
        cli.set_write_timeout(std::chrono::seconds(5));
        auto res = cli.Post(path, httplib::Headers{{"X-VR-Token", token}}, body, "application/json");
        if (!res) return;
        reply.status = res->status;
        reply.body = res->body;
        reply.json = Json::parse(res->body, nullptr, false);
        if (reply.json.is_discarded()) reply.json = nullptr;
    });
    return reply;
}

Ran Lab::ipClient(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"ip", "-n", clientNs_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

bool Lab::tunnelLinkExists() const { return ipClient({"link", "show", "dev", "vostrel"}).code == 0; }

// True when either address family has any rule mentioning fwmark or suppress_prefixlength.
bool Lab::policyRulesPresent() const {
    auto v4 = ipClient({"-4", "rule"}).out, v6 = ipClient({"-6", "rule"}).out;
    return v4.find("fwmark") != std::string::npos || v4.find("suppress_prefixlength") != std::string::npos ||
           v6.find("fwmark") != std::string::npos || v6.find("suppress_prefixlength") != std::string::npos;
}

// Matches the needle anywhere in the command line, with its NUL separators turned into spaces. A
// process that exits between listing and reading gives an empty command line and is not matched.
std::vector<int> Lab::clientProcesses(const std::string& needle) const {
    std::vector<int> found;
    std::istringstream pids(run({"ip", "netns", "pids", clientNs_}).out);
    int pid;
    while (pids >> pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(needle) != std::string::npos) found.push_back(pid);
    }
    return found;
}

}  // namespace netkit
