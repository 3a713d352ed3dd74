// Reader of the tunnel configuration file: an [Interface] section and [Peer] sections of "Key = value" lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../result.h"

namespace vr::wgconf {

// An address or network with its prefix length ("10.66.0.2/32", "::/0").
struct Prefix {
    bool v6 = false;
    std::string addr;   // the address as written
    int bits = 0;

    std::string text() const { return addr + "/" + std::to_string(bits); }
    bool isDefault() const { return bits == 0; }
};

// "host:port" or "[v6 host]:port"; the host may be a name.
struct Endpoint {
    std::string host;
    uint16_t port = 0;
};

struct Peer {
    std::string publicKeyHex;
    std::string presharedKeyHex;    // empty when none
    std::vector<Prefix> allowedIps;
    bool hasEndpoint = false;
    Endpoint endpoint;
    int keepalive = 0;              // seconds; 0 is off
};

struct Config {
    std::string privateKeyHex;
    std::vector<Prefix> addresses;
    int mtu = 0;                    // 0 leaves the engine's default
    std::vector<std::string> dns;
    // AmneziaWG parameters (Jc, Jmin, ..., I5) in file order, the key as the format spells it.
    std::vector<std::pair<std::string, std::string>> awg;
    std::vector<Peer> peers;
};

Result<Config> parse(std::string_view text);
Result<Config> read(const std::string& path);

// A WireGuard key: base64 of 32 bytes -> 64 lower-case hex digits.
Result<std::string> keyHex(std::string_view base64);

// "10.66.0.2/32", "fd00::2/128", or a bare address (full-length prefix).
Result<Prefix> parsePrefix(std::string_view s);
Result<Endpoint> parseEndpoint(std::string_view s);

// The names AmneziaWG parameters go by in the configuration format, in their canonical order.
const std::vector<std::string>& awgKeys();

}  // namespace vr::wgconf
