// The Linux engine's refusals: each fails with its own exit code and leaves nothing started.
// (Bring-up itself runs against a real server in the end-to-end tests.)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/engine.h"
#include "testutil.h"

namespace {

constexpr const char* kKey = "YNDx4kGlVT4Y2O0YkjjZRh17GFhvSyrX6bkp7ZWQEmI=";

// A PATH whose wireguard-go is a stand-in that leaves a mark when started and then exits with `code`.
struct FakeEngine {
    vrtest::TempDir bin;
    vrtest::TempDir run;
    std::string mark = bin.file("started");
    vrtest::ScopedEnv path{"PATH", bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin"};
    vrtest::ScopedEnv runDir{"VRSVC_WG_RUN_DIR", run.path()};

    explicit FakeEngine(int code) {
        vrtest::writeFile(bin.file("wireguard-go"), "#!/bin/sh\necho \"$@\" > '" + mark + "'\nexit " + std::to_string(code) + "\n");
        ::chmod(bin.file("wireguard-go").c_str(), 0755);
    }
    bool started() const { return ::access(mark.c_str(), F_OK) == 0; }
};

bool amneziaInstalled() {
    for (const char* d : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (::access((std::string(d) + "/amneziawg-go").c_str(), X_OK) == 0) return true;
    return false;
}

vr::engine::Outcome run(const std::string& confPath, bool& running) {
    vr::OneShot stop;
    return vr::engine::runWireguard(confPath, stop, [&] { running = true; });
}

std::string config(const std::string& extra) {
    return std::string("[Interface]\nPrivateKey = ") + kKey + "\nAddress = 10.66.0.2/32\nMTU = 1420\n" + extra +
           "\n[Peer]\nPublicKey = " + kKey + "\nAllowedIPs = 10.66.0.0/24\nEndpoint = 192.0.2.1:51820\nPersistentKeepalive = 25\n";
}

TEST(EngineLinux, RefusesBeforeStartingAnything) {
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
    EXPECT_EQ(vrtest::readFile(fake.mark), "-f vostrel\n");
}

}  // namespace
