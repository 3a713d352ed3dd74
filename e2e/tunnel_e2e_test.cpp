// End to end: vrsvc installed in a client network namespace brings real WireGuard tunnels up and
// down against the test VPN server, driven over its control API. Needs root (namespaces).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "netkit.h"

namespace {

using netkit::Json;
using namespace std::chrono_literals;

// Each call gives a different name, built from the process id and a per-process counter, so two
// Labs made in one process, or in two processes at once, never share one. The atomic counter keeps
// two threads from drawing the same number.
std::string uniqueName() {
    static std::atomic<int> n{0};
    return "vre" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// Builds one entry of the bundle's endpoint list in the shape decodeBundle reads: a text kind, a
// text host and an integer port.
Json endpoint(const std::string& kind, const std::string& host, int port) { return {{"kind", kind}, {"host", host}, {"port", port}}; }

class Tunnel : public ::testing::Test {
protected:
    // The host snapshot is taken before the lab exists, so TearDown can compare the host against a
    // state that none of the test's namespaces touched. A failed bring-up or install ends the test
    // here with the lab's own error text.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: creates network namespaces and a real tunnel";
        before_ = netkit::hostSnapshot();
        lab_ = std::make_unique<netkit::Lab>(uniqueName());
        ASSERT_TRUE(lab_->up()) << lab_->error();
        ASSERT_TRUE(lab_->installService()) << lab_->error();
    }

    // lab_ is still null when SetUp skipped before creating it, and then there is nothing to undo.
    // On failure the logs are printed before the reset, because they are no longer available once
    // the lab is destroyed. Destroying the lab must bring the host back to exactly the snapshot
    // text.
    void TearDown() override {
        if (!lab_) return;
        if (HasFailure()) {
            std::cerr << "--- DNS responder\n" << lab_->dnsLog();
            std::cerr << "--- services\n" << lab_->serviceLogs();
        }
        lab_.reset();
        EXPECT_EQ(netkit::hostSnapshot(), before_) << "the host namespace changed";
    }

    // /connect answers only once bring-up has finished, so the reply already holds the final via
    // or the last error. tryMs is the wait for each endpoint, not for the whole request.
    netkit::Lab::Reply connect(const Json& endpoints, int tryMs) {
        Json req = {{"bundle", lab_->bundle(endpoints)}, {"try_ms", tryMs}};
        return lab_->api("/connect", req.dump());
    }

    // The tunnel, its rules and its engine process are all gone from the client namespace.
    void expectNoTunnel() {
        // Each condition is polled for up to 10 s rather than read once. A failure of the rule
        // check prints the client's rule table.
        EXPECT_TRUE(netkit::waitFor([&] { return !lab_->tunnelLinkExists(); }, 10s)) << "interface vostrel still there";
        EXPECT_TRUE(netkit::waitFor([&] { return !lab_->policyRulesPresent(); }, 10s)) << lab_->ipClient({"rule"}).out;
        EXPECT_TRUE(netkit::waitFor([&] { return lab_->clientProcesses("wireguard-go").empty(); }, 10s));
    }

    // Owns the namespaces and the installed service; reset() tears them down.
    std::unique_ptr<netkit::Lab> lab_;
    std::string before_;
};

// Ports 51821 and 51822 get no answer within 2000 ms each, so connect() moves on to the next
// endpoint. The third one answers, and via is its kind plus its address: "ip <host>:51820". The
// kind of the failed "backup" entry plays no part in the result.
TEST_F(Tunnel, ThirdEndpointWinsWhenTheFirstTwoAreDead) {
    std::string host = lab_->server()["endpoints"][0]["host"];
    auto r = connect({endpoint("ip", host, 51821), endpoint("backup", host, 51822), endpoint("ip", host, 51820)}, 2000);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, (Json{{"via", "ip " + host + ":51820"}}));
    auto st = lab_->api("/state");
    EXPECT_EQ(st.json, (Json{{"state", "on"}, {"via", "ip " + host + ":51820"}}));

    // The probe arrived at the server's DNS from the client's tunnel address: it went through the tunnel.
    std::string addr = lab_->server()["client"]["address"];
    addr = addr.substr(0, addr.find('/'));
    // The DNS responder logs the sender of each question. Seeing the tunnel address there shows
    // that the probe left through the tunnel, not through the veth.
    EXPECT_NE(lab_->dnsLog().find("from " + addr), std::string::npos) << lab_->dnsLog();
    EXPECT_TRUE(lab_->tunnelLinkExists());
    EXPECT_TRUE(lab_->policyRulesPresent());
    EXPECT_NE(lab_->ipClient({"-4", "address", "show", "dev", "vostrel"}).out.find(addr + "/32"), std::string::npos);
    // writeLast runs only after a successful bring-up, so this file exists only when the tunnel is
    // up.
    EXPECT_TRUE(std::filesystem::exists(lab_->dataFile("last.json")));
}

