// Benchmark of the control API: requests per second and latency of /state and /stats on loopback,
// and the idle memory of the control service. Runs the real vrsvc (installed with the test engine
// into temporary folders, inside a network namespace of its own); needs root.
//
//   api_bench [seconds per route] [client threads]
#include <httplib.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads the whole file; a missing file gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the service binary with one argument and waits for it. A failed exec exits 127, and a child
// ended by a signal reads as -1.
int runVrsvc(const char* arg) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(VRSVC_BINARY, VRSVC_BINARY, arg, nullptr);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A "Name:   123 kB" field of a /proc file.
long procKb(const std::string& file, const std::string& field) {
    // Returns -1 when the field is absent. atol skips the spaces after the colon and stops at "
    // kB", so "VmRSS:   123 kB" gives 123.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

std::string memory(int pid) {
    std::string p = "/proc/" + std::to_string(pid);
    return std::to_string(procKb(p + "/status", "VmRSS")) + " kB RSS (" + std::to_string(procKb(p + "/status", "RssAnon")) +
           " kB private anonymous, " + std::to_string(procKb(p + "/smaps_rollup", "Pss")) + " kB proportional)";
}

// Reads "pid" from the service's status JSON under the given root. Unreadable or malformed JSON
// gives 0.
int managerPid(const std::string& scmRoot) {
    auto j = nlohmann::json::parse(slurp(scmRoot + "/VostrelManager/status"), nullptr, false);
    return j.is_object() ? j.value("pid", 0) : 0;
}

struct Figures {
    double rps;
    double p50us, p99us, maxus;
    long errors;
};

// Each thread has its own keep-alive client and its own latency vector, so the timing loop shares
// only the stop flag and the error counter. A failed request or any status other than 200 counts
// as an error, and its latency is still recorded.
Figures hammer(const std::string& path, const std::string& token, int seconds, int threads) {
    std::atomic<bool> stop{false};
    std::atomic<long> errors{0};
    std::vector<std::vector<double>> lat(threads);
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; ++i) {
        ts.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", 47820);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            httplib::Headers h{{"X-VR-Token", token}};
            while (!stop) {
                auto t0 = std::chrono::steady_clock::now();
                auto r = c.Get(path, h);
                auto t1 = std::chrono::steady_clock::now();
                if (!r || r->status != 200) ++errors;
                lat[i].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : ts) t.join();
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // The percentile is the sorted sample at index p × n, clamped to the last one. For example,
    // with 1000 samples p99 is the sample at index 990.
    auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
    // Requests per second is every recorded request over the run length in seconds.
    return {all.size() / double(seconds), pct(0.50), pct(0.99), all.empty() ? 0 : all.back(), errors.load()};
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    // A network namespace of its own gives the service a private loopback and port. Its lo starts
    // down, so it is brought up with the two ioctls that follow.
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "api_bench: needs root (it runs the service in a network namespace of its own)\n");
        return 1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ioctl(fd, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags |= IFF_UP;
    ioctl(fd, SIOCSIFFLAGS, &ifr);
    close(fd);

    char tmpl[] = "/tmp/vrsvc-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // These variables point the service's data, its service-manager root and the engine run folder
    // into the temporary folder, and select the test engine.
    setenv("ProgramData", (dir + "/pd").c_str(), 1);
    setenv("VRSVC_SCM_ROOT", (dir + "/scm").c_str(), 1);
    setenv("VRSVC_WG_RUN_DIR", (dir + "/wg").c_str(), 1);
    setenv("VRSVC_ENGINE", "test", 1);

    if (runVrsvc("install") != 0) {
        std::fprintf(stderr, "api_bench: install failed\n");
        return 1;
    }
    std::string token;
    // The token file appears some time after install. It is polled every 10 ms, 500 times, for
    // about 5 s.
    for (int i = 0; i < 500 && token.empty(); ++i) {
        token = slurp(dir + "/pd/Vostrel/token");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    httplib::Client c("127.0.0.1", 47820);
    // Waits up to about 5 s until /state answers 200, which means the API is serving.
    for (int i = 0; i < 500; ++i) {
        if (auto r = c.Get("/state", {{"X-VR-Token", token}}); r && r->status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Pauses one more second after the API is up before the idle memory is read.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int pid = managerPid(dir + "/scm");
    std::string idle = memory(pid);

    auto conn = c.Post("/connect", {{"X-VR-Token", token}},
                       R"({"bundle": {"interface": {"dns": ["127.0.0.1"]}, "endpoints": [{"kind": "ip", "host": "127.0.0.1", "port": 51820}]}, "try_ms": 2000})",
                       "application/json");
    if (!conn || conn->status != 200) {
        std::fprintf(stderr, "api_bench: connect failed\n");
        runVrsvc("uninstall");
        return 1;
    }
    std::string connected = memory(pid);

    std::printf("control API on 127.0.0.1:47820, %d client threads with keep-alive, %d s per route\n", threads, seconds);
    for (const char* path : {"/state", "/stats"}) {
        auto f = hammer(path, token, seconds, threads);
        std::printf("%-7s %9.0f requests/s   p50 %7.1f us   p99 %7.1f us   max %8.1f us   errors %ld\n", path, f.rps, f.p50us,
                    f.p99us, f.maxus, f.errors);
    }
    std::printf("manager memory idle:       %s\n", idle.c_str());
    std::printf("manager memory connected:  %s\n", connected.c_str());
    std::printf("manager memory after load: %s\n", memory(pid).c_str());
    // Uninstall runs before the folder is removed, since the service's files live inside it.
    runVrsvc("uninstall");
    std::string rm = dir;
    std::filesystem::remove_all(rm);
    return 0;
}
