// The reachability probe: a DNS query through the tunnel proves packets make the round trip.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vr {

struct ProbeTimings {
    std::chrono::milliseconds open{2000};
    std::chrono::milliseconds read{2000};
    std::chrono::milliseconds pause{500};
    uint16_t port = 53;
};

// An A query for the host name with a random identifier and recursion desired.
std::vector<uint8_t> dnsQuery(const std::string& host);

// True when the DNS server answered the query (any reply carrying its identifier) in time.
bool answers(const std::string& server, std::chrono::milliseconds limit, const std::string& host,
             const ProbeTimings& t = {});

}  // namespace vr