TEST_F(Tunnel, StatsCountTrafficAndDisconnectRemovesTheTunnel) {
    // An IPv6 endpoint: bracketed on its way through the configuration into the engine.
    std::string host6 = lab_->server()["server_ip6"];
    // The host contains ':', so endpointAddress wraps it in brackets. For example "fd00::1" gives
    // "[fd00::1]:51820".
    auto r = connect(Json::array({endpoint("ip", host6, 51820)}), 5000);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["via"], "ip [" + host6 + "]:51820");

    // rx and tx are already above zero here, because the bring-up's DNS probe has crossed the
    // tunnel.
    auto s0 = lab_->api("/stats").json;
    ASSERT_TRUE(s0.is_object());
    EXPECT_GT(s0["rx"].get<int64_t>(), 0);
    EXPECT_GT(s0["tx"].get<int64_t>(), 0);
    EXPECT_EQ(s0["via"], "ip [" + host6 + "]:51820");
    // since is unixMillis of the manager's start time, so it is in milliseconds.
    EXPECT_GT(s0["since"].get<int64_t>(), 1700000000000);

    // Twenty DNS questions through the tunnel, each answered.
    const int kQueries = 20;
    const unsigned char query[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
    int answered = 0;
    // The socket is created inside the client namespace, so its packets take that namespace's
    // routes into the tunnel. The 2 s receive timeout makes a lost answer count as unanswered
    // instead of blocking the loop.
    netkit::inNetns(lab_->clientNs(), [&] {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(53);
        ::inet_pton(AF_INET, std::string(lab_->server()["dns"][0]).c_str(), &to.sin_addr);
        for (int i = 0; i < kQueries; ++i) {
            ::sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            unsigned char buf[512];
            // Only a reply longer than the 12-byte DNS header counts as an answer.
            if (::recv(fd, buf, sizeof buf, 0) > 12) ++answered;
        }
        ::close(fd);
    });
    EXPECT_EQ(answered, kQueries);
    auto s1 = lab_->api("/stats").json;
    // Each question and answer crosses the tunnel inside an IP/UDP packet plus WireGuard's framing.
    EXPECT_GE(s1["tx"].get<int64_t>() - s0["tx"].get<int64_t>(), int64_t(kQueries * (sizeof query + 28)));
    EXPECT_GE(s1["rx"].get<int64_t>() - s0["rx"].get<int64_t>(), int64_t(kQueries * (sizeof query + 16 + 28)));
    // Traffic does not reset the start time of the connection.
    EXPECT_EQ(s1["since"], s0["since"]);

    ASSERT_TRUE(std::filesystem::exists(lab_->dataFile("last.json")));
    // /disconnect clears the want-on flag, removes last.json, stops reporting and the tunnel
    // service, and sets the state to off.
    auto d = lab_->api("/disconnect");
    EXPECT_EQ(d.json, (Json{{"state", "off"}}));
    EXPECT_FALSE(std::filesystem::exists(lab_->dataFile("last.json")));
    expectNoTunnel();
    EXPECT_EQ(lab_->api("/state").json, (Json{{"state", "off"}, {"via", ""}}));
    // /stats gives all zeros as soon as the state is not "on".
    EXPECT_EQ(lab_->api("/stats").json, (Json{{"rx", 0}, {"since", 0}, {"tx", 0}, {"via", ""}}));
}

TEST_F(Tunnel, AllEndpointsDeadGivesTheLastFailureAndNoTunnel) {
    std::string host = lab_->server()["endpoints"][0]["host"];
    // All three endpoints are dead, 1500 ms each. The error names only the last endpoint tried,
    // 51823, and the wait reads "1.5s". connect() stops the tunnel after the loop and sets the
    // state to "error". writeLast never runs, so last.json is absent.
    auto r = connect({endpoint("ip", host, 51821), endpoint("backup", host, 51822), endpoint("backup", host, 51823)}, 1500);
    EXPECT_EQ(r.status, 502) << r.body;
    EXPECT_EQ(r.json, (Json{{"error", host + ":51823: no answer through the tunnel in 1.5s"}}));
    EXPECT_EQ(lab_->api("/state").json, (Json{{"state", "error"}, {"via", ""}}));
    EXPECT_FALSE(std::filesystem::exists(lab_->dataFile("last.json")));
    expectNoTunnel();
}

