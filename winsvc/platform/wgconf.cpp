// Reader of the tunnel configuration file; every line is accounted for, so a typo never passes silently.
#ifndef _WIN32
#include "wgconf.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <charconv>

#include "../fileio.h"

namespace vr::wgconf {

namespace {

// The unsigned char cast keeps isspace defined for bytes above 127.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string_view> splitList(std::string_view v) {
    std::vector<std::string_view> out;
    while (true) {
        size_t comma = v.find(',');
        std::string_view item = trim(v.substr(0, comma));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
    return out;
}

// The whole text must be a number: "25x", "+5" and values that overflow T all fail.
template <typename T>
bool parseInt(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Maps the standard base64 alphabet to 0..63, and any other character to -1.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

enum class Section { None, Interface, Peer };

}  // namespace

// Extra [Interface] keys are matched case-insensitively and stored with the spelling from this
// list.
const std::vector<std::string>& awgKeys() {
    static const std::vector<std::string> keys = {"Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1",
                                                  "H2", "H3", "H4",   "I1", "I2", "I3", "I4", "I5"};
    return keys;
}

// Decodes 43 digits, 258 bits in all. A byte is emitted each time 8 or more bits are pending, so
// there are exactly 32 bytes and 2 bits left over, which must be zero. The result is 64 lowercase
// hex digits.
Result<std::string> keyHex(std::string_view b64) {
    // 32 bytes are 43 base64 digits and one "=": the last digit carries 2 unused bits, which must be 0.
    if (b64.size() != 44 || b64[43] != '=') return fail("invalid key: not 32 bytes of base64");
    unsigned char bytes[33];
    size_t n = 0;
    uint32_t acc = 0;
    int accBits = 0;
    for (size_t i = 0; i < 43; ++i) {
        int v = base64Value(b64[i]);
        if (v < 0) return fail("invalid key: not 32 bytes of base64");
        acc = (acc << 6) | static_cast<uint32_t>(v);
        accBits += 6;
        if (accBits >= 8) {
            accBits -= 8;
            bytes[n++] = static_cast<unsigned char>(acc >> accBits);
            acc &= (1u << accBits) - 1;
        }
    }
    if (n != 32 || acc != 0) return fail("invalid key: not 32 bytes of base64");
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (size_t i = 0; i < 32; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

Result<Prefix> parsePrefix(std::string_view s) {
    Prefix p;
    size_t slash = s.find('/');
    p.addr = std::string(trim(s.substr(0, slash)));
    unsigned char buf[16];
    if (inet_pton(AF_INET, p.addr.c_str(), buf) == 1) {
        p.v6 = false;
    } else if (inet_pton(AF_INET6, p.addr.c_str(), buf) == 1) {
        p.v6 = true;
    } else {
        return fail("invalid address " + std::string(s));
    }
    int max = p.v6 ? 128 : 32;
    p.bits = max;
    if (slash != std::string_view::npos) {
        std::string_view bits = trim(s.substr(slash + 1));
        if (!parseInt(bits, p.bits) || p.bits < 0 || p.bits > max) return fail("invalid prefix length in " + std::string(s));
    }
    return p;
}

// "[fd00::1]:51820" gives host fd00::1 and port 51820; "fd00::1:51820" is refused. The host is not
// resolved or checked further, and port 0 is refused.
Result<Endpoint> parseEndpoint(std::string_view s) {
    Endpoint e;
    std::string_view port;
    if (!s.empty() && s.front() == '[') {
        size_t close = s.find(']');
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
            return fail("invalid endpoint " + std::string(s));
        e.host = std::string(s.substr(1, close - 1));
        port = s.substr(close + 2);
    } else {
        size_t colon = s.rfind(':');
        if (colon == std::string_view::npos) return fail("invalid endpoint " + std::string(s) + ": port missing");
        e.host = std::string(s.substr(0, colon));
        // An unbracketed IPv6 address would make the port ambiguous.
        if (e.host.find(':') != std::string::npos) return fail("invalid endpoint " + std::string(s) + ": IPv6 host needs brackets");
        port = s.substr(colon + 1);
    }
    if (e.host.empty()) return fail("invalid endpoint " + std::string(s) + ": host missing");
    if (!parseInt(port, e.port) || e.port == 0) return fail("invalid endpoint " + std::string(s) + ": bad port");
    return e;
}

// Reads one line at a time, with line numbers in error messages. Each [Peer] header adds a new
// peer that the following keys fill. List keys accumulate over repeated lines, while a repeated
// single-value key keeps its last value.
Result<Config> parse(std::string_view text) {
    Config c;
    Section section = Section::None;
    bool havePrivateKey = false;
    int lineNo = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        // A last line without a newline is still read.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++lineNo;
        std::string at = "line " + std::to_string(lineNo) + ": ";

        std::string_view line = raw;
        // A "#" anywhere starts a comment, even inside a value.
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;

        if (line.front() == '[') {
            if (iequals(line, "[Interface]")) {
                section = Section::Interface;
            } else if (iequals(line, "[Peer]")) {
                section = Section::Peer;
                c.peers.emplace_back();
            } else {
                return fail(at + "unknown section " + std::string(line));
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail(at + "malformed line (no \"=\")");
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        if (key.empty()) return fail(at + "malformed line (no key)");
        std::string where = at + std::string(key) + ": ";

        if (section == Section::None) return fail(at + "setting outside a section");

        if (section == Section::Interface) {
            if (iequals(key, "PrivateKey")) {
                auto k = keyHex(value);
                if (!k) return fail(where + k.error());
                c.privateKeyHex = *k;
                havePrivateKey = true;
            } else if (iequals(key, "Address")) {
                for (auto item : splitList(value)) {
                    auto p = parsePrefix(item);
                    if (!p) return fail(where + p.error());
                    c.addresses.push_back(*p);
                }
            } else if (iequals(key, "MTU")) {
                if (!parseInt(value, c.mtu) || c.mtu < 0 || c.mtu > 65535) return fail(where + "invalid MTU " + std::string(value));
            } else if (iequals(key, "DNS")) {
                for (auto item : splitList(value)) {
                    unsigned char buf[16];
                    std::string s(item);
                    if (inet_pton(AF_INET, s.c_str(), buf) != 1 && inet_pton(AF_INET6, s.c_str(), buf) != 1)
                        return fail(where + "invalid DNS server " + s);
                    c.dns.push_back(s);
                }
            } else {
                auto& names = awgKeys();
                auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return iequals(n, key); });
                if (it == names.end()) return fail(at + "unknown key " + std::string(key) + " in [Interface]");
                // These values are kept as text; only an empty value is refused.
                if (value.empty()) return fail(where + "empty value");
                c.awg.emplace_back(*it, std::string(value));
            }
            continue;
        }

        // Here the section is Peer, and entering it always added a peer, so back() is valid.
        Peer& peer = c.peers.back();
        if (iequals(key, "PublicKey")) {
            auto k = keyHex(value);
            if (!k) return fail(where + k.error());
            peer.publicKeyHex = *k;
        } else if (iequals(key, "PresharedKey")) {
            auto k = keyHex(value);
            if (!k) return fail(where + k.error());
            peer.presharedKeyHex = *k;
        } else if (iequals(key, "AllowedIPs")) {
            for (auto item : splitList(value)) {
                auto p = parsePrefix(item);
                if (!p) return fail(where + p.error());
                peer.allowedIps.push_back(*p);
            }
        } else if (iequals(key, "Endpoint")) {
            auto e = parseEndpoint(value);
            if (!e) return fail(where + e.error());
            peer.endpoint = *e;
            peer.hasEndpoint = true;
        } else if (iequals(key, "PersistentKeepalive")) {
            // "off" means 0, the same as an explicit zero interval.
            if (iequals(value, "off")) {
                peer.keepalive = 0;
            } else if (!parseInt(value, peer.keepalive) || peer.keepalive < 0 || peer.keepalive > 65535) {
                return fail(where + "invalid interval " + std::string(value));
            }
        } else {
            return fail(at + "unknown key " + std::string(key) + " in [Peer]");
        }
    }
    // Whole-file checks run after the last line: a private key, at least one peer, and a public
    // key for each peer, numbered from 1.
    if (!havePrivateKey) return fail("no PrivateKey in [Interface]");
    if (c.peers.empty()) return fail("no [Peer] section");
    for (size_t i = 0; i < c.peers.size(); ++i)
        if (c.peers[i].publicKeyHex.empty()) return fail("[Peer] " + std::to_string(i + 1) + " has no PublicKey");
    return c;
}

Result<Config> read(const std::string& path) {
    auto text = fs::readAll(path);
    if (!text) return fail(text.error());
    auto c = parse(*text);
    // Parse errors are prefixed with the file path.
    if (!c) return fail(path + ": " + c.error());
    return c;
}

}  // namespace vr::wgconf
#endif  // _WIN32
