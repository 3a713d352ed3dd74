// Routes of the control API.
#include "api.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <thread>

#include "bringup.h"
#include "fileio.h"
#include "lasttunnel.h"
#include "paths.h"
#include "reports.h"
#include "text.h"

namespace vr {

namespace {

using nlohmann::json;

// Every body ends in a newline; the status defaults to 200.
void answerJson(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump() + "\n", "application/json");
}

void answerText(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body + "\n", "text/plain; charset=utf-8");
}

// Milliseconds since the Unix epoch, the unit of "since" in /stats.
int64_t unixMillis(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Every connection is served on a thread of its own: a bring-up can hold its request for
// minutes, and it must not keep the other routes waiting.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    // The thread is detached and the queue keeps no list of threads.
    void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
    // Open connections are dropped with the process: a stop does not wait for them.
    void shutdown() override {}
};

}  // namespace

// The token file is read again on every request, so a rewritten token takes effect at once. A
// missing file, or one that is blank after trimming, rejects every request. Only the lengths are
// compared directly; equal lengths then go through CRYPTO_memcmp, whose time does not depend on
// where the bytes differ.
bool tokenAccepted(const std::string& header) {
    auto file = fs::readAll(tokenPath());
    if (!file) return false;
    std::string_view want = text::trim(*file);
    if (want.empty()) return false;
    if (header.size() != want.size()) return false;
    return CRYPTO_memcmp(header.data(), want.data(), want.size()) == 0;
}

void addRoutes(httplib::Server& srv, manager& m) {
    // Wraps a handler in the access check that comes before every route.
    auto guarded = [](auto handler) {
        return [handler](const httplib::Request& req, httplib::Response& res) {
            if (!tokenAccepted(req.get_header_value("X-VR-Token"))) {
                answerText(res, 403, "forbidden");
                return;
            }
            handler(req, res);
        };
    };
    // One handler serves all six methods, so the method does not matter to any route except
    // /settings, which checks for POST.
    auto route = [&srv](const char* path, const httplib::Server::Handler& h) {
        srv.Get(path, h);
        srv.Post(path, h);
        srv.Put(path, h);
        srv.Patch(path, h);
        srv.Delete(path, h);
        srv.Options(path, h);
    };
    const Deps& d = m.deps();

    route("/state", guarded([&m, &d](const httplib::Request&, httplib::Response& res) {
              auto s = m.snapshot();
              std::string state = s.state;
              // The stored state can lag behind reality. For example, after the engine is killed
              // from outside, the stored "on" reads "off" while via stays as it was.
              if (state == "on" && !tunnelRunning(d)) state = "off";
              answerJson(res, {{"state", state}, {"via", s.via}});
          }));

    route("/connect", guarded([&m](const httplib::Request& req, httplib::Response& res) {
              auto decoded = decodeRequest(req.body);
              if (!decoded) {
                  answerText(res, 400, "bad request");
                  return;
              }
              // A missing, zero or negative try_ms means 12000 ms per endpoint. Every bring-up
              // failure, including "already connecting", is answered 502 with its text.
              if (decoded->tryMs < 1) decoded->tryMs = 12000;
              auto via = bringUp(m, std::move(*decoded));
              if (!via) {
                  answerJson(res, {{"error", via.error()}}, 502);
                  return;
              }
              answerJson(res, {{"via", *via}});
          }));

    // Always answers off, whether or not a tunnel was up; stopTunnel returns quietly when no
    // tunnel service exists.
    route("/disconnect", guarded([&m, &d](const httplib::Request&, httplib::Response& res) {
              m.setWantOn(false);
              fs::remove(lastPath());
              stopReporting(m);
              stopTunnel(d);
              m.set("off", "");
              answerJson(res, {{"state", "off"}});
          }));

    route("/stats", guarded([&m, &d](const httplib::Request&, httplib::Response& res) {
              auto s = m.snapshot();
              // The answer holds all four keys even when they are zeros, and since stays 0 when
              // the manager has no start time.
              json out = {{"rx", 0}, {"since", 0}, {"tx", 0}, {"via", ""}};
              if (s.state == "on" && tunnelRunning(d)) {
                  auto [rx, tx] = d.tunnelBytes();
                  out["rx"] = rx;
                  out["tx"] = tx;
                  out["via"] = s.via;
                  if (s.since) out["since"] = unixMillis(*s.since);
              }
              answerJson(res, out);
          }));

    // Any method other than POST only reads the setting. On POST, a missing or null autoconnect
    // counts as false and removes the file, and a non-boolean value is a 400. The answer reports
    // whether the file exists afterwards.
    route("/settings", guarded([](const httplib::Request& req, httplib::Response& res) {
              if (req.method == "POST") {
                  json j = json::parse(req.body, nullptr, false);
                  if (j.is_discarded() || !j.is_object()) {
                      answerText(res, 400, "bad request");
                      return;
                  }
                  bool on = false;
                  auto it = j.find("autoconnect");
                  if (it != j.end() && !it->is_null()) {
                      if (!it->is_boolean()) {
                          answerText(res, 400, "bad request");
                          return;
                      }
                      on = it->get<bool>();
                  }
                  if (on) fs::writeWhole(autoconnectPath(), "1", 0644);
                  else fs::remove(autoconnectPath());
              }
              answerJson(res, {{"autoconnect", fs::exists(autoconnectPath())}});
          }));
}

std::unique_ptr<httplib::Server> makeServer(manager& m) {
    auto srv = std::make_unique<httplib::Server>();
    srv->new_task_queue = [] { return new ThreadPerConnection(); };
    srv->set_tcp_nodelay(true);  // answers go out at once, not after the peer's delayed acknowledgement
    // Read limit 10 s; write limit one hour; keep-alive up to 60 s and 100000 requests per
    // connection; bodies up to 16 MiB.
    srv->set_read_timeout(10, 0);
    srv->set_write_timeout(3600, 0);
    srv->set_keep_alive_timeout(60);
    srv->set_keep_alive_max_count(100000);
    srv->set_payload_max_length(16 * 1024 * 1024);
    addRoutes(*srv, m);
    return srv;
}

}  // namespace vr
