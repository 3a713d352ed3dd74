// The connection bundle and the connection request (`lastTunnel`): strict decoding from the
// control API's JSON and the encoding stored in "last.json".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace vr {

struct Endpoint {
    std::string kind;
    std::string host;
    int64_t port = 0;
};

struct Bundle {
    struct Interface {
        std::string privateKey;
        std::string address;
        int64_t mtu = 0;
        std::optional<std::vector<std::string>> dns;
        std::optional<nlohmann::json> awg;  // an object, members by name
    } iface;
    struct Peer {
        std::string publicKey;
        std::string presharedKey;
        std::optional<std::vector<std::string>> allowedIps;
        int64_t keepalive = 0;
    } peer;
    std::optional<std::vector<Endpoint>> endpoints;

    const std::vector<std::string>& dnsList() const;
    const std::vector<Endpoint>& endpointList() const;
};

struct lastTunnel {
    Bundle bundle;
    int64_t tryMs = 0;
    std::optional<std::map<std::string, std::string>> report;
};

// Decodes a connection request. Fails on invalid JSON, a member of the wrong type, a fractional
// number where an integer belongs, and a line break in any text the configuration takes.
Result<lastTunnel> decodeRequest(const std::string& body);

// The request as "last.json" holds it: members in a fixed order, absent lists and objects as null.
std::string encodeRequest(const lastTunnel& req);

// host:port, with an IPv6 host in brackets.
std::string endpointAddress(const Endpoint& e);

}  // namespace vr
