// HTTP client exchanges on cpp-httplib, bounded by a watchdog that cuts the connection at the limit.
#include "http.h"

#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace vr::http {

namespace {

struct Target {
    std::string origin;  // scheme://host:port
    std::string path;    // with query
};

Result<Target> split(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return fail("unsupported protocol scheme in \"" + url + "\"");
    std::string s = url.substr(0, scheme);
    if (s != "http" && s != "https") return fail("unsupported protocol scheme \"" + s + "\"");
    auto slash = url.find('/', scheme + 3);
    Target t;
    t.origin = slash == std::string::npos ? url : url.substr(0, slash);
    t.path = slash == std::string::npos ? "/" : url.substr(slash);
    if (t.origin.size() <= scheme + 3) return fail("no host in request URL");
    return t;
}

// Cuts the client's connection when the limit passes before the exchange ends.
class Deadline {
public:
    // The watcher thread starts in the constructor and waits up to limit for done_. If the wait
    // runs out, it records expired_ and stops the client, which makes the blocked send or Get
    // return with an error.
    Deadline(httplib::Client& c, std::chrono::milliseconds limit)
        : thread_([this, &c, limit] {
              std::unique_lock lk(mu_);
              if (!cv_.wait_for(lk, limit, [this] { return done_; })) {
                  expired_ = true;
                  c.stop();
              }
          }) {}
    ~Deadline() { finish(); }
    // finish may be called twice: explicitly after the exchange, then by the destructor, which
    // skips the join because the thread is no longer joinable. It must run before expired() is
    // read, so that the flag is final.
    void finish() {
        {
            std::lock_guard lk(mu_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool expired() {
        std::lock_guard lk(mu_);
        return expired_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    bool expired_ = false;
    std::thread thread_;
};

// An expired deadline takes precedence over the library's error text, because cutting the
// connection surfaces only as a generic transport error.
std::string errorText(httplib::Error e, bool expired, const std::string& url) {
    if (expired) return "request to " + url + ": timeout exceeded";
    return "request to " + url + ": " + httplib::to_string(e);
}

// The same limit caps each phase (connect, read, write) on its own, while Deadline caps the whole
// exchange. For example, 2500 ms gives 2 s and 500000 µs.
void configure(httplib::Client& c, std::chrono::milliseconds limit) {
    auto sec = limit.count() / 1000;
    auto usec = (limit.count() % 1000) * 1000;
    c.set_connection_timeout(sec, usec);
    c.set_read_timeout(sec, usec);
    c.set_write_timeout(sec, usec);
    c.enable_server_certificate_verification(true);
    c.set_follow_location(true);
}

}  // namespace

Result<Response> request(const std::string& method, const std::string& url, const std::string& body,
                         const std::string& contentType, std::chrono::milliseconds limit, bool readBody) {
    auto t = split(url);
    if (!t) return fail(t.error());
    httplib::Client c(t->origin);
    configure(c, limit);
    httplib::Request req;
    req.method = method;
    req.path = t->path;
    // A POST always carries the Content-Type header, even with an empty body.
    if (!body.empty() || method == "POST") {
        req.body = body;
        req.set_header("Content-Type", contentType);
    }
    Response out;
    if (!readBody) {
        // The answer's body is not needed: stop at the status line and headers.
        req.response_handler = [&out](const httplib::Response& r) {
            out.status = r.status;
            return false;
        };
    }
    Deadline deadline(c, limit);
    auto res = c.send(req);
    deadline.finish();
    if (!readBody && out.status != 0) return out;
    if (!res) return fail(errorText(res.error(), deadline.expired(), url));
    out.status = res->status;
    out.body = std::move(res->body);
    return out;
}

// When onStatus refuses, the transfer aborts and the status is returned as a success value for the
// caller to judge. A sink that returns false ends as a transport failure instead.
Result<int> download(const std::string& url, std::chrono::milliseconds limit,
                     const std::function<bool(int status)>& onStatus,
                     const std::function<bool(const char* data, size_t n)>& sink) {
    auto t = split(url);
    if (!t) return fail(t.error());
    httplib::Client c(t->origin);
    configure(c, limit);
    int status = 0;
    bool refused = false;
    Deadline deadline(c, limit);
    auto res = c.Get(
        t->path,
        [&](const httplib::Response& r) {
            status = r.status;
            refused = !onStatus(status);
            return !refused;
        },
        [&](const char* data, size_t n) { return sink(data, n); });
    deadline.finish();
    if (refused) return status;
    if (!res) return fail(errorText(res.error(), deadline.expired(), url));
    return status;
}

}  // namespace vr::http
