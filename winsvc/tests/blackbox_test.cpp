// The built vrsvc program end to end: command line, install, the control API over real HTTP,
// bring-up through the test engine, uninstall. Needs root (each test gets its own network).
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>
#include <thread>

#include "fileio.h"
#include "paths.h"
#include "platform/records_linux.h"
#include "testutil.h"

namespace {

// Each test installs the built program and talks to it over the fixed loopback port.
class Vrsvc : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipped, not failed, where the test cannot get a network of its own.
        if (!vrtest::ownNetwork()) GTEST_SKIP() << "needs root: runs the service in a network namespace of its own";
        // An empty steering object lists no endpoints; BringUpThroughTheThirdEndpoint shows that
        // an unlisted endpoint runs.
        vrtest::writeFile(steer, "{}");
    }
    void TearDown() override {
        // Uninstalls after every test that ran, so no service outlives it.
        if (vrtest::ownNetwork()) vrtest::runVrsvc({"uninstall"});
    }

    httplib::Result call(const std::string& path, const std::string& body = "") {
        httplib::Client c("127.0.0.1", 47820);
        c.set_read_timeout(60);
        // The token is read at each call, so the token on file at that moment is the one sent.
        return c.Post(path, {{"X-VR-Token", vrtest::readFile(vr::tokenPath())}}, body, "application/json");
    }
    // A GET without the token: only a 403 counts, which shows the server is up and checking
    // tokens; no answer or any other status counts as down.
    bool apiUp() {
        httplib::Client c("127.0.0.1", 47820);
        // A 200 ms connection timeout keeps each poll short.
        c.set_connection_timeout(0, 200000);
        auto r = c.Get("/state");
        return r && r->status == 403;
    }
    void installed() {
        auto r = vrtest::runVrsvc({"install"});
        ASSERT_EQ(r.code, 0) << r.err;
        // Both the recorded Running state and a live API are required; on timeout, the manager's
        // log is printed.
        ASSERT_TRUE(vrtest::waitFor(
            [&] {
                auto s = vr::scm::records::readStatus(vr::kManagerService);
                return s && s->status.state == vr::scm::State::Running && apiUp();
            }))
            << vrtest::readFile(vr::scm::records::logPath(vr::kManagerService));
    }
    int tunnelPid() {
        auto s = vr::scm::records::readStatus(vr::kTunnelService);
        // 0 when the tunnel service has no status record.
        return s ? s->pid : 0;
    }

    vrtest::TempDir dir;
    // Each test's locations and the engine's steering file sit under its own temporary directory;
    // VRSVC_ENGINE selects the test engine and VRSVC_TIMINGS shortens three polls.
    vrtest::ScopedEnv pd{"ProgramData", dir.file("pd")};
    vrtest::ScopedEnv scm{"VRSVC_SCM_ROOT", dir.file("scm")};
    vrtest::ScopedEnv wg{"VRSVC_WG_RUN_DIR", dir.file("wg")};
    vrtest::ScopedEnv engine{"VRSVC_ENGINE", "test"};
    std::string steer = dir.file("engine.json");
    vrtest::ScopedEnv steering{"VRSVC_TEST_ENGINE", steer};
    vrtest::ScopedEnv timings{"VRSVC_TIMINGS", "tunnelPoll=25,stopPoll=25,probePause=50"};
};

// Each error line begins with "YYYY/MM/DD HH:MM:SS "; the tests check that prefix, then strip it
// and compare the rest.
const std::regex kStamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");

TEST_F(Vrsvc, CommandLine) {
    // Without a command, the program prints the usage on standard output and exits 2; the failures
    // below exit 1 and write to standard error.
    auto r = vrtest::runVrsvc({});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "usage: vrsvc install | uninstall | manager | tunnel <conf>\n");
    struct Case { std::vector<std::string> args; std::string line; };
    // Commands are case-sensitive, a quote in the name is escaped in the message, "tunnel" needs a
    // path, and "manager" run outside the service controller fails with the system's text.
    for (const auto& c : std::vector<Case>{
             {{"Install"}, "vrsvc Install: unknown command \"Install\"\n"},
             {{"bad\"arg"}, "vrsvc bad\"arg: unknown command \"bad\\\"arg\"\n"},
             {{"tunnel"}, "vrsvc tunnel: tunnel: config path missing\n"},
             {{"manager"}, "vrsvc manager: The service process could not connect to the service controller.\n"},
         }) {
        r = vrtest::runVrsvc(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(std::regex_search(r.err, kStamp)) << r.err;
        EXPECT_EQ(std::regex_replace(r.err, kStamp, ""), c.line);
    }
}

