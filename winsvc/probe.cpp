// DNS reachability probe over UDP.
#include "probe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vr {

// Builds a 12-byte header followed by one question; for "a.bc" the question is 1 'a' 2 'b' 'c' 0,
// then 0 1 0 1.
std::vector<uint8_t> dnsQuery(const std::string& host) {
    std::vector<uint8_t> q(12, 0);
    unsigned char id[2] = {0, 0};
    // A reply is later matched on exactly these two random identifier bytes.
    RAND_bytes(id, 2);
    q[0] = id[0];
    q[1] = id[1];
    q[2] = 0x01;  // recursion desired
    // Byte 5 is the low byte of the question count; the other counts stay zero.
    q[5] = 1;     // one question
    size_t start = 0;
    // Each dot-separated part becomes a length byte followed by its characters.
    for (;;) {
        size_t dot = host.find('.', start);
        std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        q.push_back(static_cast<uint8_t>(part.size()));
        q.insert(q.end(), part.begin(), part.end());
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // The zero-length label ends the name.
    q.push_back(0);
    q.insert(q.end(), {0, 1, 0, 1});  // type A, class IN
    return q;
}

namespace {

using Clock = std::chrono::steady_clock;

// One attempt: open, send, read one datagram; true when it carries the query's identifier.
bool attempt(const std::string& server, const std::vector<uint8_t>& query, const ProbeTimings& t) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    // Opening a UDP "connection" only resolves the address; a numeric server needs no lookup.
    if (getaddrinfo(server.c_str(), std::to_string(t.port).c_str(), &hints, &res) != 0 || !res) return false;
    int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        freeaddrinfo(res);
        return false;
    }
    bool ok = ::connect(fd, res->ai_addr, res->ai_addrlen) == 0;
    freeaddrinfo(res);
    if (!ok) {
        ::close(fd);
        return false;
    }
    // The read deadline starts before the send, so the send's own time counts against it.
    auto deadline = Clock::now() + t.read;
    if (::send(fd, query.data(), query.size(), 0) != ssize_t(query.size())) {
        ::close(fd);
        return false;
    }
    uint8_t buf[512];
    for (;;) {
        // Remaining time is recomputed on every pass, so a poll interrupted by a signal does not
        // restart the full wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, int(left));
        if (rc < 0 && errno == EINTR) continue;
        // Zero means the wait ran out; a negative result other than EINTR is a failure.
        if (rc <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        // Only the first datagram decides: fewer than 12 bytes or another identifier is a failure,
        // not a reason to keep waiting.
        return n >= 12 && buf[0] == query[0] && buf[1] == query[1];
    }
    ::close(fd);
    return false;
}

}  // namespace

bool answers(const std::string& server, std::chrono::milliseconds limit, const std::string& host, const ProbeTimings& t) {
    auto deadline = Clock::now() + limit;
    auto query = dnsQuery(host);
    // The same query, with the same identifier, is resent on each attempt. The limit is checked
    // only before an attempt, so the whole call can overrun it by one read wait and one pause.
    while (Clock::now() < deadline) {
        if (attempt(server, query, t)) return true;
        std::this_thread::sleep_for(t.pause);
    }
    return false;
}

}  // namespace vr
