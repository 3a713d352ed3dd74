// Connect-time benchmark: vrsvc's /connect with one working endpoint against a raw script doing the
// same work by hand, alternated in the same run; then two dead endpoints and one live one.
//
// usage: bench_connect [ROUNDS]   (root; run it from a release build)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "netkit.h"

namespace {

using netkit::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Takes the vector by value so that sorting leaves the caller's samples in round order. For an
// even count it averages the two middle values: {3,1,4,2} sorts to {1,2,3,4}, giving (2+3)/2 =
// 2.5. Both callers pass at least one sample, because rounds and failRounds are clamped to at
// least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Uses the steady clock, so a change to the wall clock during a round cannot skew a timing.
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The tunnel counts as gone only when the link and every wireguard-go process in the client
// namespace have disappeared, polled for up to 20 seconds. The next measurement must start from
// that clean state.
bool waitDown(const netkit::Lab& lab) {
    return netkit::waitFor([&] { return !lab.tunnelLinkExists() && lab.clientProcesses("wireguard-go").empty(); }, 20s);
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_connect: needs root (network namespaces)\n");
        return 2;
    }
    // atoi returns 0 for text that is not a number, and max lifts that to one round. Without an
    // argument the run has 9 rounds.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // The pid in the name keeps the namespaces of two runs on the same host apart.
    netkit::Lab lab("vrbench" + std::to_string(::getpid()));
    if (!lab.up() || !lab.installService()) {
        std::fprintf(stderr, "bench_connect: %s\n", lab.error().c_str());
        return 1;
    }
    const Json& srv = lab.server();
    std::string host = srv["endpoints"][0]["host"];
    int port = srv["endpoints"][0]["port"];
    // dataFile points into <tmp>/data/Vostrel, so "../" puts the key in <tmp>/data, which is
    // removed along with the lab's temporary folder.
    std::string keyFile = lab.dataFile("../bench-client.key");
    {
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // limits the key to its owner.
        std::ofstream(keyFile) << std::string(srv["client"]["private_key"]) << "\n";
        ::chmod(keyFile.c_str(), 0600);
    }
    Json live = {{"kind", "ip"}, {"host", host}, {"port", port}};

    std::vector<double> service, raw;
    for (int i = 0; i < rounds; ++i) {
        // Each round sends a fresh bundle whose only endpoint is the live one.
        Json req = {{"bundle", lab.bundle(Json::array({live}))}, {"try_ms", 12000}};
        // The timing covers the whole /connect request, until the service answers.
        auto t0 = Clock::now();
        auto r = lab.api("/connect", req.dump());
        double ms = msSince(t0);
        if (r.status != 200) {
            std::fprintf(stderr, "bench_connect: /connect answered %d %s\n", r.status, r.body.c_str());
            return 1;
        }
        service.push_back(ms);
        // Disconnecting before the raw script runs means both measurements start with no tunnel
        // up.
        lab.api("/disconnect");
        if (!waitDown(lab)) {
            std::fprintf(stderr, "bench_connect: the tunnel did not go away\n");
            return 1;
        }

        std::string address = srv["client"]["address"];
        // Runs inside the client namespace with the key file, server public key, host:port, client
        // address and first DNS server. Its output must be only its own elapsed milliseconds,
        // because stod parses it below and throws on anything else.
        auto out = netkit::run({"ip", "netns", "exec", lab.clientNs(), RAW_CONNECT_PATH, "rawwg", keyFile,
                                std::string(srv["server_public_key"]), host + ":" + std::to_string(port), address,
                                std::string(srv["dns"][0])});
        if (out.code != 0) {
            std::fprintf(stderr, "bench_connect: raw script failed: %s\n", out.out.c_str());
            return 1;
        }
        raw.push_back(std::stod(out.out));
        std::printf("round %d: vrsvc %.1f ms, raw %.1f ms\n", i + 1, service.back(), raw.back());
        std::fflush(stdout);
    }
    // The ratio divides the service's median by the script's: 300 ms against 200 ms prints 1.50.
    double ms = median(service), mr = median(raw);
    std::printf("one live endpoint: vrsvc median %.1f ms, raw script median %.1f ms, ratio %.2f (target <= 2.0)\n", ms, mr, ms / mr);

    std::vector<double> failover;
    // A third of the rounds, at least one; the default of 9 gives 3.
    int failRounds = std::max(1, rounds / 3);
    for (int i = 0; i < failRounds; ++i) {
        // Nothing listens on port+1 or port+2, and the live endpoint comes last. The measured time
        // therefore includes the service giving up on both dead endpoints first.
        Json eps = Json::array({Json{{"kind", "ip"}, {"host", host}, {"port", port + 1}},
                                Json{{"kind", "backup"}, {"host", host}, {"port", port + 2}}, live});
        Json req = {{"bundle", lab.bundle(eps)}, {"try_ms", 2500}};
        auto t0 = Clock::now();
        auto r = lab.api("/connect", req.dump());
        double t = msSince(t0);
        if (r.status != 200) {
            std::fprintf(stderr, "bench_connect: /connect answered %d %s\n", r.status, r.body.c_str());
            return 1;
        }
        failover.push_back(t);
        std::printf("failover round %d: %.1f ms (%s)\n", i + 1, t, r.json.dump().c_str());
        std::fflush(stdout);
        lab.api("/disconnect");
        waitDown(lab);
    }
    std::printf("two dead endpoints + one live, try_ms 2500: median %.1f ms\n", median(failover));
    return 0;
}