TEST_F(Tunnel, NetworkFailureStopsTheServiceAndUndoesEverything) {
    // A route the client namespace already has (the veth's own network) cannot be added again.
    std::string host = lab_->server()["endpoints"][0]["host"];
    Json bundle = lab_->bundle(Json::array({endpoint("ip", host, 51820)}));
    // The extra subnet is already routed in the client namespace. The tunnel service fails to add
    // it and stops, and startTunnel turns that stop into the error with both exit codes.
    bundle["peer"]["allowed_ips"] = {"0.0.0.0/0", "::/0", "10.99.0.0/24"};
    auto r = lab_->api("/connect", Json{{"bundle", bundle}, {"try_ms", 3000}}.dump());
    EXPECT_EQ(r.status, 502) << r.body;
    // With a single endpoint, the last failure is also the only one, and it is reported verbatim.
    EXPECT_EQ(r.json, (Json{{"error", host + ":51820: tunnel service stopped (exit 1066/4)"}}));
    EXPECT_NE(lab_->serviceLogs().find("ip route add 10.99.0.0/24 dev vostrel: RTNETLINK answers: File exists"), std::string::npos)
        << lab_->serviceLogs();
    expectNoTunnel();
}

TEST_F(Tunnel, EngineKilledFromOutsideReadsAsOff) {
    std::string host = lab_->server()["endpoints"][0]["host"];
    auto r = connect(Json::array({endpoint("ip", host, 51820)}), 5000);
    ASSERT_EQ(r.status, 200) << r.body;
    // Exactly one engine process must match before it is killed, so the kill cannot hit an
    // unrelated process.
    auto engines = lab_->clientProcesses("wireguard-go -f vostrel");
    ASSERT_EQ(engines.size(), 1u);
    ASSERT_EQ(::kill(engines[0], SIGKILL), 0);

    // The manager still stores "on" with its via. /state overrides only the state, after a live
    // query finds that the service is not running, so via keeps the old address.
    Json off = {{"state", "off"}, {"via", "ip " + host + ":51820"}};
    EXPECT_TRUE(netkit::waitFor([&] { return lab_->api("/state").json == off; }, 10s)) << lab_->api("/state").body;
    // /stats requires both "on" and a running service, so it falls back to zeros.
    EXPECT_EQ(lab_->api("/stats").json, (Json{{"rx", 0}, {"since", 0}, {"tx", 0}, {"via", ""}}));
    expectNoTunnel();
}

TEST(VpnServer, PeerHookAdmitsOnlyWellFormedPeers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: creates network namespaces";
    std::string before = netkit::hostSnapshot();
    {
        netkit::Lab lab(uniqueName());
        ASSERT_TRUE(lab.up()) << lab.error();
        // The hook is an argv prefix: the server binary, then "add-peer", then further arguments.
        // Positions 3 and 5 are reused below as the values of --name and --state.
        std::vector<std::string> hook = lab.server()["peer_hook"];
        ASSERT_GE(hook.size(), 2u);
        EXPECT_EQ(hook[0], netkit::vpnserverPath());
        EXPECT_EQ(hook[1], "add-peer");
        // Appends a key and an address to the hook's argv and runs it; only the exit code is
        // checked.
        auto withArgs = [&](const std::string& key, const std::string& addr) {
            auto argv = hook;
            argv.push_back(key);
            argv.push_back(addr);
            return netkit::run(argv);
        };
        const std::string key = "YNDx4kGlVT4Y2O0YkjjZRh17GFhvSyrX6bkp7ZWQEmI=";
        // A well-formed key with a /32 address is accepted with exit code 0.
        EXPECT_EQ(withArgs(key, "10.66.0.7/32").code, 0);
        struct Bad {
            std::string key, addr;
        } bad[] = {
            {"abc", "10.66.0.8/32"},
            {key + "; touch /tmp/x", "10.66.0.8/32"},
            {"YNDx4kGlVT4Y2O0YkjjZRh17GFhvSyrX6bkp7ZWQEmJ=", "10.66.0.8/32"},
            {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "10.66.0.8/24"},
            {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "10.66.0.8/32 --help"},
        };
        // Each bad pair must exit with 1: a short key, a key with shell text appended, a different
        // key, a /24 address, and an address with trailing text.
        for (const auto& b : bad) EXPECT_EQ(withArgs(b.key, b.addr).code, 1) << b.key << " " << b.addr;

        auto peers = netkit::run({netkit::vpnserverPath(), "peers", "--name", hook[3], "--state", hook[5]});
        ASSERT_EQ(peers.code, 0) << peers.out;
        // The peer list prints "key<TAB>address". The accepted peer and the client's own peer must
        // appear, and no rejected address may appear at all.
        EXPECT_NE(peers.out.find(key + "\t10.66.0.7/32"), std::string::npos) << peers.out;
        EXPECT_NE(peers.out.find(std::string(lab.server()["client"]["public_key"]) + "\t10.66.0.254/32"), std::string::npos) << peers.out;
        EXPECT_EQ(peers.out.find("10.66.0.8"), std::string::npos) << peers.out;
    }
    // Destroying the lab at the end of the block must leave the host as the snapshot found it.
    EXPECT_EQ(netkit::hostSnapshot(), before);
}

}  // namespace
