// The engine's control channel: the WireGuard userspace configuration protocol of one tunnel.
// Windows: the named pipe \\.\pipe\ProtectedPrefix\Administrators\AmneziaWG\<tunnel>;
// Linux: the UNIX socket <run dir>/<tunnel>.sock where wireguard-go serves it (run dir
// /var/run/wireguard, or $VRSVC_WG_RUN_DIR).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "../result.h"

namespace vr::pipe {

std::string path(const std::string& tunnel);

class Channel {
public:
    Channel() = default;
    ~Channel();
    Channel(Channel&& o) noexcept;
    Channel& operator=(Channel&& o) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    static Result<Channel> open(const std::string& tunnel, std::chrono::milliseconds timeout);

    // Every later read and write fails once the deadline has passed.
    void setDeadline(std::chrono::steady_clock::time_point deadline);
    vr::Status writeAll(std::string_view data);
    // Up to n bytes; 0 at the end of the stream.
    Result<size_t> read(char* buf, size_t n);

private:
    explicit Channel(intptr_t fd) : fd_(fd) {}
    intptr_t fd_ = -1;  // a descriptor, or a HANDLE on Windows
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace vr::pipe
