// Command line parsing for devbackend.
#include "options.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <vector>

namespace devb {

const char* kUsage =
    "usage: devbackend [--listen 127.0.0.1:PORT] [--seed FILE] [--state FILE] [--https [--tls-dir DIR]]\n"
    "                  [--dev] [--vpn FILE] [--altcha required|optional] [--altcha-max N]\n"
    "                  [--rotate-every N] [--quiet] [--help]\n"
    "\n"
    "A local stand-in of the Vostrel VPN backend for development, the demo and end-to-end tests.\n"
    "\n"
    "  --listen ADDR:PORT   loopback address to listen on (default 127.0.0.1:8787; port 0 picks one)\n"
    "  --seed FILE          initial state (default: the built-in seed)\n"
    "  --state FILE         keep the state in FILE: loaded at start when it exists, saved after changes\n"
    "  --https              serve HTTPS with a generated CA and server certificate\n"
    "  --tls-dir DIR        where the CA and the certificate go (default: a new temporary folder);\n"
    "                       an existing ca.pem/ca.key there is reused\n"
    "  --dev                enable the development interface under /__dev/\n"
    "  --vpn FILE           VPN settings written by the test VPN server (endpoints, keys, peer hook)\n"
    "  --altcha MODE        'required' (default): sign-in calls without a proof of work are refused;\n"
    "                       'optional': they are accepted, a wrong proof is still refused\n"
    "  --altcha-max N       largest secret number of a challenge (default 100000)\n"
    "  --rotate-every N     rotate a session's token every N authenticated requests (default 0: never)\n"
    "  --quiet              do not log each request\n";

static bool loopback(const std::string& host) {
    if (host == "localhost") return true;
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

// Accepts the text only when strtol consumed all of it and the value lies in [lo, hi]; out is left
// untouched on failure. With the range 0 to 65535, "80" gives 80, "80x" fails on the trailing
// character, and "-1" fails the range; an overflowing text is clamped by strtol and then fails the
// range.
static bool number(const std::string& s, long lo, long hi, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Walks the arguments once, left to right, so a repeated option overwrites the earlier value. An
// option that takes a value consumes the next argument whatever it looks like, so "--seed --dev"
// makes "--dev" the seed file name.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error, bool& helpWanted) {
    Options o;
    helpWanted = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Captures i by reference and advances it past the consumed value, so the loop's ++i lands
        // on the next option rather than on the value.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--help" || a == "-h") {
            helpWanted = true;
            // Returns at once with the options gathered so far, so arguments after --help are
            // neither parsed nor reported as errors.
            return o;
        } else if (a == "--listen") {
            if (!value(v)) return std::nullopt;
            // rfind takes the last colon, so "[::1]:8787" splits into "[::1]" and "8787", and a
            // bare "::1:8787" splits into "::1" and "8787"; port 0 passes the range check.
            auto colon = v.rfind(':');
            if (colon == std::string::npos || !number(v.substr(colon + 1), 0, 65535, n)) {
                error = "--listen wants ADDRESS:PORT";
                return std::nullopt;
            }
            o.host = v.substr(0, colon);
            // Brackets are stripped before the loopback test, so "[::1]" is checked as "::1"; an
            // empty host such as ":8787" fails that test below.
            if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
                o.host = o.host.substr(1, o.host.size() - 2);
            o.port = static_cast<int>(n);
            if (!loopback(o.host)) {
                error = "refusing to listen on " + o.host + ": only loopback addresses are allowed";
                return std::nullopt;
            }
        } else if (a == "--seed") {
            if (!value(o.seedFile)) return std::nullopt;
        } else if (a == "--state") {
            if (!value(o.stateFile)) return std::nullopt;
        } else if (a == "--https") {
            o.https = true;
        } else if (a == "--tls-dir") {
            if (!value(o.tlsDir)) return std::nullopt;
        } else if (a == "--dev") {
            o.dev = true;
        } else if (a == "--vpn") {
            if (!value(o.vpnFile)) return std::nullopt;
        } else if (a == "--altcha") {
            if (!value(v)) return std::nullopt;
            if (v != "required" && v != "optional") {
                error = "--altcha wants required or optional";
                return std::nullopt;
            }
            o.altchaRequired = v == "required";
        } else if (a == "--altcha-max") {
            if (!value(v)) return std::nullopt;
            if (!number(v, 1, 100000000, n)) {
                error = "--altcha-max wants a number from 1 to 100000000";
                return std::nullopt;
            }
            o.altchaMax = n;
        } else if (a == "--rotate-every") {
            if (!value(v)) return std::nullopt;
            if (!number(v, 0, 1000000, n)) {
                error = "--rotate-every wants a number from 0";
                return std::nullopt;
            }
            // The range check above keeps n within int before the cast.
            o.rotateEvery = static_cast<int>(n);
        } else if (a == "--quiet") {
            o.quiet = true;
        } else {
            error = "unknown argument " + a;
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace devb
