// Key actions and their validation, connection bundles with real X25519 keys and the peer hook, gifts.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "client.h"

using namespace devbtest;

namespace {

// Same lowered ALTCHA limit as the other test files, to keep each sign-in cheap.
devb::Options fast() {
    devb::Options o;
    o.altchaMax = 20000;
    return o;
}

std::string publicOf(const std::string& privateBase64) {
    auto raw = devb::base64Decode(privateBase64);
    if (!raw || raw->size() != 32) return "";
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(raw->data()), raw->size());
    std::string pub(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(pub.data()), &len);
    EVP_PKEY_free(k);
    return devb::base64Encode(pub);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A folder with a peer hook that records its arguments and fails while a "fail" file exists.
struct VpnFixture {
    std::string dir;
    std::string vpnFile, hookLog, failFlag;
    // Writes a hook script that exits with 3 while the fail file exists. Otherwise it appends its
    // arguments as one line to hook.log, so the log's line count equals the number of successful
    // runs. chmod 0755 makes the script executable.
    VpnFixture() {
        char tmpl[] = "/tmp/devbackend-test-XXXXXX";
        dir = mkdtemp(tmpl);
        vpnFile = dir + "/vpn.json";
        hookLog = dir + "/hook.log";
        failFlag = dir + "/fail";
        std::string hook = dir + "/hook";
        std::ofstream(hook) << "#!/bin/sh\n[ -e '" << failFlag << "' ] && exit 3\necho \"$@\" >> '" << hookLog << "'\n";
        chmod(hook.c_str(), 0755);
        json v = {{"server_public_key", devb::x25519Generate().publicKey},
                  {"endpoints", json::array({{{"kind", "ip"}, {"host", "10.99.0.1"}, {"port", 51820}},
                                             {{"kind", "backup"}, {"host", "10.99.0.2"}, {"port", 443}}})},
                  {"dns", json::array({"10.77.0.1"})},
                  {"allowed_ips", json::array({"0.0.0.0/0", "::/0"})},
                  {"client_net", "10.77.0.0/24"},
                  {"mtu", 1380},
                  {"peer_hook", json::array({hook, "add-peer"})}};
        std::ofstream(vpnFile) << v.dump();
        serverKey = v["server_public_key"];
    }
    ~VpnFixture() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string serverKey;
};

}  // namespace

