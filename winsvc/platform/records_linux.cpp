// Storage of the Linux service manager's records.
#ifndef _WIN32

#include "records_linux.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <unistd.h>

#include "../fileio.h"
#include "../paths.h"

namespace vr::scm::records {

std::string root() {
    const char* r = std::getenv("VRSVC_SCM_ROOT");
    // An empty VRSVC_SCM_ROOT counts as unset.
    return (r && *r) ? r : "/run/vrsvc-scm";
}

namespace {
// Service names may hold characters such as '$'; folder names keep only plain ones.
std::string encode(const std::string& name) {
    // Every other byte becomes '%' and two uppercase hex digits: "a$b" gives "a%24b". '%' itself
    // is encoded, so two different names never share a folder; buf holds "%XX" plus its NUL.
    std::string out;
    for (unsigned char c : name) {
        if (isalnum(c) || c == '.' || c == '_' || c == '-') {
            out += char(c);
        } else {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}
}  // namespace

std::string dir(const std::string& name) { return joinPath(root(), encode(name)); }
std::string logPath(const std::string& name) { return joinPath(root(), encode(name) + ".log"); }

// Any failure leaves ok() false and the reason in error(). The lock lasts until the destructor
// closes the descriptor. flock locks belong to each open, so two Lock objects exclude each other
// even in one process.
Lock::Lock() {
    auto made = fs::makeDirs(root(), 0755);
    if (!made) { err_ = made.error(); return; }
    std::string p = joinPath(root(), ".lock");
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) { err_ = fs::sysError("open", p, errno).text; return; }
    // flock blocks until the lock is free and is retried after a signal interrupts it.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            err_ = fs::sysError("lock", p, errno).text;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_);
}

// A missing or unparsable status file reads as no status. Missing fields take defaults: state 1
// (Stopped), both exits 0, pid 0, an empty instance.
std::optional<Stored> readStatus(const std::string& name) {
    auto text = fs::readAll(joinPath(dir(name), "status"));
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    Stored s;
    s.status.state = static_cast<State>(j.value("state", 1u));
    s.status.win32Exit = j.value("win32", 0u);
    s.status.specificExit = j.value("specific", 0u);
    s.pid = j.value("pid", 0);
    s.instance = j.value("instance", std::string());
    return s;
}

// The whole status is written as one JSON object with mode 0644; the field names must match those
// readStatus reads.
vr::Status writeStatus(const std::string& name, const Stored& s) {
    nlohmann::json j = {{"state", static_cast<uint32_t>(s.status.state)},
                        {"win32", s.status.win32Exit},
                        {"specific", s.status.specificExit},
                        {"pid", s.pid},
                        {"instance", s.instance}};
    return fs::writeWhole(joinPath(dir(name), "status"), j.dump(), 0644);
}

// Only the presence of the file "deleted" in the service's folder counts; its content is never
// read.
bool markedForDeletion(const std::string& name) { return fs::exists(joinPath(dir(name), "deleted")); }

}  // namespace vr::scm::records

#endif
