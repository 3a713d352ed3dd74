// Decoding the connection request, rendering the tunnel configuration, and "last.json"'s form.
#include <gtest/gtest.h>

#include "bringup.h"
#include "bundle.h"

namespace {

// The text covers every member and adds keys the decoder must ignore: top-level "unknown" and awg
// "X". Report values are all text, and "extra" must survive decoding.
const char* kGood = R"({
  "bundle": {
    "interface": {"private_key": "cPriv=", "address": "10.8.0.2/32, fd00::2/128", "mtu": 1280,
                  "dns": ["10.8.0.1", "1.1.1.1"], "awg": {"X": 1, "H1": "1234567890", "Jc": 4}},
    "peer": {"public_key": "sPub=", "preshared_key": "psk=", "allowed_ips": ["0.0.0.0/0", "::/0"], "keepalive": 15},
    "endpoints": [{"kind": "ip", "host": "198.51.100.7", "port": 443},
                  {"kind": "backup", "host": "2001:db8::1", "port": 443}]
  },
  "try_ms": 2500,
  "report": {"url": "https://b/r", "secret": "s", "extra": "kept"},
  "unknown": [1, 2]
})";

TEST(Request, DecodesEveryMember) {
    auto r = vr::decodeRequest(kGood);
    ASSERT_TRUE(r.ok());
    const auto& b = r->bundle;
    EXPECT_EQ(b.iface.privateKey, "cPriv=");
    EXPECT_EQ(b.iface.mtu, 1280);
    EXPECT_EQ(b.dnsList().size(), 2u);
    EXPECT_EQ(b.peer.keepalive, 15);
    ASSERT_EQ(b.endpointList().size(), 2u);
    // endpointAddress brackets IPv6 hosts and leaves IPv4 hosts bare, so the second endpoint
    // becomes "[2001:db8::1]:443".
    EXPECT_EQ(vr::endpointAddress(b.endpointList()[0]), "198.51.100.7:443");
    EXPECT_EQ(vr::endpointAddress(b.endpointList()[1]), "[2001:db8::1]:443");
    EXPECT_EQ(r->tryMs, 2500);
    EXPECT_EQ(r->report->at("extra"), "kept");
}

// The cases cover wrong JSON types, numbers that are not plain integers, an integer beyond int64,
// and CR or LF in any text that render writes into the configuration. A line break there could add
// a line of its own, such as a second DNS entry.
TEST(Request, RefusesWrongShapes) {
    struct Case { const char* why; std::string body; };
    for (const auto& c : std::vector<Case>{
             {"not json", "{"},
             {"empty", ""},
             {"not an object", "[1]"},
             {"null", "null"},
             {"text for try_ms", R"({"try_ms": "100"})"},
             {"fraction for try_ms", R"({"try_ms": 100.5})"},
             {"exponent for try_ms", R"({"try_ms": 1e3})"},
             {"integer too large", R"({"try_ms": 18446744073709551615})"},
             {"number in report", R"({"report": {"url": 5}})"},
             {"report not an object", R"({"report": "x"})"},
             {"bundle not an object", R"({"bundle": []})"},
             {"port as text", R"({"bundle": {"endpoints": [{"host": "h", "port": "443"}]}})"},
             {"mtu fractional", R"({"bundle": {"interface": {"mtu": 1280.0}}})"},
             {"dns not a list", R"({"bundle": {"interface": {"dns": "1.1.1.1"}}})"},
             {"dns entry a number", R"({"bundle": {"interface": {"dns": [1]}}})"},
             {"endpoints an object", R"({"bundle": {"endpoints": {}}})"},
             {"awg a list", R"({"bundle": {"interface": {"awg": []}}})"},
             {"line feed in address", R"({"bundle": {"interface": {"address": "10.0.0.2/32\nDNS = 6.6.6.6"}}})"},
             {"carriage return in private key", R"({"bundle": {"interface": {"private_key": "k\r"}}})"},
             {"line feed in public key", R"({"bundle": {"peer": {"public_key": "p\n"}}})"},
             {"line feed in preshared key", R"({"bundle": {"peer": {"preshared_key": "p\n"}}})"},
             {"line feed in a dns entry", R"({"bundle": {"interface": {"dns": ["1.1.1.1\n"]}}})"},
             {"line feed in allowed ips", R"({"bundle": {"peer": {"allowed_ips": ["0.0.0.0/0\n"]}}})"},
             {"line feed in an awg text", R"({"bundle": {"interface": {"awg": {"I1": "<b 0x\n>"}}}})"},
             {"line feed in a host", R"({"bundle": {"endpoints": [{"host": "h\n", "port": 1}]}})"},
         }) {
        // Each case must fail as a whole; c.why names the case when it does not.
        EXPECT_FALSE(vr::decodeRequest(c.body).ok()) << c.why;
    }
}

