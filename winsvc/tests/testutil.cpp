// Test helpers and the test main: as root, every test process gets a network namespace of its
// own, so the real service's port 47820 and any DNS responder never meet the host's.
#include "testutil.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/scm.h"

namespace vrtest {

namespace {
// Set once in main before any test runs, and read through ownNetwork().
bool g_ownNetwork = false;

// Moves the process into a fresh network namespace, which only root can do; otherwise it returns
// false and the host network stays in use. The new namespace has only loopback, and it starts
// down, so its flags are read and IFF_UP is added. Any failing step returns false.
bool isolateNetwork() {
    if (::geteuid() != 0) return false;
    if (::unshare(CLONE_NEWNET) != 0) return false;
    // The socket serves only as a handle for the interface ioctls.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

// mkdtemp replaces XXXXXX in tmpl's own buffer and creates a folder only the owner can enter; on
// failure it throws.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vrsvc-test-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp failed");
    path_ = p;
}

// The error_code overload is used so a failed cleanup never throws from the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Records whether the variable existed, so the destructor can restore an old value, even an empty
// one, or else unset the variable.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = v;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
}

// In the child, stdout and stderr go to files in a temporary folder, then VRSVC_BINARY runs with
// args; 127 is the exit code when exec fails. The parent waits and reads both files before out is
// removed. code is -1 when the child ended by a signal.
Ran runVrsvc(const std::vector<std::string>& args) {
    TempDir out;
    std::string o = out.file("out"), e = out.file("err");
    pid_t pid = ::fork();
    if (pid == 0) {
        int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fo, 1);
        ::dup2(fe, 2);
        std::vector<char*> argv;
        std::string bin = VRSVC_BINARY;
        argv.push_back(bin.data());
        // execv needs non-const char pointers, so the arguments are copied into strings that stay
        // alive until exec.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    Ran r;
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readFile(o);
    r.err = readFile(e);
    return r;
}

// cond is tried before the deadline check, so it is seen at least once even with a zero deadline.
// Tries are 10 ms apart, so the default 20 s allows about 2000 tries.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool isRoot() { return ::geteuid() == 0; }
bool ownNetwork() { return g_ownNetwork; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace vrtest

int main(int argc, char** argv) {
    // Services started by the tests' service manager are supervised by this same program.
    if (auto supervised = vr::scm::superviseIfAsked()) return *supervised;
    ::testing::InitGoogleTest(&argc, argv);
    // When gtest is only listing tests, no namespace is created.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
    // Runs after InitGoogleTest and before any test, so threads that tests start later are created
    // inside the new namespace.
    if (!listing) vrtest::g_ownNetwork = vrtest::isolateNetwork();
    return RUN_ALL_TESTS();
}
