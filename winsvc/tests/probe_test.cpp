// The DNS probe's datagram and its attempts against a scripted responder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "probe.h"

namespace {

// Tests the byte layout of vr::dnsQuery, and vr::answers, which sends DNS queries to a server and
// reports whether a matching reply came before a deadline. Responder is a loopback UDP server
// whose thread answers each query as a script says: it echoes the query back as a reply, cuts it
// short, spoils its identifier or stays silent, and it counts every query. fast() shortens the
// probe's timings so the attempts fit well within a second.
TEST(DnsQuery, Layout) {
    auto q = vr::dnsQuery("api.vostrel.com");
    // After the two identifier bytes come flags 0x0100 (recursion desired), one question and no
    // answer, authority or additional records. Then the name follows as length-prefixed labels
    // ending in a zero byte, then type 1 and class 1, an A record in class IN.
    std::vector<uint8_t> tail = {0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'a', 'p', 'i', 7, 'v', 'o', 's', 't', 'r', 'e', 'l',
                                 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};
    ASSERT_EQ(q.size(), 2 + tail.size());
    EXPECT_EQ(std::vector<uint8_t>(q.begin() + 2, q.end()), tail);
    // The identifier is random: a handful of queries do not all share one.
    bool differs = false;
    // Up to eight more queries are made. The check passes as soon as one identifier differs from
    // the first, so it fails only if all nine match.
    for (int i = 0; i < 8 && !differs; ++i) {
        auto other = vr::dnsQuery("a");
        differs = other[0] != q[0] || other[1] != q[1];
    }
    EXPECT_TRUE(differs);
}

// A UDP responder on loopback whose reply to each query is chosen by the test.
class Responder {
public:
    enum Reply { Good, Short, WrongId, Silent };
    Responder(const char* addr, int family, std::vector<Reply> script) : script_(std::move(script)) {
        fd_ = ::socket(family, SOCK_DGRAM, 0);
        // The port is left at zero, so bind picks a free one and getsockname reads it back into
        // port.
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, addr, &a->sin_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, addr, &a->sin6_addr);
            len = sizeof *a;
        }
        ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        // A 50 ms receive timeout wakes recvfrom regularly, so the loop sees quit_ and the
        // destructor's join returns.
        timeval tv{0, 50000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { loop(); });
    }
    ~Responder() {
        quit_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port = 0;
    std::atomic<int> queries{0};

private:
    void loop() {
        while (!quit_) {
            uint8_t buf[512];
            sockaddr_storage from{};
            socklen_t fl = sizeof from;
            ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            // Timeouts and errors give n <= 0 and are not counted as queries.
            if (n <= 0) continue;
            int i = queries++;
            // Past the end of the script the last reply repeats.
            Reply r = i < int(script_.size()) ? script_[i] : script_.back();
            if (r == Silent) continue;
            // Setting the top bit of byte 2 marks the echoed datagram as a response. A Short reply
            // then sends only 11 bytes, less than a 12-byte DNS header.
            buf[2] |= 0x80;
            // Flipping the first identifier byte stops the reply from matching the query.
            if (r == WrongId) buf[0] ^= 0xFF;
            ::sendto(fd_, buf, r == Short ? 11 : size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    }
    int fd_;
    std::vector<Reply> script_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// 100 ms to open and to read, 20 ms between attempts, and the port aimed at the responder.
vr::ProbeTimings fast(uint16_t port) {
    vr::ProbeTimings t;
    t.open = std::chrono::milliseconds(100);
    t.read = std::chrono::milliseconds(100);
    t.pause = std::chrono::milliseconds(20);
    t.port = port;
    return t;
}

TEST(Answers, ShortOrForeignRepliesAreIgnoredUntilAGoodOne) {
    Responder r("127.0.0.1", AF_INET, {Responder::Short, Responder::WrongId, Responder::Good});
    EXPECT_TRUE(vr::answers("127.0.0.1", std::chrono::seconds(5), "api.vostrel.com", fast(r.port)));
    // Three queries: each unusable reply was followed by a fresh query until the good one came.
    EXPECT_EQ(r.queries.load(), 3);
}

TEST(Answers, SilenceUntilTheDeadline) {
    Responder r("127.0.0.1", AF_INET, {Responder::Silent});
    // 100 ms reads and 20 ms pauses in 500 ms: attempts at about 0, 120, 240, 360, 480.
    EXPECT_FALSE(vr::answers("127.0.0.1", std::chrono::milliseconds(500), "api.vostrel.com", fast(r.port)));
    // The range allows for timing jitter around the five expected attempts.
    EXPECT_GE(r.queries.load(), 4);
    EXPECT_LE(r.queries.load(), 6);
}

TEST(Answers, IPv6Server) {
    Responder r("::1", AF_INET6, {Responder::Good});
    EXPECT_TRUE(vr::answers("::1", std::chrono::seconds(2), "api.vostrel.com", fast(r.port)));
}

TEST(Answers, NobodyListening) {
    // Port 9 on loopback has no responder bound here; the probe must give up and return false.
    EXPECT_FALSE(vr::answers("127.0.0.1", std::chrono::milliseconds(200), "a", fast(9)));
}

}  // namespace