TEST_F(Vrsvc, InstallTwiceKeepsTheTokenAndReplacesTheService) {
    installed();
    std::string token = vrtest::readFile(vr::tokenPath());
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{48}"))) << token;
    struct stat st{};
    ::stat(vr::tokenPath().c_str(), &st);
    // 48 lower-case hex digits; the file is readable by everyone and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The manager service's record holds its names, its start and error settings, and a command
    // line ending in "manager".
    auto record = nlohmann::json::parse(vrtest::readFile(vr::scm::records::dir(vr::kManagerService) + "/config.json"));
    EXPECT_EQ(record["display_name"], "Вострель");
    EXPECT_EQ(record["description"], "Подключение Вострель");
    EXPECT_EQ(record["start"], 2);
    EXPECT_EQ(record["error_control"], 0);
    EXPECT_EQ(vr::scm::splitCommandLine(record["command_line"]).back(), "manager");
    int firstPid = vr::scm::records::readStatus(vr::kManagerService)->pid;

    // A second install keeps the token but starts a new manager process.
    installed();
    EXPECT_EQ(vrtest::readFile(vr::tokenPath()), token);
    EXPECT_NE(vr::scm::records::readStatus(vr::kManagerService)->pid, firstPid);
    // kill with signal 0 only checks that the process exists; -1 means it is gone.
    EXPECT_EQ(::kill(firstPid, 0), -1) << "the old control service has ended";

    auto r = vrtest::runVrsvc({"uninstall"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Uninstall removes the data directory and the service record, and the API stops answering.
    EXPECT_FALSE(vr::fs::exists(vr::dataDir()));
    EXPECT_FALSE(vr::fs::exists(vr::scm::records::dir(vr::kManagerService)));
    EXPECT_FALSE(apiUp());
    EXPECT_EQ(vrtest::runVrsvc({"uninstall"}).code, 0) << "nothing left to remove is still a success";
}

TEST_F(Vrsvc, PortTakenIsLoggedAndTheServiceRunsOn) {
    // Holds the API port with a listening socket before install, so the manager cannot bind it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(47820);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // Install still succeeds; the bind failure shows only in the manager's log.
    ASSERT_EQ(vrtest::runVrsvc({"install"}).code, 0);
    std::string log;
    ASSERT_TRUE(vrtest::waitFor([&] {
        log = vrtest::readFile(vr::scm::records::logPath(vr::kManagerService));
        return log.find("manager http: ") != std::string::npos;
    })) << log;
    // The whole log is one line: the timestamp and the bind error.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d manager http: listen tcp 127.0.0.1:47820: bind: Address already in use\n$)")))
        << log;
    // The manager keeps running without its API.
    EXPECT_EQ(vr::scm::records::readStatus(vr::kManagerService)->status.state, vr::scm::State::Running);
    ::close(fd);
}

// Three loopback endpoints on ports 1 to 3, with 400 ms per try.
const char* kThree = R"({"bundle": {"interface": {"private_key": "k", "address": "10.66.0.2/32", "dns": ["127.0.0.1"]},
   "peer": {"public_key": "p", "allowed_ips": ["0.0.0.0/0"]},
   "endpoints": [{"kind": "ip", "host": "127.0.0.1", "port": 1}, {"kind": "ip", "host": "127.0.0.1", "port": 2},
                 {"kind": "backup", "host": "127.0.0.1", "port": 3}]}, "try_ms": 400})";

