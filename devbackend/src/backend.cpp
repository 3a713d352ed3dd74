// Server core: one catch-all handler that records, applies queued faults, routes and logs each request.
#include "backend.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <httplib.h>

#include "tls.h"

namespace devb {

// Serialises the JSON answer as the body. The status defaults to 200.
void Call::reply(const json& answer, int status) {
    res.status = status;
    res.set_content(answer.dump(), "application/json; charset=utf-8");
}

void Call::text(const std::string& body, const std::string& contentType, int status) {
    res.status = status;
    res.set_content(body, contentType);
}

// httplib returns an empty string for a missing parameter or header, so callers see "" rather than
// an error.
std::string Call::param(const std::string& name) const { return req.get_param_value(name); }
std::string Call::header(const std::string& name) const { return req.get_header_value(name); }
std::string Call::remoteAddr() const { return req.remote_addr; }

std::string needText(const Call& c, const char* member) {
    if (!c.body.contains(member) || !c.body[member].is_string())
        throw Fail(400, "invalid_value", std::string("Поле ") + member + " должно быть строкой.");
    return c.body[member].get<std::string>();
}

bool needBool(const Call& c, const char* member) {
    if (!c.body.contains(member) || !c.body[member].is_boolean())
        throw Fail(400, "invalid_value", std::string("Поле ") + member + " должно быть true или false.");
    return c.body[member].get<bool>();
}

// Members start in declaration order: opt is already filled when store, altcha and vpn read from
// it. dispatch takes the first matching route, so the order of these add* calls decides between
// overlapping patterns. Dev routes exist only with opt.dev.
Backend::Backend(Options options, std::string seedText)
    : opt(std::move(options)),
      store(std::move(seedText), opt.stateFile),
      altcha(opt.altchaMax),
      vpn(opt.vpnFile) {
    addAuthRoutes(*this);
    addAppRoutes(*this);
    addKeyRoutes(*this);
    addBillingRoutes(*this);
    addInboxRoutes(*this);
    if (opt.dev) addDevRoutes(*this);
}

Backend::~Backend() { stop(); }

// A static mutex keeps lines from worker threads from interleaving. Each line is flushed at once,
// so printed codes show up immediately.
void Backend::say(const std::string& line) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lk(mu);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The pattern is compiled once here. dispatch uses regex_match, so it has to match the whole path.
void Backend::route(const std::string& method, const std::string& pattern, Handler handler) {
    routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

void Backend::noteAttempt(const std::string& key) { tmp.attempts[key].push_back(store.now()); }

// Drops timestamps at or before now - window. For example, with window 600 at now 1000, entries up
// to 400 go and those in (400, 1000] are counted. An unknown key gets an empty queue, and keys are
// never removed from the map.
int Backend::recentAttempts(const std::string& key, std::int64_t window) {
    auto now = store.now();
    auto& q = tmp.attempts[key];
    while (!q.empty() && q.front() <= now - window) q.pop_front();
    return static_cast<int>(q.size());
}

// Counts this attempt first, then checks. With limit 5, the sixth attempt inside the window
// returns true.
bool Backend::limited(const std::string& key, int limit, std::int64_t window) {
    noteAttempt(key);
    return recentAttempts(key, window) > limit;
}

void Backend::recordReport(json report) {
    std::lock_guard<std::mutex> lk(devMu);
    reports.push_back(std::move(report));
}

int Backend::start() {
    if (opt.https) {
        // The CA file is kept so that clients can be pointed at it to trust the generated server
        // certificate.
        auto files = makeTlsFiles(opt.tlsDir);
        caFile_ = files.caCert;
        server_ = std::make_unique<httplib::SSLServer>(files.serverCert.c_str(), files.serverKey.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) throw std::runtime_error("cannot set up the server");
    // Long fault delays hold a worker each; keep enough of them for the other requests.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_keep_alive_timeout(5);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    // One catch-all pattern for GET, POST, PUT and DELETE sends every request to dispatch, which
    // does all routing. Other methods never reach dispatch.
    for (const char* pattern : {"/.*"}) {
        server_->Get(pattern, handler);
        server_->Post(pattern, handler);
        server_->Put(pattern, handler);
        server_->Delete(pattern, handler);
    }
    int port = opt.port;
    // Port 0 lets the system pick a free port, which is returned.
    if (port == 0) {
        port = server_->bind_to_any_port(opt.host);
        if (port < 0) throw std::runtime_error("cannot listen on " + opt.host);
    } else if (!server_->bind_to_port(opt.host, port)) {
        throw std::runtime_error("cannot listen on " + opt.host + ":" + std::to_string(port));
    }
    // An IPv6 literal host is bracketed in the URL.
    std::string host = opt.host.find(':') != std::string::npos ? "[" + opt.host + "]" : opt.host;
    {
        // selfUrl is written under the store lock because handlers read it under that lock.
        // prepareDownloads expects the lock held.
        auto lk = store.lock();
        store.selfUrl = std::string(opt.https ? "https" : "http") + "://" + host + ":" + std::to_string(port);
        prepareDownloads();
    }
    // Listening runs on a background thread. start returns once the socket is bound, so baseUrl is
    // already valid.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return port;
}

void Backend::stop() {
    // stopping_ is set first so that a fault delay in progress ends within one 20 ms slice.
    stopping_ = true;
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Finds the accepted socket of a request by its addresses and shuts it down, so that the client
// sees the connection end without an answer.
static void dropConnection(const httplib::Request& req) {
    // Walks this process's open descriptors under /proc. Descriptors 0–2 are skipped, and anything
    // that is not a connected socket fails getpeername and is skipped.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (auto* e = readdir(dir)) {
        int fd = std::atoi(e->d_name);
        if (fd <= 2) continue;
        sockaddr_storage peer{}, local{};
        socklen_t pl = sizeof peer, ll = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        char addr[INET6_ADDRSTRLEN] = {};
        int peerPort = -1, localPort = -1;
        if (peer.ss_family == AF_INET) {
            auto* p = reinterpret_cast<sockaddr_in*>(&peer);
            inet_ntop(AF_INET, &p->sin_addr, addr, sizeof addr);
            peerPort = ntohs(p->sin_port);
            localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        } else if (peer.ss_family == AF_INET6) {
            auto* p = reinterpret_cast<sockaddr_in6*>(&peer);
            inet_ntop(AF_INET6, &p->sin6_addr, addr, sizeof addr);
            peerPort = ntohs(p->sin6_port);
            localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        } else {
            continue;
        }
        // The socket is matched by peer port, local port and peer address all together.
        if (peerPort == req.remote_port && localPort == req.local_port && req.remote_addr == addr) {
            linger l{1, 0};  // reset rather than an orderly close
            // A zero-second linger makes the close a reset. Shutting down both directions makes
            // the worker's later write of the response fail.
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

// Takes the first queued fault whose path is a prefix of the request path and whose method is
// empty or equal. Its count is decremented and it is removed at zero. It is copied so the lock is
// released before any sleep.
bool Backend::applyFault(const httplib::Request& req, httplib::Response& res) {
    Fault f;
    {
        std::lock_guard<std::mutex> lk(devMu);
        auto it = std::find_if(faults.begin(), faults.end(), [&](const Fault& x) {
            return req.path.compare(0, x.path.size(), x.path) == 0 && (x.method.empty() || x.method == req.method);
        });
        if (it == faults.end()) return false;
        f = *it;
        if (--it->count <= 0) faults.erase(it);
    }
    // Sleeps in slices of at most 20 ms so that stop can cut the delay short. For example, delayMs
    // 50 sleeps 20, 20, then 10.
    for (int waited = 0; waited < f.delayMs && !stopping_; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, f.delayMs - waited)));
    // For a dropped connection, the 500 status only reaches the log line and the request record,
    // since the client sees a reset.
    if (f.drop) {
        dropConnection(req);
        res.status = 500;
        return true;
    }
    // Status 0 means the fault only delays, and the request is then handled normally.
    if (f.status == 0) return false;
    res.status = f.status;
    res.set_content(f.body, f.contentType);
    return true;
}

void Backend::dispatch(const httplib::Request& req, httplib::Response& res) {
    auto started = std::chrono::steady_clock::now();
    // Paths under /__dev/ are never faulted and never recorded.
    bool devPath = req.path.rfind("/__dev/", 0) == 0;
    bool faulted = !devPath && applyFault(req, res);
    if (!faulted) {
        Call c{req, res, {}};
        try {
            if (!req.body.empty()) {
                c.body = json::parse(req.body, nullptr, false);
                // A body that is not JSON is refused with 400, except under /pay/. There the
                // payment page's form posts are accepted and read as {}.
                if (c.body.is_discarded() && req.path.rfind("/pay/", 0) != 0)
                    throw Fail(400, "bad_request", "Тело запроса — не JSON.");
                if (c.body.is_discarded()) c.body = json::object();
            }
            const Route* found = nullptr;
            bool pathKnown = false;
            std::smatch sm;
            // The first route matching both path and method wins. A path that matches only under
            // other methods gives 405 rather than 404.
            for (const auto& r : routes_) {
                if (!std::regex_match(req.path, sm, r.pattern)) continue;
                pathKnown = true;
                if (r.method != req.method) continue;
                found = &r;
                // The regex groups become c.m in order, so c.m[0] is the first group.
                for (std::size_t i = 1; i < sm.size(); ++i) c.m.push_back(sm[i].str());
                break;
            }
            if (!found) {
                if (pathKnown) throw Fail(405, "method_not_allowed");
                throw Fail(404, "not_found", "Нет такого адреса.");
            }
            found->handler(c);
        } catch (const Fail& f) {
            json e = {{"error", f.code}};
            if (!f.message.empty()) e["message"] = f.message;
            c.reply(e, f.status);
        } catch (const std::exception& ex) {
            say(std::string("devbackend: handler failed: ") + ex.what());
            c.reply({{"error", "internal"}, {"message", "Внутренняя ошибка."}}, 500);
        }
        // The store is saved after every handled request, including failed ones. Changes marked
        // dirty before a throw are kept.
        auto lk = store.lock();
        store.saveIfDirty();
    }
    // In dev mode every request, faulted ones included, is recorded with its final status. Only
    // the newest 5000 are kept.
    if (!devPath && opt.dev) {
        json headers = json::object();
        for (const auto& [k, v] : req.headers) headers[k] = v;
        json query = json::object();
        for (const auto& [k, v] : req.params) query[k] = v;
        // The body is parsed again from the raw text, so a non-JSON body under /pay/ is recorded
        // as null instead of {}.
        json parsed = json::parse(req.body, nullptr, false);
        std::lock_guard<std::mutex> lk(devMu);
        requests.push_back({{"time", store.now()},
                            {"method", req.method},
                            {"path", req.path},
                            {"query", query},
                            {"headers", headers},
                            {"body", req.body},
                            {"json", parsed.is_discarded() ? json(nullptr) : parsed},
                            {"status", res.status}});
        if (requests.size() > 5000) requests.pop_front();
    }
    if (!opt.quiet) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        say("devbackend: " + req.method + " " + req.path + " " + std::to_string(res.status) + " " +
            std::to_string(ms.count()) + "ms" + (faulted ? " (fault)" : ""));
    }
}

}  // namespace devb