// A null member counts as absent, a negative try_ms is accepted, and a line feed in "kind" is
// allowed. The Render tests show kind is never written into the configuration.
TEST(Request, AcceptsAbsentAndNullMembers) {
    for (const char* body : {"{}", R"({"bundle": null, "report": null, "try_ms": null})",
                             R"({"bundle": {"interface": {"dns": null}, "endpoints": null}})",
                             R"({"report": {"url": null}, "try_ms": -5})", R"({"bundle": {"endpoints": [{"kind": "ip\n"}]}})"}) {
        EXPECT_TRUE(vr::decodeRequest(body).ok()) << body;
    }
}

TEST(Render, WritesTheConfigurationByteForByte) {
    auto r = vr::decodeRequest(kGood);
    ASSERT_TRUE(r.ok());
    // The Endpoint line comes from the first argument, not the bundle. DNS and PresharedKey appear
    // because they are non-empty. Of the awg keys, unknown "X" is dropped, and Jc is written
    // before H1 even though the input lists H1 first.
    EXPECT_EQ(vr::render("[2001:db8::1]:443", r->bundle),
              "[Interface]\n"
              "PrivateKey = cPriv=\n"
              "Address = 10.8.0.2/32, fd00::2/128\n"
              "MTU = 1280\n"
              "DNS = 10.8.0.1, 1.1.1.1\n"
              "Jc = 4\n"
              "H1 = 1234567890\n"
              "\n"
              "[Peer]\n"
              "PublicKey = sPub=\n"
              "PresharedKey = psk=\n"
              "AllowedIPs = 0.0.0.0/0, ::/0\n"
              "Endpoint = [2001:db8::1]:443\n"
              "PersistentKeepalive = 15\n");
}

TEST(Render, MinimalBundleDefaults) {
    // The awg values mix a large number, fractions and a boolean to pin down how non-text values
    // are printed.
    auto r = vr::decodeRequest(R"({"bundle": {"interface": {"awg": {"Jmin": 1000000, "S1": 0.25, "I5": true, "S2": 1e-05}}}})");
    ASSERT_TRUE(r.ok());
    // Absent texts render empty and a missing MTU renders 0. A missing keepalive, which encodes as
    // 0, renders as 25. 1000000 prints as "1e+06" and true as "true". The order Jmin, S1, S2, I5
    // differs from the input order Jmin, S1, I5, S2.
    EXPECT_EQ(vr::render("h:1", r->bundle),
              "[Interface]\n"
              "PrivateKey = \n"
              "Address = \n"
              "MTU = 0\n"
              "Jmin = 1e+06\n"
              "S1 = 0.25\n"
              "S2 = 1e-05\n"
              "I5 = true\n"
              "\n"
              "[Peer]\n"
              "PublicKey = \n"
              "AllowedIPs = \n"
              "Endpoint = h:1\n"
              "PersistentKeepalive = 25\n");
}

TEST(LastJson, FixedOrderAndNullsForAbsentListsAndObjects) {
    // The input deliberately scrambles member order: report keys are z before a, and endpoint
    // fields are port, host, kind.
    auto r = vr::decodeRequest(R"({"report": {"z": "1", "a": "2"}, "try_ms": 9000,
        "bundle": {"endpoints": [{"port": 1, "host": "h", "kind": "ip"}], "peer": {"keepalive": 3},
                   "interface": {"awg": {"S1": 1, "H1": "x"}, "mtu": 1420}}})");
    ASSERT_TRUE(r.ok());
    // The encoding uses a fixed member order whatever the input order, writes null for absent
    // lists and objects, sorts awg and report keys (H1 before S1, a before z), and ends with a
    // newline.
    EXPECT_EQ(vr::encodeRequest(*r),
              R"({"bundle":{"interface":{"private_key":"","address":"","mtu":1420,"dns":null,"awg":{"H1":"x","S1":1}},)"
              R"("peer":{"public_key":"","preshared_key":"","allowed_ips":null,"keepalive":3},)"
              R"("endpoints":[{"kind":"ip","host":"h","port":1}]},"try_ms":9000,"report":{"a":"2","z":"1"}})"
              "\n");
    // What was stored reads back as the same request.
    auto again = vr::decodeRequest(vr::encodeRequest(*r));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(vr::encodeRequest(*again), vr::encodeRequest(*r));
    auto bare = vr::decodeRequest("{}");
    // Even an empty request encodes every member, with texts empty, numbers 0, and lists and
    // objects null.
    EXPECT_EQ(vr::encodeRequest(*bare),
              R"({"bundle":{"interface":{"private_key":"","address":"","mtu":0,"dns":null,"awg":null},)"
              R"("peer":{"public_key":"","preshared_key":"","allowed_ips":null,"keepalive":0},"endpoints":null},)"
              R"("try_ms":0,"report":null})"
              "\n");
}

}  // namespace
