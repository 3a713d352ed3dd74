// POSIX file operations behind the service's whole-file writes.
#include "fileio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"

namespace vr::fs {

Error sysError(const std::string& op, const std::string& path, int err) {
    return fail(op + " " + path + ": " + std::strerror(err));
}

// The path is created one "/" at a time: for "/a/b" the loop tries "/a", then "/a/b", skipping the
// empty prefix before the leading slash. EEXIST is ignored at every level, so the final stat
// checks that the full path really is a directory.
Status makeDirs(const std::string& path, unsigned mode) {
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        pos = next + 1;
        if (cur.empty()) continue;
        if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir", cur, errno);
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return sysError("mkdir", path, errno);
    if (!S_ISDIR(st.st_mode)) return sysError("mkdir", path, ENOTDIR);
    return {};
}

Status writeWhole(const std::string& path, const std::string& data, unsigned mode) {
    // A random suffix on each call, together with O_EXCL, keeps concurrent writers to one target
    // from sharing a temporary file. A name collision fails with EEXIST instead of overwriting.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string tmp = path + ".tmp" + std::to_string(rng() % 1000000000);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return sysError("open", tmp, errno);
    // The umask may have narrowed the mode; the file gets exactly what was asked for.
    if (::fchmod(fd, mode) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return sysError("chmod", tmp, e);
    }
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return sysError("write", tmp, e);
        }
        off += size_t(n);
    }
    // fsync runs before the rename so that the renamed file holds the full data. Every failure
    // path unlinks the temporary file, so none is left beside the target.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return sysError("write", tmp, e);
    }
    // rename replaces the target within one filesystem, so a reader sees either the old file or
    // the new one whole.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return sysError("rename", path, e);
    }
    return {};
}

// The file is read in 64 KiB chunks until read returns 0, retrying on EINTR. An empty file gives
// an empty string.
Result<std::string> readAll(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysError("open", path, errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return sysError("read", path, e);
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

Status remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("remove", path, errno);
    return {};
}

// ec is set only on a real failure; a path that does not exist gives no error.
Status removeAll(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return fail("remove " + path + ": " + ec.message());
    return {};
}

Status rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return sysError("rename", from + " " + to, errno);
    return {};
}

}  // namespace vr::fs