// Checks each key action's validation and that every action answers the whole key record.
TEST(Keys, ActionsValidateTheirValuesAndAnswerTheWholeRecord) {
    TestBackend t(fast());
    std::string token = t.passwordLogin("demo@vostrel.test", "demo-password");
    auto keys = t.get("/api/cabinet/keys/", token);
    ASSERT_EQ(keys.status, 200);
    ASSERT_EQ(keys.body["items"].size(), 2u);
    const std::string id = keys.body["items"][0]["key_id"];
    // Every key record must carry each of these members, whatever the key's settings are.
    for (const char* member : {"key_id", "subscription_id", "key_number", "protocol", "protocols", "protocol_switch_available",
                               "routing_mode_available", "routing_mode", "routing_modes", "exit_country_available",
                               "exit_country", "exit_countries", "scope_available", "scope_enabled", "scope_services",
                               "scope_catalog", "youtube_available", "youtube_via_node", "app_only"})
        EXPECT_TRUE(keys.body["items"][0].contains(member)) << member;

    // One action call. The action is the path segment after the key id. On 200, member is read
    // from the returned key and compared with expected.
    struct Case {
        std::string action;
        json body;
        int status;
        std::string member;  // checked on success
        json expected;
    };
    // The cases run in order and build on each other. An exit country is refused under all_rf and
    // accepted after all_foreign. An empty code clears it to null. A scope needs at least one
    // known service and comes back sorted. routing-mode is refused while the scope is on. An
    // unknown action is 404.
    const std::vector<Case> cases = {
        {"protocol", {{"protocol", "awg"}}, 200, "protocol", "awg"},
        {"protocol", {{"protocol", "openvpn"}}, 400, "", nullptr},
        {"protocol", {{"protocol", 1}}, 400, "", nullptr},
        {"routing-mode", {{"mode", "all_rf"}}, 200, "routing_mode", "all_rf"},
        {"exit-country", {{"code", "de"}}, 400, "", nullptr},  // no exit country while everything goes through Russia
        {"routing-mode", {{"mode", "everything"}}, 400, "", nullptr},
        {"routing-mode", {{"mode", "all_foreign"}}, 200, "routing_mode", "all_foreign"},
        {"exit-country", {{"code", "de"}}, 200, "exit_country", "de"},
        {"exit-country", {{"code", "xx"}}, 400, "", nullptr},
        {"exit-country", {{"code", ""}}, 200, "exit_country", nullptr},
        {"scope", {{"enabled", true}, {"services", json::array()}}, 400, "", nullptr},
        {"scope", {{"enabled", true}, {"services", {"youtube", "made-up"}}}, 400, "", nullptr},
        {"scope", {{"enabled", true}, {"services", {"telegram", "chatgpt"}}}, 200, "scope_services", {"chatgpt", "telegram"}},
        {"routing-mode", {{"mode", "smart"}}, 400, "", nullptr},  // the scope decides while it is on
        {"scope", {{"enabled", false}, {"services", {"chatgpt", "telegram"}}}, 200, "scope_enabled", false},
        {"youtube", {{"enabled", false}}, 200, "youtube_via_node", false},
        {"youtube", {{"enabled", "no"}}, 400, "", nullptr},
        {"rename", {{"name", "x"}}, 404, "", nullptr},
    };
    for (const auto& c : cases) {
        auto a = t.post("/api/cabinet/keys/" + id + "/" + c.action + "/", c.body, token);
        EXPECT_EQ(a.status, c.status) << c.action << " " << c.body.dump() << " " << a.text;
        // A successful action returns the full key under "key", including scope_catalog. A failed
        // one carries a string error.
        if (c.status == 200) {
            ASSERT_TRUE(a.body["key"].is_object());
            EXPECT_EQ(a.body["key"]["key_id"], id);
            EXPECT_EQ(a.body["key"][c.member], c.expected) << c.action;
            EXPECT_TRUE(a.body["key"].contains("scope_catalog"));
        } else {
            EXPECT_TRUE(a.body.is_object() && a.body["error"].is_string()) << a.text;
        }
    }
    // The settings persist: protocol stays awg, and the scope's services are kept even though the
    // scope was switched off.
    auto after = t.get("/api/cabinet/keys/", token);
    EXPECT_EQ(after.body["items"][0]["protocol"], "awg");
    EXPECT_EQ(after.body["items"][0]["scope_services"], json({"chatgpt", "telegram"}));

    // Another account's key is not found.
    std::string other = t.passwordLogin("expired@vostrel.test", "expired-password");
    // The key id is valid but belongs to the demo account, so both the action and the bundle are
    // answered as not found.
    EXPECT_EQ(t.post("/api/cabinet/keys/" + id + "/protocol/", {{"protocol", "wg"}}, other).status, 404);
    EXPECT_EQ(t.get("/api/cabinet/keys/" + id + "/bundle/?install_id=abcdef0123456789", other).status, 404);
}

