// A stand-in tunnel engine for tests of the service: no network changes at all. It serves the
// control socket's "get" with growing counters and, for endpoints that should "work", answers DNS
// on the configuration's first DNS server so that the reachability probe succeeds.
//
// Steered by the JSON file named in VRSVC_TEST_ENGINE:
//   {"endpoints": {"127.0.0.1:51820": "run" | "dead" | "fail" | "hang"}}
// run: Running, DNS answered; dead: Running, DNS silent; fail: stops with an error; hang: never
// reaches Running. Unlisted endpoints run. Each up and down is appended to "<that file>.log".
#ifndef _WIN32

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "../fileio.h"
#include "../paths.h"
#include "engine.h"
#include "pipe.h"

namespace vr::engine {
namespace {

// The two settings the test engine takes from the tunnel configuration text; each stays empty when
// the configuration has no such line.
struct TestConf {
    std::string endpoint;
    std::string dns;
};

TestConf readConf(const std::string& text) {
    TestConf c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Endpoint = ", 0) == 0) c.endpoint = line.substr(11);
        if (line.rfind("DNS = ", 0) == 0) {
            c.dns = line.substr(6);
            auto comma = c.dns.find(',');
            if (comma != std::string::npos) c.dns.resize(comma);
        }
    }
    return c;
}

// Any failure to find a mode falls back to "run": no steering variable, an unreadable file, JSON
// that does not parse (parsing with exceptions off yields a discarded value), no "endpoints"
// object, or no string entry for this endpoint. The file is read anew on every call, so a test can
// change it between starts. The string is returned as written, unchecked against the four modes.
std::string modeFor(const std::string& endpoint, const char* steer) {
    if (!steer || !*steer) return "run";
    auto text = fs::readAll(steer);
    if (!text) return "run";
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object() || !j.contains("endpoints") || !j["endpoints"].is_object()) return "run";
    auto& eps = j["endpoints"];
    if (eps.contains(endpoint) && eps[endpoint].is_string()) return eps[endpoint].get<std::string>();
    return "run";
}

// Opens, appends one line and closes on each call, so every line is on disk before the engine goes
// on. Without a steering variable nothing is logged.
void note(const char* steer, const std::string& line) {
    if (!steer || !*steer) return;
    std::ofstream(std::string(steer) + ".log", std::ios::app) << line << "\n";
}

// The family is picked from the text alone: any colon means IPv6. Returns -1 when the text is not
// a literal address of that family, or when the socket cannot be made or bound to port 53.
int bindDns(const std::string& server) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = server.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(53);
        if (inet_pton(AF_INET, server.c_str(), &a->sin_addr) != 1) return -1;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(53);
        if (inet_pton(AF_INET6, server.c_str(), &a->sin6_addr) != 1) return -1;
        len = sizeof *a;
    }
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Any file left at the path is unlinked first, because bind fails on an existing file. The socket
// then listens with a backlog of 16, and its file is restricted to the owner with mode 0600.
int listenControl(const std::string& path) {
    auto dir = path.substr(0, path.rfind('/'));
    fs::makeDirs(dir, 0755);
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0600);
    return fd;
}

// Answers one "get=1" exchange; counters grow with every exchange.
void serveControl(int client, uint64_t& rx, uint64_t& tx) {
    std::string req;
    char buf[512];
    // Reading stops at the blank line that ends a request, at 4096 bytes, after 2 s without data,
    // or when the peer closes, whichever comes first. The request is then judged on whatever has
    // arrived.
    while (req.find("\n\n") == std::string::npos && req.size() < 4096) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, size_t(n));
    }
    std::string answer;
    // Only a request that begins with "get=1\n" is answered with state; anything else, a partial
    // read included, gets errno=22. The counters belong to runTest and last across connections:
    // after two gets rx_bytes=3000 and tx_bytes=1400.
    if (req.rfind("get=1\n", 0) == 0) {
        rx += 1500;
        tx += 700;
        answer = "private_key=0000000000000000000000000000000000000000000000000000000000000000\nlisten_port=0\n"
                 "public_key=1111111111111111111111111111111111111111111111111111111111111111\n"
                 "rx_bytes=" + std::to_string(rx) + "\ntx_bytes=" + std::to_string(tx) + "\nerrno=0\n\n";
    } else {
        answer = "errno=22\n\n";
    }
    ssize_t ignored = ::write(client, answer.data(), answer.size());
    (void)ignored;
}

