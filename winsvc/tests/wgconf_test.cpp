// The tunnel configuration reader: what the service writes is read back whole; anything else is refused by line.
#include <gtest/gtest.h>

#include "platform/wgconf.h"

namespace {

using vr::wgconf::parse;

// kZeroKey is used as the peer's PublicKey in every text that conf builds, so each success case
// has exactly one peer with a key present.
constexpr const char* kZeroKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// kKeyHex is the lowercase hex that keyHex returns for kKey, as KeysAreThirtyTwoBytesOfBase64
// checks, so tests compare decoded keys against it and not against the base64.
constexpr const char* kKey = "YNDx4kGlVT4Y2O0YkjjZRh17GFhvSyrX6bkp7ZWQEmI=";
constexpr const char* kKeyHex = "60d0f1e241a5553e18d8ed189238d9461d7b18586f4b2ad7e9b929ed95901262";

std::string conf(const std::string& iface, const std::string& peer) {
    return std::string("[Interface]\nPrivateKey = ") + kKey + "\n" + iface + "\n[Peer]\nPublicKey = " + kZeroKey + "\n" + peer;
}

TEST(WgConf, ReadsWhatTheServiceRenders) {
    // Holds one line of each kind the service writes, including keys the reader keeps only as
    // name-value pairs (Jc, H1, I1), so a change in either the writer or the reader shows up here.
    std::string text = std::string("[Interface]\n") +
                       "PrivateKey = " + kKey + "\n"
                       "Address = 10.66.0.2/32, fd00::2/128\n"
                       "MTU = 1420\n"
                       "DNS = 10.66.0.1, 2001:db8::53\n"
                       "Jc = 4\n"
                       "H1 = 1234567\n"
                       "I1 = <b 0xf6ab3267fa><c><b 0xf6ab><t><r 10>\n"
                       "\n"
                       "[Peer]\n"
                       "PublicKey = " + kZeroKey + "\n"
                       "PresharedKey = " + kKey + "\n"
                       "AllowedIPs = 0.0.0.0/0, ::/0, 192.168.7.0/24\n"
                       "Endpoint = [2001:db8::1]:443\n"
                       "PersistentKeepalive = 25\n";
    auto c = parse(text);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->privateKeyHex, kKeyHex);
    ASSERT_EQ(c->addresses.size(), 2u);
    // Addresses keep their order and prefix in text(), and v6 is set from the form of the address,
    // not from its position.
    EXPECT_EQ(c->addresses[0].text(), "10.66.0.2/32");
    EXPECT_FALSE(c->addresses[0].v6);
    EXPECT_EQ(c->addresses[1].text(), "fd00::2/128");
    EXPECT_TRUE(c->addresses[1].v6);
    EXPECT_EQ(c->mtu, 1420);
    EXPECT_EQ(c->dns, (std::vector<std::string>{"10.66.0.1", "2001:db8::53"}));
    // Jc, H1 and I1 land in awg as pairs in file order, and only those three, so every other key
    // seen here was taken as a known setting.
    ASSERT_EQ(c->awg.size(), 3u);
    EXPECT_EQ(c->awg[0], (std::pair<std::string, std::string>{"Jc", "4"}));
    EXPECT_EQ(c->awg[1], (std::pair<std::string, std::string>{"H1", "1234567"}));
    // The I1 value is kept verbatim, with blanks and angle brackets, after only the surrounding
    // white space is trimmed.
    EXPECT_EQ(c->awg[2].second, "<b 0xf6ab3267fa><c><b 0xf6ab><t><r 10>");
    ASSERT_EQ(c->peers.size(), 1u);
    const auto& p = c->peers[0];
    EXPECT_EQ(p.publicKeyHex, std::string(64, '0'));
    EXPECT_EQ(p.presharedKeyHex, kKeyHex);
    ASSERT_EQ(p.allowedIps.size(), 3u);
    EXPECT_TRUE(p.allowedIps[0].isDefault());
    EXPECT_TRUE(p.allowedIps[1].isDefault() && p.allowedIps[1].v6);
    EXPECT_EQ(p.allowedIps[2].text(), "192.168.7.0/24");
    ASSERT_TRUE(p.hasEndpoint);
    // The square brackets are removed from the host, and the port is read after the closing
    // bracket.
    EXPECT_EQ(p.endpoint.host, "2001:db8::1");
    EXPECT_EQ(p.endpoint.port, 443);
    EXPECT_EQ(p.keepalive, 25);
}

