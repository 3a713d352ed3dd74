// The self-update loop and its steps.
#include "update.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bringup.h"
#include "fileio.h"
#include "http.h"
#include "paths.h"
#include "platform/acl.h"
#include "platform/process.h"
#include "reports.h"
#include "text.h"

namespace vr {

const char* releasePlatform() {
#ifdef _WIN32
    // This name selects the key under "releases" in the backend document, and also appears in the
    // "no … release" error.
    return "windows";
#else
    return "linux";
#endif
}

Result<std::string> fileSha256(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of programs started later, such as the installer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fs::sysError("open", path, errno);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    char buf[65536];
    // The file is hashed in 64 KiB reads, so memory use does not grow with its size. A read cut
    // short by a signal is retried.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            EVP_MD_CTX_free(ctx);
            ::close(fd);
            return fs::sysError("read", path, e);
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buf, size_t(n));
    }
    ::close(fd);
    unsigned char md[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    // The digest is compared as lowercase hex, in the same form as the release's sha256 field.
    return text::lowerHex(md, len);
}

Result<release> newestWindows(const Deps& d) {
    auto res = http::request("GET", d.backendUrl + "/api/cabinet/app/config/", "", "", d.t.updateConfigTimeout);
    if (!res) return fail(res.error());
    // Parsing without exceptions marks bad JSON as discarded, so only type errors while reading
    // are caught below.
    auto j = nlohmann::json::parse(res->body, nullptr, false);
    if (j.is_discarded()) return fail("invalid character in the configuration document");
    std::string none = std::string("no ") + releasePlatform() + " release";
    try {
        // The release is found at releases.<platform>.latest. Any missing or mistyped step gives
        // the same "no … release" error.
        if (!j.is_object() || !j.contains("releases") || !j["releases"].is_object()) return fail(none);
        const auto& rel = j["releases"];
        if (!rel.contains(releasePlatform()) || !rel[releasePlatform()].is_object()) return fail(none);
        const auto& p = rel[releasePlatform()];
        if (!p.contains("latest") || !p["latest"].is_object()) return fail(none);
        const auto& l = p["latest"];
        release r;
        if (l.contains("version") && l["version"].is_string()) r.version = l["version"];
        // A missing build stays 0, which the update loop never takes as newer than a running
        // build.
        if (l.contains("build") && l["build"].is_number_integer()) r.build = l["build"];
        if (l.contains("url") && l["url"].is_string()) r.url = l["url"];
        if (l.contains("sha256") && l["sha256"].is_string()) r.sha256 = l["sha256"];
        // A release counts only with a URL and a sha256 of exactly 64 characters. Version is not
        // required.
        if (r.url.empty() || r.sha256.size() != 64) return fail(none);
        return r;
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

Result<std::string> fetchVerified(const Deps& d, const release& r) {
    // The file name carries the build number, so a finished download of the same build is found
    // again after a restart.
    std::string target = joinPath(dataDir(), "update-" + std::to_string(r.build) + ".exe");
    // A file already on disk with the expected digest is used without downloading again.
    if (auto have = fileSha256(target); have && *have == r.sha256) return target;

    std::string part = target + ".part";
    int fd = -1;
    int openErr = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string writeErr;
    auto got = http::download(
        r.url, d.t.updateDownloadTimeout,
        [&](int status) {
            // A non-200 response stops the download before anything is written. The status is
            // reported after the call returns.
            if (status != 200) return false;
            // Only the service may write the download: it is started with the service's rights.
            ::unlink(part.c_str());
            // The unlink clears any leftover partial file. O_EXCL then refuses a file that
            // reappears before the open, so the download always goes into a file created here with
            // mode 0600.
            fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) openErr = errno;
            return fd >= 0;
        },
        [&](const char* data, size_t n) {
            // The digest is taken from the bytes as they arrive, so the whole file is never read
            // back before it is checked.
            EVP_DigestUpdate(ctx, data, n);
            // write may store only part of a chunk or be cut short by a signal, so the loop
            // resumes until the chunk is complete.
            while (n > 0) {
                ssize_t w = ::write(fd, data, n);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    writeErr = fs::sysError("write", part, errno).text;
                    return false;
                }
                data += w;
                n -= size_t(w);
            }
            return true;
        });
    unsigned char md[32];
    unsigned len = 0;
    // The context is finalized and freed on every path, including failed downloads.
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
    // A write error is reported in place of the transfer error that it caused, because the body
    // callback stops the transfer.
    if (!got) return fail(writeErr.empty() ? got.error() : writeErr);
    if (*got != 200) return fail("download: " + text::statusLine(*got));
    if (openErr) return fs::sysError("open", part, openErr);
    if (!writeErr.empty()) return fail(writeErr);
    // The partial file is named as the real installer only after the digests match. On a mismatch
    // it is deleted.
    if (text::lowerHex(md, len) != r.sha256) {
        fs::remove(part);
        return fail("sha256 mismatch");
    }
    if (auto moved = fs::rename(part, target); !moved) return fail(moved.error());
    restrictToAdmins(target);
    // Linux starts the installer itself as a program: it needs the owner's execute bit, and
    // still nobody else may read or write it.
    ::chmod(target.c_str(), 0700);
    return target;
}