// The reply is the query echoed back with two header bytes changed, so it keeps the query's ID and
// question. A datagram shorter than the 12-byte DNS header gets no answer.
void serveDns(int fd) {
    unsigned char buf[512];
    sockaddr_storage from{};
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 12) return;
    buf[2] |= 0x80;  // a response
    buf[3] = 0x83;   // recursion available, name does not exist: still proves the round trip
    ::sendto(fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
}

}  // namespace

Outcome runTest(const std::string& confPath, OneShot& stop, const std::function<void()>& onRunning) {
    const char* steer = std::getenv("VRSVC_TEST_ENGINE");
    auto text = fs::readAll(confPath);
    if (!text) return {kBadConfig, text.error()};
    TestConf conf = readConf(*text);
    std::string mode = modeFor(conf.endpoint, steer);
    // "fail" returns before any socket exists, so onRunning is never called and the caller sees a
    // configure error.
    if (mode == "fail") {
        note(steer, "fail " + conf.endpoint);
        return {kConfigure, "test engine: endpoint " + conf.endpoint + " refused"};
    }
    // "hang" only blocks until stop fires, then reports success without ever calling onRunning or
    // opening a socket.
    if (mode == "hang") {
        note(steer, "hang " + conf.endpoint);
        stop.wait();
        return {};
    }

    // The tunnel name is the file name minus its last five characters: "/x/wg0.conf" gives "wg0".
    // With no '/', rfind yields npos and npos + 1 is 0, so the whole path is used; names of five
    // characters or fewer are kept whole.
    std::string base = confPath.substr(confPath.rfind('/') + 1);
    std::string tunnel = base.size() > 5 ? base.substr(0, base.size() - 5) : base;
    std::string ctlPath = pipe::path(tunnel);
    int ctl = listenControl(ctlPath);
    if (ctl < 0) return {kEngineStart, "test engine: cannot listen on " + ctlPath + ": " + std::strerror(errno)};
    int dns = -1;
    // Only "run" answers DNS. "dead", and any other mode string, still serve the control socket
    // but leave DNS silent; with no DNS line, even "run" answers none.
    if (mode == "run" && !conf.dns.empty()) {
        dns = bindDns(conf.dns);
        if (dns < 0) {
            ::close(ctl);
            ::unlink(ctlPath.c_str());
            return {kNetwork, "test engine: cannot answer DNS on " + conf.dns + ": " + std::strerror(errno)};
        }
    }
    // onRunning comes only after both sockets are in place, so a probe made right after it finds
    // them ready.
    note(steer, "up " + conf.endpoint + " " + mode);
    onRunning();

    uint64_t rx = 0, tx = 0;
    // stop is checked only between polls, so the 50 ms timeout bounds how long the engine keeps
    // running after stop fires. When dns is -1, only the first pollfd is passed.
    while (!stop.fired()) {
        pollfd p[2] = {{ctl, POLLIN, 0}, {dns, POLLIN, 0}};
        int rc = ::poll(p, dns >= 0 ? 2 : 1, 50);
        if (rc <= 0) continue;
        // Each client is served and closed before the next poll, so control clients are handled
        // one at a time.
        if (p[0].revents & POLLIN) {
            int client = ::accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                serveControl(client, rx, tx);
                ::close(client);
            }
        }
        if (dns >= 0 && (p[1].revents & POLLIN)) serveDns(dns);
    }
    ::close(ctl);
    ::unlink(ctlPath.c_str());
    if (dns >= 0) ::close(dns);
    // "down" is logged only after the sockets are closed and the control file removed, so a test
    // that sees it finds the socket gone.
    note(steer, "down " + conf.endpoint);
    return {};
}

}  // namespace vr::engine

#endif