TEST(WgConf, OptionalLinesAndEndpointForms) {
    struct Case {
        std::string endpoint;
        std::string host;
        uint16_t port;
    } cases[] = {
        {"198.51.100.7:51820", "198.51.100.7", 51820},
        {"[2001:db8::1]:443", "2001:db8::1", 443},
        {"vpn.example.test:1", "vpn.example.test", 1},
    };
    // Each endpoint form (IPv4, bracketed IPv6, host name) goes through the same text, so only the
    // host and the port should differ.
    for (const auto& k : cases) {
        // No DNS line, an empty AllowedIPs, MTU 0, a comment: as render may write them.
        auto c = parse(conf("Address = 10.0.0.2\nMTU = 0\n# note", "AllowedIPs = \nEndpoint = " + k.endpoint + "\n"));
        ASSERT_TRUE(c) << k.endpoint << ": " << c.error();
        EXPECT_TRUE(c->dns.empty());
        EXPECT_EQ(c->mtu, 0);
        EXPECT_EQ(c->addresses.at(0).text(), "10.0.0.2/32");
        EXPECT_TRUE(c->peers.at(0).allowedIps.empty());
        EXPECT_EQ(c->peers[0].endpoint.host, k.host);
        EXPECT_EQ(c->peers[0].endpoint.port, k.port);
    }
}

TEST(WgConf, RefusesWithTheLineAndTheReason) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {conf("Foo = 1", ""), "line 3: unknown key Foo in [Interface]"},
        {conf("", "Endpoint = 10.0.0.1:1\nListenPort = 5\n"), "line 7: unknown key ListenPort in [Peer]"},
        {conf("Address 10.0.0.2/32", ""), "line 3: malformed line (no \"=\")"},
        {conf(" = 5", ""), "line 3: malformed line (no key)"},
        {"PrivateKey = x\n", "line 1: setting outside a section"},
        {"[Interfaces]\n", "line 1: unknown section [Interfaces]"},
        {conf("Address = 10.0.0.300/32", ""), "line 3: Address: invalid address 10.0.0.300/32"},
        {conf("Address = 10.0.0.2/33", ""), "line 3: Address: invalid prefix length in 10.0.0.2/33"},
        {conf("MTU = big", ""), "line 3: MTU: invalid MTU big"},
        {conf("DNS = resolver.test", ""), "line 3: DNS: invalid DNS server resolver.test"},
        {conf("Jc =", ""), "line 3: Jc: empty value"},
        {conf("", "Endpoint = 2001:db8::1:443\n"), "IPv6 host needs brackets"},
        {conf("", "Endpoint = 10.0.0.1\n"), "port missing"},
        {conf("", "Endpoint = 10.0.0.1:70000\n"), "bad port"},
        {conf("", "PersistentKeepalive = -1\n"), "invalid interval -1"},
        {"[Interface]\nPrivateKey = abc\n", "line 2: PrivateKey: invalid key"},
        {"[Interface]\nAddress = 10.0.0.2/32\n[Peer]\nPublicKey = " + std::string(kKey) + "\n", "no PrivateKey in [Interface]"},
        {"[Interface]\nPrivateKey = " + std::string(kKey) + "\n", "no [Peer] section"},
        {"[Interface]\nPrivateKey = " + std::string(kKey) + "\n[Peer]\nAllowedIPs = 0.0.0.0/0\n", "[Peer] 1 has no PublicKey"},
    };
    // Errors are matched by substring, so cases without "line N" fix only the reason and leave the
    // line prefix free.
    for (const auto& k : cases) {
        auto c = parse(k.text);
        // The text itself is printed on failure, because several cases differ only in a single
        // line.
        ASSERT_FALSE(c) << k.text;
        EXPECT_NE(c.error().find(k.error), std::string::npos) << "got: " << c.error() << "\nwant: " << k.error;
    }
}

TEST(WgConf, KeysAreThirtyTwoBytesOfBase64) {
    // A good key turns into 64 lowercase hex characters, that is, 32 bytes.
    auto ok = vr::wgconf::keyHex(kKey);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, kKeyHex);
    // The refused forms are: empty; kKey without its "=" padding; kKey with only the last
    // character before the padding changed; kKey with a "*" in place of one character; and kKey
    // with an extra "=".
    for (const char* bad : {"", "YNDx4kGlVT4Y2O0YkjjZRh17GFhvSyrX6bkp7ZWQEmI", "YNDx4kGlVT4Y2O0YkjjZRh17GFhvSyrX6bkp7ZWQEmJ=",
                            "YNDx4kGlVT4Y2O0YkjjZRh17GFhvSyrX6bkp7ZWQE*I=", "YNDx4kGlVT4Y2O0YkjjZRh17GFhvSyrX6bkp7ZWQEmI=="}) {
        EXPECT_FALSE(vr::wgconf::keyHex(bad)) << bad;
    }
}

}  // namespace
