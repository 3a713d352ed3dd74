// The program itself: command line, the lines tests wait for, codes on stdout, HTTPS, state file.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "client.h"

using namespace devbtest;

namespace {

int portOf(const std::string& line) {
    std::smatch m;
    static const std::regex re(R"(listening on https?://127\.0\.0\.1:(\d+))");
    return std::regex_search(line, m, re) ? std::stoi(m[1]) : 0;
}

// mkdtemp fills in the X's of the writable array and creates the directory.
std::string tempDir() {
    char tmpl[] = "/tmp/devbackend-cli-XXXXXX";
    return mkdtemp(tmpl);
}

}  // namespace

TEST(CommandLine, RefusesNonLoopbackAndBadArguments) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{DEVBACKEND_BIN, "--listen", "0.0.0.0:8787"},
          std::vector<std::string>{DEVBACKEND_BIN, "--listen", "192.168.1.1:0"},
          std::vector<std::string>{DEVBACKEND_BIN, "--altcha", "sometimes"}, std::vector<std::string>{DEVBACKEND_BIN, "--bogus"}}) {
        Child c(args);
        // On failure the message names the argument that was refused.
        EXPECT_EQ(c.wait(), 2) << args[1] << " " << (args.size() > 2 ? args[2] : "");
    }
    Child help({DEVBACKEND_BIN, "--help"});
    EXPECT_NE(help.waitLine("--rotate-every"), "");
    EXPECT_EQ(help.wait(), 0);
}

// Port 0 lets the system choose a port, which is read from the printed line. The code request
// carries no altcha, so this test relies on "--altcha optional".
TEST(CommandLine, PrintsTheListeningLineAndEveryCode) {
    Child c({DEVBACKEND_BIN, "--listen", "127.0.0.1:0", "--dev", "--altcha", "optional"});
    int port = portOf(c.waitLine("listening on"));
    ASSERT_GT(port, 0);
    httplib::Client cli("127.0.0.1", port);
    auto r = cli.Post("/cabinet/auth/request-code/", R"({"email":"Someone@Example.test"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    std::string line = c.waitLine("devbackend: code for ");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(devbackend: code for someone@example\.test: (\d{6}))"))) << line;
    auto dev = cli.Get("/__dev/code?email=someone@example.test");
    ASSERT_TRUE(dev);
    EXPECT_EQ(json::parse(dev->body)["code"], m[1].str());
    c.terminate();
}

TEST(CommandLine, HttpsWithAGeneratedCertificateAuthority) {
    std::string dir = tempDir();
    Child c({DEVBACKEND_BIN, "--listen", "127.0.0.1:0", "--https", "--tls-dir", dir});
    // waitLine drops the lines it skips, so the CA line must come before the listening line, or
    // the second wait would not find it.
    std::string caLine = c.waitLine("ca certificate");
    EXPECT_EQ(caLine, "devbackend: ca certificate " + dir + "/ca.pem");
    std::string listen = c.waitLine("listening on https://");
    int port = portOf(listen);
    ASSERT_GT(port, 0) << listen;
    httplib::SSLClient cli("127.0.0.1", port);
    cli.set_ca_cert_path((dir + "/ca.pem").c_str());
    cli.enable_server_certificate_verification(true);
    auto r = cli.Get("/api/cabinet/app/config/");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    auto config = json::parse(r->body);
    std::string url = config["releases"]["windows"]["latest"]["url"];
    // The release URL uses this server's own https origin and port.
    EXPECT_EQ(url.rfind("https://127.0.0.1:" + std::to_string(port) + "/downloads/", 0), 0u) << url;
    // The installer the release names is served with the announced size and digest.
    auto file = cli.Get(url.substr(url.find("/downloads/")).c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body.size(), config["releases"]["windows"]["latest"]["size"].get<std::size_t>());
    EXPECT_EQ(devb::sha256Hex(file->body), config["releases"]["windows"]["latest"]["sha256"]);
    EXPECT_EQ(config["releases"]["windows"]["latest"]["build"], 43);
    EXPECT_EQ(config["releases"]["linux"]["min_build"], 40);

    // A client without the CA refuses the certificate.
    httplib::SSLClient strict("127.0.0.1", port);
    strict.enable_server_certificate_verification(true);
    strict.set_ca_cert_path("/nonexistent.pem");
    // Verification against a CA that cannot be loaded fails, so the result is empty.
    EXPECT_FALSE(strict.Get("/api/cabinet/app/config/"));
    c.terminate();
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Two runs share one state file. The first signs in and switches key-1001 to awg; the second uses
// the same token and must find the session and the change.
TEST(CommandLine, StateFileKeepsChangesAcrossRestarts) {
    std::string dir = tempDir();
    std::string state = dir + "/state.json";
    std::string token;
    for (int run = 0; run < 2; ++run) {
        Child c({DEVBACKEND_BIN, "--listen", "127.0.0.1:0", "--state", state, "--altcha", "optional", "--quiet"});
        int port = portOf(c.waitLine("listening on"));
        ASSERT_GT(port, 0);
        httplib::Client cli("127.0.0.1", port);
        if (run == 0) {
            auto login = cli.Post("/cabinet/auth/password-login/",
                                  R"({"email":"demo@vostrel.test","password":"demo-password"})", "application/json");
            ASSERT_TRUE(login);
            token = json::parse(login->body)["token"];
            auto changed = cli.Post("/api/cabinet/keys/key-1001/protocol/", {{"Authorization", "Bearer " + token}},
                                    R"({"protocol":"awg"})", "application/json");
            ASSERT_TRUE(changed);
            EXPECT_EQ(changed->status, 200);
        } else {
            auto keys = cli.Get("/api/cabinet/keys/", {{"Authorization", "Bearer " + token}});
            ASSERT_TRUE(keys);
            ASSERT_EQ(keys->status, 200) << "the session survives a restart";
            EXPECT_EQ(json::parse(keys->body)["items"][0]["protocol"], "awg");
        }
        // terminate sends SIGTERM and waits, so the second run starts only after the first has
        // exited.
        c.terminate();
    }
    // Read after both runs: the raw token and password must not appear anywhere in the saved text.
    std::ifstream in(state);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find(token), std::string::npos) << "tokens are kept as digests only";
    EXPECT_EQ(text.find("demo-password"), std::string::npos) << "passwords are kept as hashes only";
    std::system(("rm -rf '" + dir + "'").c_str());
}
