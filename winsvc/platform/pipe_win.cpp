// The engine's control channel on Windows: the tunnel's named pipe, overlapped I/O with a deadline.
#ifdef _WIN32

#include "pipe.h"
#include "win_util.h"

namespace vr::pipe {

std::string path(const std::string& tunnel) {
    // The tunnel name is appended as given.
    return "\\\\.\\pipe\\ProtectedPrefix\\Administrators\\AmneziaWG\\" + tunnel;
}

namespace {
HANDLE asHandle(intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

// No deadline gives INFINITE. A passed deadline gives 0, so the wait only checks the event once.
DWORD millisLeft(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) return INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : DWORD(left);
}

// One overlapped read or write, cancelled when the deadline passes first.
Result<size_t> transfer(HANDLE h, bool write, void* buf, DWORD n, std::chrono::steady_clock::time_point deadline) {
    OVERLAPPED ov{};
    // A manual-reset event that stays signalled once the I/O completes, so checking it later still
    // sees the completion.
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return win::lastError();
    BOOL ok = write ? WriteFile(h, buf, n, nullptr, &ov) : ReadFile(h, buf, n, nullptr, &ov);
    DWORD done = 0;
    // A read failing at once on a pipe whose other end closed maps to 0 bytes, the same
    // end-of-stream that recv gives on Linux.
    if (!ok && GetLastError() != ERROR_IO_PENDING) {
        DWORD e = GetLastError();
        CloseHandle(ov.hEvent);
        if (!write && e == ERROR_BROKEN_PIPE) return size_t(0);
        return fail(win::message(e));
    }
    // On timeout the I/O is cancelled and then awaited with bWait TRUE. ov and buf must stay valid
    // until the system is done with them, so the event is closed only after that.
    if (WaitForSingleObject(ov.hEvent, millisLeft(deadline)) != WAIT_OBJECT_0) {
        CancelIoEx(h, &ov);
        GetOverlappedResult(h, &ov, &done, TRUE);
        CloseHandle(ov.hEvent);
        return fail(write ? "write: i/o timeout" : "read: i/o timeout");
    }
    // The error code is read before CloseHandle, which could overwrite it.
    BOOL got = GetOverlappedResult(h, &ov, &done, FALSE);
    DWORD e = GetLastError();
    CloseHandle(ov.hEvent);
    if (!got) {
        if (!write && e == ERROR_BROKEN_PIPE) return size_t(0);
        return fail(win::message(e));
    }
    return size_t(done);
}
}  // namespace

Channel::~Channel() {
    if (fd_ != -1) CloseHandle(asHandle(fd_));
}

// The source is left holding -1, so only one object closes the handle.
Channel::Channel(Channel&& o) noexcept : fd_(o.fd_), deadline_(o.deadline_) { o.fd_ = -1; }

// The self-check keeps the handle from being closed before being kept.
Channel& Channel::operator=(Channel&& o) noexcept {
    if (this != &o) {
        if (fd_ != -1) CloseHandle(asHandle(fd_));
        fd_ = o.fd_;
        deadline_ = o.deadline_;
        o.fd_ = -1;
    }
    return *this;
}

Result<Channel> Channel::open(const std::string& tunnel, std::chrono::milliseconds timeout) {
    std::wstring name = win::wide(path(tunnel));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Opened with FILE_FLAG_OVERLAPPED, which transfer's overlapped calls require, and with no
        // sharing.
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE) return Channel(reinterpret_cast<intptr_t>(h));
        // Only a busy pipe is retried: WaitNamedPipeW waits for a free instance for the time left,
        // then the open is tried again. Any other error, such as no such pipe, fails at once.
        if (GetLastError() != ERROR_PIPE_BUSY) return win::lastError();
        DWORD left = millisLeft(deadline);
        if (left == 0 || !WaitNamedPipeW(name.c_str(), left)) return win::lastError();
    }
}

void Channel::setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

vr::Status Channel::writeAll(std::string_view data) {
    if (fd_ == -1) return fail("write: channel closed");
    while (!data.empty()) {
        // Loops because one write may transfer less than asked; each pass gets the same deadline.
        auto n = transfer(asHandle(fd_), true, const_cast<char*>(data.data()), DWORD(data.size()), deadline_);
        if (!n) return fail(n.error());
        data.remove_prefix(*n);
    }
    return {};
}

Result<size_t> Channel::read(char* buf, size_t n) {
    if (fd_ == -1) return fail("read: channel closed");
    // One transfer, so fewer than n bytes may come back; 0 means the writer closed its end.
    return transfer(asHandle(fd_), false, buf, DWORD(n), deadline_);
}

}  // namespace vr::pipe

#endif