bool quietMoment(const Deps& d) {
    // With no tunnel running, an update disturbs nothing, so any moment will do.
    if (!tunnelRunning(d)) return true;
    std::time_t tt = std::chrono::system_clock::to_time_t(d.now());
    std::tm tm{};
    localtime_r(&tt, &tm);
    // Otherwise only from 03:00 to 04:59 local time.
    return tm.tm_hour == 3 || tm.tm_hour == 4;
}

void install(manager& m, const std::string& installer) {
    const Deps& d = m.deps();
    // The "1" marker is written before the installer starts, because the installer may stop the
    // service. It is removed when the start fails.
    if (m.snapshot().wantOn) fs::writeWhole(resumePath(), "1", 0600);
    // The digest was checked on this very file, which only the service can write.
    auto started = process::startDetached(installer, {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/norelaunch=1"});
    if (!started) {
        logReport(d, "update-install", started.error());
        fs::remove(resumePath());
        return;
    }
    // find_last_of returns npos when there is no separator, and npos + 1 wraps to 0, so the whole
    // path is logged.
    logReport(d, "update-install", "started " + installer.substr(installer.find_last_of("/\\") + 1));
}

void selfUpdate(manager& m, const OneShot& quit) {
    const Deps& d = m.deps();
    // Build number 0 turns self-update off completely.
    if (d.buildNumber == 0) return;
    // waitFor returns true once quit fires, ending the loop at any wait.
    if (quit.waitFor(d.t.updatePause)) return;
    struct Pending {
        std::string path;
        std::string sha256;
    };
    std::optional<Pending> pending;
    std::optional<std::chrono::steady_clock::time_point> lastCheck;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        // The first check runs right after the opening pause. Later checks run at most once per
        // updateCheck, while the loop wakes every updateWake to test for a quiet moment.
        if (!lastCheck || now - *lastCheck >= d.t.updateCheck) {
            lastCheck = now;
            auto r = newestWindows(d);
            // Each check fetches again. A file already on disk with the right digest is returned
            // without a download, so an unchanged release keeps the same pending file.
            if (r && r->build > d.buildNumber) {
                auto path = fetchVerified(d, *r);
                if (path) pending = Pending{*path, r->sha256};
                else logReport(d, "update-download", path.error());
            }
        }
        if (pending && quietMoment(d)) {
            // The installer runs with the service's rights and may have waited for hours: its
            // digest is checked once more on the very file that is about to be started.
            auto have = fileSha256(pending->path);
            // Only a matching digest leaves the loop, so install is reached only with a verified
            // pending path.
            if (have && *have == pending->sha256) break;
            logReport(d, "update-install", have ? "sha256 mismatch" : have.error());
            // A failed check deletes the file and clears pending, so the next check downloads it
            // again.
            fs::remove(pending->path);
            pending.reset();
        }
        if (quit.waitFor(d.t.updateWake)) return;
    }
    install(m, pending->path);
}

}  // namespace vr
