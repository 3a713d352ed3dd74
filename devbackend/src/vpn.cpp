// VPN settings from the test VPN server's file (or built in), client addresses, and the peer hook.
#include "vpn.h"

#include <arpa/inet.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

// Declared here so posix_spawn in runHook hands the backend's own environment to the hook process.
extern char** environ;

namespace devb {

bool parseNet(const std::string& text, std::uint32_t& base, int& prefix) {
    auto slash = text.find('/');
    if (slash == std::string::npos) return false;
    in_addr a{};
    if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &a) != 1) return false;
    char* end = nullptr;
    long p = std::strtol(text.c_str() + slash + 1, &end, 10);
    if (*end || p < 8 || p > 32) return false;
    prefix = static_cast<int>(p);
    // For prefix 24 this is all ones shifted left by 8, 0xFFFFFF00.
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    base = ntohl(a.s_addr) & mask;
    return true;
}

// The value is turned back to network order for inet_ntop. INET_ADDRSTRLEN holds any dotted quad.
std::string ipText(std::uint32_t hostOrder) {
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Without a file the settings are built in. Only the server key pair is kept in the state, under
// "vpn_default". It is generated on the first call and saved through markDirty, so later calls and
// restarts answer the same public key.
VpnSettings Vpn::settings(Store& store) {
    if (file_.empty()) {
        auto& def = store.doc["vpn_default"];
        if (!def.is_object()) {
            auto kp = x25519Generate();
            def = {{"server_private_key", kp.privateKey}, {"server_public_key", kp.publicKey}};
            store.markDirty();
        }
        VpnSettings s;
        s.serverPublicKey = def["server_public_key"];
        s.endpoints = json::array({{{"kind", "ip"}, {"host", "10.99.0.1"}, {"port", 51820}}});
        s.dns = json::array({"10.66.0.1"});
        s.allowedIps = json::array({"0.0.0.0/0"});
        parseNet("10.66.0.0/24", s.netBase, s.netPrefix);
        return s;
    }
    // A missing file answers 503. Otherwise the modification time, in nanoseconds, decides whether
    // to read it: loadedMtime_ starts at -1, so the first call always reads, and an unchanged time
    // returns the cached settings.
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) throw Fail(503, "vpn_unavailable", "Сервер VPN не настроен.");
    std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (mtime == loadedMtime_) return cached_;
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    // Parsing without exceptions gives a discarded value for broken JSON. That value is not an
    // object, so it ends in the 503 below.
    json v = json::parse(ss.str(), nullptr, false);
    VpnSettings s;
    try {
        if (!v.is_object()) throw std::runtime_error("not a JSON object");
        s.serverPublicKey = v.at("server_public_key").get<std::string>();
        s.endpoints = v.at("endpoints");
        s.dns = v.value("dns", json::array());
        s.allowedIps = v.value("allowed_ips", json::array({"0.0.0.0/0"}));
        if (!parseNet(v.value("client_net", "10.66.0.0/24"), s.netBase, s.netPrefix) || s.netPrefix > 30)
            throw std::runtime_error("bad client_net");
        s.mtu = v.value("mtu", 1420);
        s.keepalive = v.value("keepalive", 25);
        s.awg = v.value("awg", json(nullptr));
        // Each hook entry must be a string. Any other type throws and becomes the 503.
        for (const auto& a : v.value("peer_hook", json::array())) s.peerHook.push_back(a.get<std::string>());
    } catch (const std::exception& e) {
        // A file still being written reads as not ready; the next request reads it again.
        throw Fail(503, "vpn_unavailable", std::string("Настройки VPN не читаются: ") + e.what());
    }
    // The cache and its time change only after the whole file was read successfully. After a
    // failure the old settings stay, and the next call tries the file again.
    cached_ = s;
    loadedMtime_ = mtime;
    return s;
}

// Looks for the peer with this key and installation; if several match, the last one is used. size
// counts the addresses in the client net, 256 for a /24.
json Vpn::peer(Store& store, const VpnSettings& s, const std::string& keyId, const std::string& installId) {
    auto& peers = store.doc["peers"];
    json* found = nullptr;
    for (auto& p : peers)
        if (p["key_id"] == keyId && p["install_id"] == installId) found = &p;
    const std::uint32_t size = std::uint32_t(1) << (32 - s.netPrefix);
    // Addresses are stored as "a.b.c.d/32", so b is the full address. Masking off the host bits
    // and comparing with netBase tells whether it lies in the current net. An empty address does
    // not parse, so it counts as outside.
    auto inNet = [&](const std::string& addr) {
        std::uint32_t b = 0;
        int pr = 0;
        return parseNet(addr, b, pr) && (b & ~(size - 1)) == s.netBase;
    };
    // A new peer gets its own key pair and an empty address. The block below then always assigns
    // an address to it.
    if (!found) {
        auto kp = x25519Generate();
        peers.push_back({{"key_id", keyId},
                         {"install_id", installId},
                         {"private_key", kp.privateKey},
                         {"public_key", kp.publicKey},
                         {"address", ""},
                         {"provisioned_for", ""}});
        found = &peers.back();
        store.markDirty();
    }
    // Runs for a new peer, or when client_net changed and the stored address no longer fits. used
    // collects every stored address, whichever net it came from.
    if (!inNet((*found)["address"].get<std::string>())) {
        std::set<std::uint32_t> used;
        for (const auto& p : peers) {
            std::uint32_t b = 0;
            int pr = 0;
            if (parseNet(p["address"].get<std::string>(), b, pr)) used.insert(b);
        }
        // .0 is the network, .1 the server, the last one broadcast.
        std::uint32_t chosen = 0;
        for (std::uint32_t host = 2; host + 1 < size; ++host)
            if (!used.count(s.netBase + host)) {
                chosen = s.netBase + host;
                break;
            }
        if (!chosen) throw Fail(503, "no_free_address", "Нет свободных адресов для подключения.");
        (*found)["address"] = ipText(chosen) + "/32";
        (*found)["provisioned_for"] = "";
        store.markDirty();
    }
    // A copy is answered so the caller can read it after the lock is released. hook_needed is true
    // while the peer is not marked for this server key: for a new peer, a new address, or a
    // changed server key.
    json copy = *found;
    copy["hook_needed"] = copy["provisioned_for"] != s.serverPublicKey;
    return copy;
}

// Marks every peer that matches the pair. The state is marked dirty even if none matched.
void Vpn::provisioned(Store& store, const std::string& keyId, const std::string& installId,
                      const std::string& serverKey) {
    for (auto& p : store.doc["peers"])
        if (p["key_id"] == keyId && p["install_id"] == installId) p["provisioned_for"] = serverKey;
    store.markDirty();
}

// An empty hook has nothing to run and counts as success. The first entry is used as the program
// path as it is, with no PATH search. The public key and then the address follow the configured
// arguments.
bool Vpn::runHook(const std::vector<std::string>& hook, const std::string& publicKey, const std::string& address) {
    if (hook.empty()) return true;
    // An argument vector, never a shell: the key and the address are passed as they are.
    std::vector<std::string> args = hook;
    args.push_back(publicKey);
    args.push_back(address);
    std::vector<char*> argv;
    // The strings in args must outlive posix_spawn; args lives until the function returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Checks every 10 ms for at most 20 seconds. On timeout the child is killed and reaped, so no
    // zombie is left, and the run counts as failed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Success only on a normal exit with status 0; a child ended by a signal fails.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace devb
