// The engine's control channel on Linux: the UNIX socket wireguard-go serves its UAPI on.
#ifndef _WIN32

#include "pipe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "../fileio.h"
#include "../paths.h"

namespace vr::pipe {

// An empty VRSVC_WG_RUN_DIR counts as unset.
std::string path(const std::string& tunnel) {
    const char* dir = std::getenv("VRSVC_WG_RUN_DIR");
    return joinPath((dir && *dir) ? dir : "/var/run/wireguard", tunnel + ".sock");
}

Channel::~Channel() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left holding -1, so only one of the two objects ever closes the descriptor.
Channel::Channel(Channel&& o) noexcept : fd_(o.fd_), deadline_(o.deadline_) { o.fd_ = -1; }

// The self-check matters: without it, closing fd_ first would close the very descriptor about to
// be kept.
Channel& Channel::operator=(Channel&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        deadline_ = o.deadline_;
        o.fd_ = -1;
    }
    return *this;
}

Result<Channel> Channel::open(const std::string& tunnel, std::chrono::milliseconds timeout) {
    std::string p = path(tunnel);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >=: a path exactly sizeof sun_path long
    // is refused.
    if (p.size() >= sizeof addr.sun_path) return fail("dial unix " + p + ": path too long");
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A fresh socket is made on each attempt, since a socket's state after a failed connect is
    // unspecified. Retries come every 10 ms and only for EAGAIN, until the timeout.
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fs::sysError("dial unix", p, errno);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return Channel(fd);
        int e = errno;
        ::close(fd);
        // A busy listener answers EAGAIN; everything else (no such socket) fails at once.
        if (e != EAGAIN || std::chrono::steady_clock::now() >= deadline) return fs::sysError("dial unix", p, e);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Channel::setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

namespace {
// Waits until fd is ready for the event or the deadline passes.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // -1 makes poll wait without limit when no deadline is set. The time left is recomputed
        // after each EINTR, so interruptions never stretch the deadline: a deadline 250 ms away
        // gives poll 250.
        int ms = -1;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            ms = int(left);
        }
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, ms);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return true;  // let the read or write report the failure
    }
}
}  // namespace

vr::Status Channel::writeAll(std::string_view data) {
    if (fd_ < 0) return fail("write: channel closed");
    while (!data.empty()) {
        if (!waitReady(fd_, POLLOUT, deadline_)) return fail("write: i/o timeout");
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process. MSG_DONTWAIT keeps send from blocking past the deadline, since all
        // waiting is done in waitReady. A partial send loops on the rest.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(std::string("write: ") + std::strerror(errno));
        }
        data.remove_prefix(size_t(n));
    }
    return {};
}

// Returns whatever one recv delivers, possibly fewer than n bytes. EAGAIN after a spurious wakeup
// goes back to waiting.
Result<size_t> Channel::read(char* buf, size_t n) {
    if (fd_ < 0) return fail("read: channel closed");
    for (;;) {
        if (!waitReady(fd_, POLLIN, deadline_)) return fail("read: i/o timeout");
        ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
        if (got >= 0) return size_t(got);
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(std::string("read: ") + std::strerror(errno));
    }
}

}  // namespace vr::pipe

#endif
