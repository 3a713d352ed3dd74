// VPN side of the backend: the test VPN server's settings, one client peer per key and installation.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "store.h"
#include "util.h"

namespace devb {

struct VpnSettings {
    std::string serverPublicKey;
    json endpoints = json::array();
    json dns = json::array();
    json allowedIps = json::array();
    std::uint32_t netBase = 0;  // host order
    int netPrefix = 24;
    int mtu = 1420;
    int keepalive = 25;
    json awg;  // AmneziaWG parameters for keys on "awg"; null: the defaults
    std::vector<std::string> peerHook;
};

class Vpn {
public:
    explicit Vpn(std::string file) : file_(std::move(file)) {}

    // Current settings: the --vpn file (read again when it changed) or the built-in default,
    // whose server key lives in the state (lock held).
    VpnSettings settings(Store& store);

    // The peer of a key and installation, made and given an address on first use (lock held).
    // Answers a copy; "hook_needed" tells whether the peer hook must run for the current server.
    json peer(Store& store, const VpnSettings& s, const std::string& keyId, const std::string& installId);
    // Runs the peer hook (without the lock); true on exit status 0.
    static bool runHook(const std::vector<std::string>& hook, const std::string& publicKey,
                        const std::string& address);
    // Marks a peer as known to the current server (lock held).
    void provisioned(Store& store, const std::string& keyId, const std::string& installId,
                     const std::string& serverKey);

    // Serialises peer hook runs.
    std::mutex hookMu;

private:
    std::string file_;
    std::int64_t loadedMtime_ = -1;
    VpnSettings cached_;
};

// Parses "10.66.0.0/24"; false when it is not an IPv4 network.
bool parseNet(const std::string& text, std::uint32_t& base, int& prefix);
std::string ipText(std::uint32_t hostOrder);

}  // namespace devb
