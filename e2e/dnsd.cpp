// The test VPN server's DNS responder: answers every A query with one fixed IPv4 address, so a
// client can prove a round trip through the tunnel. Other query types get an empty answer.
//
// usage: vr_dnsd LISTEN_ADDR [PORT [ANSWER_ADDR]]
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

void put16(std::string& out, uint16_t v) {
    out += char(v >> 8);
    out += char(v & 0xff);
}

// Builds the reply to one query; empty when the datagram is not a query we can read.
std::string reply(const unsigned char* q, size_t n, in_addr answer) {
    if (n < 12 || (q[2] & 0x80) || be16(q + 4) != 1) return {};
    size_t pos = 12;
    while (pos < n && q[pos] != 0) {
        if (q[pos] & 0xc0) return {};   // compression never appears in a question we accept
        pos += size_t(q[pos]) + 1;
    }
    if (pos + 5 > n) return {};
    size_t qend = pos + 5;   // zero byte, type, class
    uint16_t qtype = be16(q + pos + 1);
    bool isA = qtype == 1 && be16(q + pos + 3) == 1;

    std::string out(reinterpret_cast<const char*>(q), 2);   // identifier
    put16(out, uint16_t(0x8000 | (be16(q + 2) & 0x0100) | 0x0400 | 0x0080));   // QR, RD copied, AA, RA
    put16(out, 1);
    put16(out, isA ? 1 : 0);
    put16(out, 0);
    put16(out, 0);
    out.append(reinterpret_cast<const char*>(q + 12), qend - 12);
    if (isA) {
        put16(out, 0xc00c);   // the name of the question
        put16(out, 1);
        put16(out, 1);
        put16(out, 0);
        put16(out, 60);       // TTL
        put16(out, 4);
        out.append(reinterpret_cast<const char*>(&answer.s_addr), 4);
    }
    return out;
}

// One line per query, so a test can see that a question arrived and from which address.
void logQuery(const unsigned char* q, size_t n, const sockaddr_storage& from) {
    std::string name;
    for (size_t pos = 12; pos < n && q[pos] != 0 && !(q[pos] & 0xc0) && pos + 1 + q[pos] <= n; pos += size_t(q[pos]) + 1) {
        if (!name.empty()) name += '.';
        for (size_t i = 0; i < q[pos]; ++i) {
            unsigned char c = q[pos + 1 + i];
            name += (c > 32 && c < 127) ? char(c) : '?';
        }
    }
    char addr[INET6_ADDRSTRLEN] = "?";
    if (from.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, addr, sizeof addr);
    std::fprintf(stderr, "vr_dnsd: query %s from %s\n", name.empty() ? "." : name.c_str(), addr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vr_dnsd LISTEN_ADDR [PORT [ANSWER_ADDR]]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(argc > 2 ? std::atoi(argv[2]) : 53));
    in_addr answer{};
    if (inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1 || inet_pton(AF_INET, argc > 3 ? argv[3] : argv[1], &answer) != 1) {
        std::fprintf(stderr, "vr_dnsd: invalid address\n");
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "vr_dnsd: bind %s:%d: %s\n", argv[1], ntohs(addr.sin_port), std::strerror(errno));
        return 1;
    }
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    std::fprintf(stderr, "vr_dnsd: serving %s:%d\n", argv[1], ntohs(addr.sin_port));
    unsigned char buf[512];
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vr_dnsd: recvfrom: %s\n", std::strerror(errno));
            return 1;
        }
        std::string r = reply(buf, size_t(n), answer);
        logQuery(buf, size_t(n), from);
        if (!r.empty()) sendto(fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}