TEST(Keys, BundleCarriesRealKeysAndRunsThePeerHookOncePerInstallation) {
    VpnFixture vpn;
    devb::Options o = fast();
    // Pointing vpnFile at the fixture makes bundles use the fixture's keys, addresses and hook.
    o.vpnFile = vpn.vpnFile;
    TestBackend t(o);
    std::string token = t.passwordLogin("demo@vostrel.test", "demo-password");
    auto keys = t.get("/api/cabinet/keys/", token).body["items"];
    // In the demo seed the first key uses wg and the second uses awg.
    const std::string wgKey = keys[0]["key_id"], awgKey = keys[1]["key_id"];

    EXPECT_EQ(t.get("/api/cabinet/keys/" + wgKey + "/bundle/", token).error(), "install_id_required");
    auto a = t.get("/api/cabinet/keys/" + wgKey + "/bundle/?install_id=aaaaaaaaaaaaaaaa", token);
    ASSERT_EQ(a.status, 200) << a.text;
    const json& b = a.body;
    std::string pub = publicOf(b["interface"]["private_key"]);
    ASSERT_FALSE(pub.empty()) << "private key is 32 bytes of Base64";
    // Addresses are handed out in order from 10.77.0.2. The wg key on installation aaaa gets .2,
    // wg on bbbb gets .3 and awg on aaaa gets .4. The failed provisioning and its retry together
    // use one address, so the exported file lands on .6.
    EXPECT_EQ(b["interface"]["address"], "10.77.0.2/32");
    EXPECT_EQ(b["interface"]["mtu"], 1380);
    EXPECT_EQ(b["interface"]["dns"], json({"10.77.0.1"}));
    EXPECT_FALSE(b["interface"].contains("awg"));
    EXPECT_EQ(b["peer"]["public_key"], vpn.serverKey);
    EXPECT_EQ(b["peer"]["allowed_ips"], json({"0.0.0.0/0", "::/0"}));
    EXPECT_EQ(b["peer"]["keepalive"], 25);
    EXPECT_EQ(b["endpoints"].size(), 2u);
    EXPECT_EQ(b["endpoints"][1]["kind"], "backup");
    EXPECT_EQ(readFile(vpn.hookLog), "add-peer " + pub + " 10.77.0.2/32\n");

    // The same installation gets the same peer without a second hook run; another one a new address.
    auto again = t.get("/api/cabinet/keys/" + wgKey + "/bundle/?install_id=aaaaaaaaaaaaaaaa", token);
    // Asking again for the same key and installation returns the identical bundle, private key
    // included, and does not run the hook.
    EXPECT_EQ(again.body, b);
    auto other = t.get("/api/cabinet/keys/" + wgKey + "/bundle/?install_id=bbbbbbbbbbbbbbbb", token);
    EXPECT_EQ(other.body["interface"]["address"], "10.77.0.3/32");
    EXPECT_NE(other.body["interface"]["private_key"], b["interface"]["private_key"]);
    auto awg = t.get("/api/cabinet/keys/" + awgKey + "/bundle/?install_id=aaaaaaaaaaaaaaaa", token);
    ASSERT_EQ(awg.status, 200);
    EXPECT_EQ(awg.body["interface"]["address"], "10.77.0.4/32");
    EXPECT_EQ(awg.body["interface"]["awg"]["H1"], 1);
    std::string log = readFile(vpn.hookLog);
    // Three hook runs are logged: wg on aaaa, wg on bbbb and awg on aaaa.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);

    // A failing hook answers an error and is tried again by the next request.
    std::ofstream(vpn.failFlag) << "";
    auto failed = t.get("/api/cabinet/keys/" + wgKey + "/bundle/?install_id=cccccccccccccccc", token);
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(failed.error(), "provisioning_failed");
    // Removing the flag lets the hook succeed. The same installation is provisioned on this retry.
    std::remove(vpn.failFlag.c_str());
    EXPECT_EQ(t.get("/api/cabinet/keys/" + wgKey + "/bundle/?install_id=cccccccccccccccc", token).status, 200);

    // The exported file is a peer of its own, rendered for the first endpoint.
    auto conf = t.get("/api/cabinet/keys/" + awgKey + "/config/", token);
    ASSERT_EQ(conf.status, 200);
    EXPECT_NE(conf.text.find("[Interface]\nPrivateKey = "), std::string::npos) << conf.text;
    EXPECT_NE(conf.text.find("Address = 10.77.0.6/32\nMTU = 1380\nDNS = 10.77.0.1\nJc = 3\n"), std::string::npos) << conf.text;
    EXPECT_NE(conf.text.find("[Peer]\nPublicKey = " + vpn.serverKey + "\nAllowedIPs = 0.0.0.0/0, ::/0\n"
                             "Endpoint = 10.99.0.1:51820\nPersistentKeepalive = 25\n"),
              std::string::npos)
        << conf.text;

    // A subscription that ran out gives no bundle.
    std::string expired = t.passwordLogin("expired@vostrel.test", "expired-password");
    // The expired account's key exists, but its subscription is no longer active, so no bundle is
    // issued.
    auto ek = t.get("/api/cabinet/keys/", expired).body["items"][0]["key_id"].get<std::string>();
    EXPECT_EQ(t.get("/api/cabinet/keys/" + ek + "/bundle/?install_id=aaaaaaaaaaaaaaaa", expired).error(),
              "subscription_inactive");
}