TEST_F(Vrsvc, BringUpThroughTheThirdEndpoint) {
    // Port 1 fails, port 2 comes up dead, and port 3 is unlisted and runs.
    vrtest::writeFile(steer, R"({"endpoints": {"127.0.0.1:1": "fail", "127.0.0.1:2": "dead"}})");
    installed();
    auto res = call("/connect", kThree);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, "{\"via\":\"backup 127.0.0.1:3\"}\n");
    // The engine's log shows the order: a failing endpoint is never brought up, and a dead one is
    // brought up and then down before the next is tried.
    EXPECT_EQ(vrtest::readFile(steer + ".log"), "fail 127.0.0.1:1\nup 127.0.0.1:2 dead\ndown 127.0.0.1:2\nup 127.0.0.1:3 run\n");
    EXPECT_EQ(call("/state")->body, "{\"state\":\"on\",\"via\":\"backup 127.0.0.1:3\"}\n");
    auto s1 = nlohmann::json::parse(call("/stats")->body);
    auto s2 = nlohmann::json::parse(call("/stats")->body);
    // Two reads in a row: the received count must grow between them.
    EXPECT_GT(s2["rx"].get<int64_t>(), s1["rx"].get<int64_t>());
    EXPECT_GT(s1["since"].get<int64_t>(), 0);
    auto record = nlohmann::json::parse(vrtest::readFile(vr::scm::records::dir(vr::kTunnelService) + "/config.json"));
    EXPECT_EQ(record["display_name"], "Вострель — туннель");
    // The tunnel service depends on Nsi and TcpIp and runs "tunnel" with the configuration path.
    EXPECT_EQ(record["dependencies"], nlohmann::json({"Nsi", "TcpIp"}));
    auto args = vr::scm::splitCommandLine(record["command_line"]);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), (std::vector<std::string>{"tunnel", vr::confPath()}));
    ASSERT_TRUE(vr::fs::exists(vr::lastPath()));

    // The engine killed from outside: the answers turn off, the stored via stays.
    ::kill(tunnelPid(), SIGKILL);
    // After the engine is killed without warning, the state turns off while the stored via stays,
    // and stats drop to zeros.
    ASSERT_TRUE(vrtest::waitFor([&] { return call("/state")->body == "{\"state\":\"off\",\"via\":\"backup 127.0.0.1:3\"}\n"; }));
    EXPECT_EQ(call("/stats")->body, "{\"rx\":0,\"since\":0,\"tx\":0,\"via\":\"\"}\n");

    // Disconnect removes the file at lastPath() and the tunnel service's record.
    EXPECT_EQ(call("/disconnect")->body, "{\"state\":\"off\"}\n");
    EXPECT_FALSE(vr::fs::exists(vr::lastPath()));
    EXPECT_FALSE(vr::fs::exists(vr::scm::records::dir(vr::kTunnelService)));
}

TEST_F(Vrsvc, EveryEndpointDead) {
    vrtest::writeFile(steer, R"({"endpoints": {"127.0.0.1:1": "dead", "127.0.0.1:2": "dead", "127.0.0.1:3": "dead"}})");
    installed();
    auto res = call("/connect", kThree);
    EXPECT_EQ(res->status, 502);
    // The error names the last endpoint and the try time; afterwards, neither a tunnel service
    // record nor the file at lastPath() remains.
    EXPECT_EQ(res->body, "{\"error\":\"127.0.0.1:3: no answer through the tunnel in 400ms\"}\n");
    EXPECT_EQ(call("/state")->body, "{\"state\":\"error\",\"via\":\"\"}\n");
    EXPECT_FALSE(vr::fs::exists(vr::scm::records::dir(vr::kTunnelService))) << "no tunnel service remains";
    EXPECT_FALSE(vr::fs::exists(vr::lastPath()));
}

TEST_F(Vrsvc, ConcurrentConnect) {
    // Every endpoint hangs, so the first connect stays busy long enough to be overlapped.
    vrtest::writeFile(steer, R"({"endpoints": {"127.0.0.1:1": "hang", "127.0.0.1:2": "hang", "127.0.0.1:3": "hang"}})");
    installed();
    std::thread first([&] {
        auto r = call("/connect", kThree);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "{\"error\":\"127.0.0.1:3: tunnel service did not start\"}\n");
    });
    // The second connect waits until the state reads "connecting", so it surely overlaps the
    // first.
    ASSERT_TRUE(vrtest::waitFor([&] { return call("/state")->body == "{\"state\":\"connecting\",\"via\":\"\"}\n"; }));
    auto second = call("/connect", kThree);
    EXPECT_EQ(second->status, 502);
    EXPECT_EQ(second->body, "{\"error\":\"already connecting\"}\n");
    first.join();
    // The first connect's failure leaves the state at "error".
    EXPECT_EQ(call("/state")->body, "{\"state\":\"error\",\"via\":\"\"}\n");
}

}  // namespace
