// The Linux engine's refusals: each fails with its own exit code and leaves nothing started.
// With root, bring-up and tear-down run with the real wireguard-go inside the test process's own
// network namespace (no server needed to configure a tunnel); the round trip through a real server
// is the end-to-end tests' part.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/engine.h"
#include "platform/pipe.h"
#include "testutil.h"

namespace {

// One fixed key serves as both the private and public key in these configurations; the tests only
// need something that parses.
constexpr const char* kKey = "YNDx4kGlVT4Y2O0YkjjZRh17GFhvSyrX6bkp7ZWQEmI=";

// A PATH whose wireguard-go is a stand-in that leaves a mark when started and then exits with `code`.
struct FakeEngine {
    vrtest::TempDir bin;
    vrtest::TempDir run;
    std::string mark = bin.file("started");
    vrtest::ScopedEnv path{"PATH", bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin"};
    // The run directory is redirected, so the engine's runtime files stay in a temporary
    // directory.
    vrtest::ScopedEnv runDir{"VRSVC_WG_RUN_DIR", run.path()};

    explicit FakeEngine(int code) {
        vrtest::writeFile(bin.file("wireguard-go"), "#!/bin/sh\necho \"$@\" > '" + mark + "'\nexit " + std::to_string(code) + "\n");
        ::chmod(bin.file("wireguard-go").c_str(), 0755);
    }
    bool started() const { return ::access(mark.c_str(), F_OK) == 0; }
};

// This checks only the system directories, not PATH, which are the same directories the fake PATH
// appends after bin.
bool amneziaInstalled() {
    for (const char* d : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (::access((std::string(d) + "/amneziawg-go").c_str(), X_OK) == 0) return true;
    return false;
}

// The stop is never fired, so this helper is used only where the run is expected to end on its
// own.
vr::engine::Outcome run(const std::string& confPath, bool& running) {
    vr::OneShot stop;
    return vr::engine::runWireguard(confPath, stop, [&] { running = true; });
}

std::string config(const std::string& extra) {
    return std::string("[Interface]\nPrivateKey = ") + kKey + "\nAddress = 10.66.0.2/32\nMTU = 1420\n" + extra +
           "\n[Peer]\nPublicKey = " + kKey + "\nAllowedIPs = 10.66.0.0/24\nEndpoint = 192.0.2.1:51820\nPersistentKeepalive = 25\n";
}

TEST(EngineLinux, RefusesBeforeStartingAnything) {
    // The first case expects the AmneziaWG keys to be refused as unsupported, which only holds
    // where amneziawg-go is absent.
    if (amneziaInstalled()) GTEST_SKIP() << "amneziawg-go is installed here: AmneziaWG parameters are supported";
    struct Case {
        std::string name;
        std::string text;
        uint32_t code;
        std::string message;
    } cases[] = {
        {"vostrel.conf", config("Jc = 4\nH1 = 1234"), vr::engine::kUnsupported, "amneziawg-go is not installed"},
        {"vostrel.conf", config("Table = off"), vr::engine::kBadConfig, "line 5: unknown key Table in [Interface]"},
        {"vostrel.conf", "[Interface]\nPrivateKey\n", vr::engine::kBadConfig, "line 2: malformed line"},
        {"a name that is far too long.conf", config(""), vr::engine::kBadConfig, "invalid tunnel name"},
    };
    for (const auto& k : cases) {
        FakeEngine fake(0);
        vrtest::TempDir dir;
        vrtest::writeFile(dir.file(k.name), k.text);
        bool running = false;
        auto o = run(dir.file(k.name), running);
        EXPECT_EQ(o.specific, k.code) << k.text << "\n" << o.message;
        EXPECT_NE(o.message.find(k.message), std::string::npos) << o.message;
        EXPECT_FALSE(running);
        EXPECT_FALSE(fake.started()) << k.text;
    }
}

TEST(EngineLinux, MissingFileIsABadConfiguration) {
    vrtest::TempDir dir;
    bool running = false;
    // The file is never written, so the read fails and the system error text is passed through as
    // a bad configuration.
    auto o = run(dir.file("vostrel.conf"), running);
    EXPECT_EQ(o.specific, vr::engine::kBadConfig);
    EXPECT_NE(o.message.find("No such file or directory"), std::string::npos) << o.message;
    EXPECT_FALSE(running);
}

TEST(EngineLinux, EngineThatEndsAtStartIsReported) {
    if (!vrtest::isRoot()) GTEST_SKIP() << "needs root: the engine gets a mount namespace of its own";
    FakeEngine fake(3);
    vrtest::TempDir dir;
    vrtest::writeFile(dir.file("vostrel.conf"), config(""));
    bool running = false;
    auto o = run(dir.file("vostrel.conf"), running);
    EXPECT_EQ(o.specific, vr::engine::kEngineStart) << o.message;
    EXPECT_NE(o.message.find("wireguard-go ended at start (exit status 3)"), std::string::npos) << o.message;
    EXPECT_FALSE(running);
    // The engine is started as "-f vostrel": the tunnel name is the file name without ".conf".
    EXPECT_EQ(vrtest::readFile(fake.mark), "-f vostrel\n");
}

// What a command prints (tests only: fixed command texts).
std::string sh(const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

std::string uapiGet() {
    // The control channel is named after the tunnel. Opening it waits up to 2 s, and reads stop at
    // the 3 s deadline.
    auto ch = vr::pipe::Channel::open("vostrel", std::chrono::seconds(2));
    if (!ch) return ch.error();
    ch->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    // A UAPI get request is "get=1" followed by a blank line, and the reply also ends at a blank
    // line, which ends the read loop below. An error or end of file ends it too.
    if (!ch->writeAll("get=1\n\n")) return "write failed";
    std::string out;
    char buf[4096];
    while (out.find("\n\n") == std::string::npos) {
        auto n = ch->read(buf, sizeof buf);
        if (!n || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

// The wireguard-go of this test: other tests may run theirs at the same time, in other namespaces.
int engineInThisNetwork() {
    struct stat self{};
    // Processes share a network namespace when their /proc/<pid>/ns/net has the same inode. Only
    // the inode is compared, and 0 is returned if none match.
    if (::stat("/proc/self/ns/net", &self) != 0) return 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        // Only numeric /proc entries are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat ns{};
        if (::stat((e.path() / "ns/net").c_str(), &ns) != 0 || ns.st_ino != self.st_ino) continue;
        std::string cmd = vrtest::readFile(e.path() / "cmdline");
        static const char kCmd[] = "/usr/bin/wireguard-go\0-f\0vostrel";   // NUL-separated, NUL-ended
        // sizeof kCmd counts the literal's final NUL, so the compared text ends in NUL just as
        // /proc cmdline does.
        if (cmd == std::string(kCmd, sizeof kCmd)) return std::stoi(name);
    }
    return 0;
}

bool linkExists() { return ::if_nametoindex("vostrel") != 0; }

// A tunnel run on a thread of its own.
struct TunnelRun {
    vr::OneShot stop;
    std::atomic<bool> running{false};
    vr::engine::Outcome outcome;
    std::thread thread;

    // conf is captured by value, since the caller's string may be gone while the thread still
    // runs.
    explicit TunnelRun(const std::string& conf) {
        thread = std::thread([this, conf] { outcome = vr::engine::runWireguard(conf, stop, [this] { running = true; }); });
    }
    // The destructor fires stop and joins, so a test that fails an assertion early still ends its
    // tunnel and thread.
    ~TunnelRun() { end(); }
    vr::engine::Outcome end() {
        stop.fire();
        if (thread.joinable()) thread.join();
        return outcome;
    }
    // This waits up to 10 s for a nonzero outcome code. A run that ends cleanly with 0 is not
    // reported as ended here, which is why end() is used for the clean case.
    bool ended() { return vrtest::waitFor([&] { return outcome.specific != 0; }, std::chrono::seconds(10)); }
};

std::string realConfig(const std::string& extra = {}) {
    return std::string("[Interface]\nPrivateKey = ") + kKey +
           "\nAddress = 10.66.0.2/32, fd00::2/128\nMTU = 1380\nDNS = 10.66.0.1\n" + extra +
           "\n[Peer]\nPublicKey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
           "AllowedIPs = 0.0.0.0/0, ::/0, 172.16.0.0/12\nEndpoint = [2001:db8::1]:51820\nPersistentKeepalive = 25\n";
}

class EngineLinuxReal : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests change routes and rules, so they run only in a network namespace of their
        // own.
        if (!vrtest::ownNetwork()) GTEST_SKIP() << "needs root and a network namespace of its own";
        if (::access("/usr/bin/wireguard-go", X_OK) != 0) GTEST_SKIP() << "wireguard-go is not installed";
        vrtest::writeFile(dir_.file("vostrel.conf"), realConfig());
    }
    vrtest::TempDir dir_, run_;
    vrtest::ScopedEnv runDir_{"VRSVC_WG_RUN_DIR", run_.path()};
};

TEST_F(EngineLinuxReal, BringsEverythingUpAndTakesItAllDown) {
    TunnelRun t(dir_.file("vostrel.conf"));
    ASSERT_TRUE(vrtest::waitFor([&] { return t.running.load(); }, std::chrono::seconds(10))) << t.outcome.message;

    auto link = sh("ip link show dev vostrel");
    EXPECT_NE(link.find("mtu 1380"), std::string::npos) << link;
    EXPECT_NE(link.find(",UP,"), std::string::npos) << link;
    auto addr = sh("ip address show dev vostrel");
    EXPECT_NE(addr.find("inet 10.66.0.2/32"), std::string::npos) << addr;
    EXPECT_NE(addr.find("inet6 fd00::2/128"), std::string::npos) << addr;
    for (const char* fam : {"-4", "-6"}) {
        auto rules = sh(std::string("ip ") + fam + " rule");
        // 0xca6c is 51820 in hex, the same value as the fwmark in the UAPI reply and as the table
        // number.
        EXPECT_NE(rules.find("not from all fwmark 0xca6c lookup 51820"), std::string::npos) << rules;
        EXPECT_NE(rules.find("from all lookup main suppress_prefixlength 0"), std::string::npos) << rules;
        EXPECT_NE(sh(std::string("ip ") + fam + " route show table 51820").find("default dev vostrel"), std::string::npos);
    }
    EXPECT_NE(sh("ip route").find("172.16.0.0/12 dev vostrel"), std::string::npos);
    auto uapi = uapiGet();
    // UAPI reports the private key in hex rather than base64.
    EXPECT_NE(uapi.find("private_key=60d6a1599530cd0cae68e40f202a8381768fc7e4f7904b1df0b72c07951b0737\n"), std::string::npos) << uapi;
    EXPECT_NE(uapi.find("fwmark=51820\n"), std::string::npos) << uapi;
    EXPECT_NE(uapi.find("endpoint=[2001:db8::1]:51820\n"), std::string::npos) << uapi;
    EXPECT_NE(uapi.find("persistent_keepalive_interval=25\n"), std::string::npos) << uapi;
    EXPECT_NE(uapi.find("allowed_ip=172.16.0.0/12\n"), std::string::npos) << uapi;
    EXPECT_NE(uapi.find("errno=0\n"), std::string::npos) << uapi;

    // end() fires stop and joins the thread. A requested stop ends with code 0, and the link, the
    // rules and the control socket are gone afterwards.
    auto o = t.end();
    EXPECT_EQ(o.specific, 0u) << o.message;
    EXPECT_FALSE(linkExists());
    EXPECT_EQ(sh("ip -4 rule").find("51820"), std::string::npos);
    EXPECT_EQ(sh("ip -6 rule").find("suppress_prefixlength"), std::string::npos);
    EXPECT_NE(::access(vr::pipe::path("vostrel").c_str(), F_OK), 0) << "the control socket is left";
}

TEST_F(EngineLinuxReal, HostNameEndpointIsResolvedByTheEngine) {
    std::string text = realConfig();
    // 19 is the length of "[2001:db8::1]:51820", so only the endpoint text is replaced.
    text.replace(text.find("[2001:db8::1]:51820"), 19, "localhost:51820");
    vrtest::writeFile(dir_.file("vostrel.conf"), text);
    TunnelRun t(dir_.file("vostrel.conf"));
    ASSERT_TRUE(vrtest::waitFor([&] { return t.running.load(); }, std::chrono::seconds(10))) << t.outcome.message;
    auto uapi = uapiGet();
    // localhost may resolve to either family, so either loopback address is accepted.
    EXPECT_TRUE(uapi.find("endpoint=127.0.0.1:51820\n") != std::string::npos || uapi.find("endpoint=[::1]:51820\n") != std::string::npos) << uapi;
}

TEST_F(EngineLinuxReal, EngineKilledEndsTheRunAndItsRules) {
    // A table already in use is skipped.
    ASSERT_EQ(sh("ip route add blackhole 10.1.0.0/16 table 51820"), "");
    TunnelRun t(dir_.file("vostrel.conf"));
    ASSERT_TRUE(vrtest::waitFor([&] { return t.running.load(); }, std::chrono::seconds(10))) << t.outcome.message;
    EXPECT_NE(sh("ip -4 rule").find("not from all fwmark 0xca6d lookup 51821"), std::string::npos);
    // The pid is looked up by network namespace, so a wireguard-go from a test running at the same
    // time in another namespace is never killed.
    int pid = engineInThisNetwork();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(t.ended());
    EXPECT_EQ(t.outcome.specific, vr::engine::kEngineDied);
    EXPECT_NE(t.outcome.message.find("wireguard-go ended unexpectedly (killed by signal 9)"), std::string::npos) << t.outcome.message;
    EXPECT_FALSE(linkExists());
    // After the engine dies, the run still removes its rules for both families.
    EXPECT_EQ(sh("ip -4 rule").find("fwmark"), std::string::npos);
    EXPECT_EQ(sh("ip -6 rule").find("fwmark"), std::string::npos);
}

TEST_F(EngineLinuxReal, AmneziaParametersGoToAmneziawgGo) {
    // A stand-in amneziawg-go that is really wireguard-go: it takes the configuration but refuses
    // the AmneziaWG keys, which proves they were sent, and the refusal undoes everything.
    vrtest::TempDir bin;
    // The symlink makes the name amneziawg-go resolve to plain wireguard-go, which accepts the
    // configuration but not the AmneziaWG keys.
    ASSERT_EQ(::symlink("/usr/bin/wireguard-go", bin.file("amneziawg-go").c_str()), 0);
    vrtest::ScopedEnv path{"PATH", bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin"};
    vrtest::writeFile(dir_.file("vostrel.conf"), realConfig("Jc = 4\nH1 = 1234"));
    TunnelRun t(dir_.file("vostrel.conf"));
    ASSERT_TRUE(t.ended());
    EXPECT_EQ(t.outcome.specific, vr::engine::kConfigure);
    // The refusal comes back from the engine as errno=-22 in its reply, and everything set up is
    // undone before the run ends.
    EXPECT_EQ(t.outcome.message, "amneziawg-go refused the configuration (errno=-22)");
    EXPECT_FALSE(t.running);
    EXPECT_FALSE(linkExists());
}

}  // namespace