TEST(Gifts, InviteClaimActivationAndTheOtherDevice) {
    TestBackend t(fast());
    // Signing in by code creates an account with no subscription for a new address.
    std::string token = t.codeLogin("invited@example.test");
    const std::string here = "1111111111111111", there = "2222222222222222";
    // A first hello with reset_secret gives a device_secret and reports that no gift is available
    // yet.
    auto hello = t.post("/api/cabinet/app/hello/", {{"install_id", here}, {"platform", "windows"}, {"reset_secret", true}}, token);
    ASSERT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body["gift"]["state"], "none");
    EXPECT_TRUE(hello.body["device_secret"].is_string());
    auto quiet = t.post("/api/cabinet/app/hello/", {{"install_id", here}, {"reset_secret", false}}, token);
    EXPECT_FALSE(quiet.body.contains("device_secret")) << "a known installation keeps its secret";

    EXPECT_EQ(t.post("/api/cabinet/app/gift/activate/", {{"install_id", here}}, token).error(), "no_gift");
    EXPECT_EQ(t.post("/api/cabinet/app/invite/claim/", {{"code", "NOPE0000"}}, token).status, 404);
    // The invite page remembers the visit; the app on the same machine finds the code once.
    auto page = t.get("/i/DEMO2024?platform=windows");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(t.get("/api/cabinet/app/invite/match/?platform=linux").body["code"], nullptr);
    EXPECT_EQ(t.get("/api/cabinet/app/invite/match/?platform=windows").body["code"], "DEMO2024");
    EXPECT_EQ(t.get("/api/cabinet/app/invite/match/?platform=windows").body["code"], nullptr);

    // The code is trimmed and matched without regard to case. A repeated claim also answers 200.
    auto claim = t.post("/api/cabinet/app/invite/claim/", {{"code", " demo2024 "}}, token);
    ASSERT_EQ(claim.status, 200) << claim.text;
    EXPECT_EQ(claim.body["gift"], json({{"state", "available"}, {"days", 3}}));
    EXPECT_EQ(t.post("/api/cabinet/app/invite/claim/", {{"code", "DEMO2024"}}, token).status, 200) << "claiming again is harmless";

    // Activation binds the gift to installation "here". It creates an active, app-only
    // subscription with one key.
    auto act = t.post("/api/cabinet/app/gift/activate/", {{"install_id", here}}, token);
    ASSERT_EQ(act.status, 200) << act.text;
    EXPECT_EQ(act.body["gift"]["state"], "activated");
    std::string sid = act.body["gift"]["subscription_id"];
    auto subs = t.get("/api/cabinet/subscriptions/", token).body["items"];
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]["id"], sid);
    EXPECT_EQ(subs[0]["app_only"], true);
    EXPECT_EQ(subs[0]["status"], "active");
    auto key = t.get("/api/cabinet/keys/", token).body["items"][0];
    EXPECT_EQ(key["app_only"], true);
    const std::string kid = key["key_id"];

    EXPECT_EQ(t.get("/api/cabinet/keys/" + kid + "/bundle/?install_id=" + here, token).status, 200);
    // The gifted key gives bundles only to the activating installation. A config export is refused
    // with app_only, and the other device sees the gift as "elsewhere" through both activate and
    // hello.
    auto elsewhere = t.get("/api/cabinet/keys/" + kid + "/bundle/?install_id=" + there, token);
    EXPECT_EQ(elsewhere.status, 403);
    EXPECT_EQ(elsewhere.error(), "gift_other_device");
    EXPECT_EQ(t.get("/api/cabinet/keys/" + kid + "/config/", token).error(), "app_only");
    EXPECT_EQ(t.post("/api/cabinet/app/gift/activate/", {{"install_id", there}}, token).body["gift"]["state"], "elsewhere");
    EXPECT_EQ(t.post("/api/cabinet/app/hello/", {{"install_id", there}, {"reset_secret", true}}, token).body["gift"]["state"],
              "elsewhere");
    // The inviter sees one more friend.
    std::string demo = t.passwordLogin("demo@vostrel.test", "demo-password");
    EXPECT_EQ(t.get("/api/cabinet/referrals/", demo).body["referrals"]["referrals_count"], 3);
}
