// Fakes shared by the lifecycle tests: an in-memory service manager, a loopback HTTP(S) server
// that records what it is sent, a test CA made with the openssl tool, and a data folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manager.h"
#include "paths.h"
#include "platform/scm.h"
#include "testutil.h"
#include "text.h"

namespace lifecycle {

using namespace std::chrono_literals;
using vr::scm::ServiceStatus;
using vr::scm::State;

// A service manager held in memory: services are created Stopped and run as soon as started.
class FakeScm final : public vr::scm::Control {
public:
    // Test doubles shared by the lifecycle tests. FakeScm keeps every service's status in one map
    // behind one mutex. The Conn that connect() returns, and the Svc objects it opens or creates,
    // hold only a reference to the fake and a service name, so each call looks the service up
    // again and sees changes made elsewhere. Server records each request on its routes before
    // handing it to the test's handler. makeTestCa, DataDir and the small helpers supply
    // certificates, a private data folder, log splitting, hashing and a fixed clock.
    vr::Result<std::unique_ptr<vr::scm::Connection>> connect() override {
        return std::unique_ptr<vr::scm::Connection>(new Conn(*this));
    }

    // Puts a service into a state, creating it when needed (a tunnel that is already up).
    void setState(const std::string& name, State s) {
        std::lock_guard lk(mu_);
        // operator[] adds a default status when the name is new, so this can put a service in
        // place that was never created through create().
        services_[name].state = s;
    }
    bool exists(const std::string& name) {
        std::lock_guard lk(mu_);
        return services_.count(name) > 0;
    }
    // Counts successful create() calls only; a refused duplicate is not recorded.
    int creates() {
        std::lock_guard lk(mu_);
        return int(createTimes_.size());
    }
    // Returns a copy, so callers can compare times without holding the lock.
    std::vector<std::chrono::steady_clock::time_point> createTimes() {
        std::lock_guard lk(mu_);
        return createTimes_;
    }

private:
    // Keeps a name rather than an iterator. A service removed after open() makes start() and
    // query() fail and stop() do nothing.
    class Svc final : public vr::scm::Service {
    public:
        Svc(FakeScm& f, std::string name) : f_(f), name_(std::move(name)) {}
        vr::Status start() override {
            std::lock_guard lk(f_.mu_);
            auto it = f_.services_.find(name_);
            if (it == f_.services_.end()) return vr::fail("The specified service does not exist as an installed service.");
            it->second.state = State::Running;
            return {};
        }
        vr::Result<ServiceStatus> query() override {
            std::lock_guard lk(f_.mu_);
            auto it = f_.services_.find(name_);
            if (it == f_.services_.end()) return vr::fail("The specified service does not exist as an installed service.");
            return it->second;
        }
        void stop() override {
            std::lock_guard lk(f_.mu_);
            auto it = f_.services_.find(name_);
            if (it != f_.services_.end()) it->second.state = State::Stopped;
        }
        // Removing an absent service still succeeds.
        vr::Status remove() override {
            std::lock_guard lk(f_.mu_);
            f_.services_.erase(name_);
            return {};
        }

    private:
        FakeScm& f_;
        std::string name_;
    };

    class Conn final : public vr::scm::Connection {
    public:
        explicit Conn(FakeScm& f) : f_(f) {}
        vr::Result<std::unique_ptr<vr::scm::Service>> open(const std::string& name) override {
            std::lock_guard lk(f_.mu_);
            if (!f_.services_.count(name)) return vr::fail("The specified service does not exist as an installed service.");
            return std::unique_ptr<vr::scm::Service>(new Svc(f_, name));
        }
        vr::Result<std::unique_ptr<vr::scm::Service>> create(const vr::scm::ServiceConfig& c) override {
            std::lock_guard lk(f_.mu_);
            // A name already present is refused even when Stopped, so a service must be removed
            // before it is created again.
            if (f_.services_.count(c.name)) return vr::fail("The specified service already exists.");
            // New entries get a default status and are not started; the creation time is kept for
            // checks on the spacing of tries.
            f_.services_[c.name] = ServiceStatus{};
            f_.createTimes_.push_back(std::chrono::steady_clock::now());
            return std::unique_ptr<vr::scm::Service>(new Svc(f_, c.name));
        }

    private:
        FakeScm& f_;
    };

    // Guards services_ and createTimes_ for the fake and for every Conn and Svc, which the test
    // thread and a watchdog thread may use at once.
    std::mutex mu_;
    std::map<std::string, ServiceStatus> services_;
    std::vector<std::chrono::steady_clock::time_point> createTimes_;
};

struct Hit {
    std::string method;
    std::string path;
    std::string contentType;
    std::string body;
};

// A loopback HTTP or HTTPS server on an ephemeral port that records every request. Its routes are
// set before start().
class Server {
public:
    Server() : srv_(std::make_unique<httplib::Server>()) {}
    // The SSL server is held through the httplib::Server base, so the rest of the class works the
    // same for both kinds; tls_ only changes the scheme url() returns.
    Server(const std::string& cert, const std::string& key) : srv_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), tls_(true) {}
    ~Server() {
        // stop() ends listen_after_bind() so the join can return. A server that was never started
        // has no thread to join.
        srv_->stop();
        if (thread_.joinable()) thread_.join();
    }

    // Serves `path` with `h`; every request on any path is recorded first.
    void on(const std::string& path, httplib::Server::Handler h) {
        // The hit is stored, and the lock released, before the handler runs, so a handler that
        // blocks does not hold up hits() or count().
        auto wrapped = [this, h](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lk(mu_);
                hits_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
            }
            h(req, res);
        };
        // Registered for GET and POST alike.
        srv_->Get(path, wrapped);
        srv_->Post(path, wrapped);
    }

    void start() {
        // Binds a free port on loopback only. The ASSERT ends start() when no port was obtained,
        // before a thread is made.
        port_ = srv_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { srv_->listen_after_bind(); });
        // Waits until the listener runs, so a request sent right after start() finds it accepting.
        ASSERT_TRUE(vrtest::waitFor([this] { return srv_->is_running(); }));
    }

    std::string url(const std::string& path) const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Hit> hits() {
        std::lock_guard lk(mu_);
        return hits_;
    }
    int count(const std::string& path) {
        std::lock_guard lk(mu_);
        int n = 0;
        // Only hits whose path matches exactly are counted.
        for (const auto& h : hits_) n += h.path == path;
        return n;
    }

private:
    std::unique_ptr<httplib::Server> srv_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<Hit> hits_;
};

// A CA and a server certificate for 127.0.0.1, made with the openssl tool.
struct TestCa {
    std::string ca, cert, key;
};

inline TestCa makeTestCa(const vrtest::TempDir& dir) {
    const std::string d = dir.path();
    vrtest::writeFile(d + "/ext.cnf", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n");
    std::string quiet = " >/dev/null 2>&1";
    // Each key is a new P-256 EC key written without a passphrase, so the server can load it
    // directly.
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Order matters: the self-signed CA first, then the server key and request, then that request
    // signed by the CA with the extension file.
    std::string cmds[] = {
        "openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d + "/ca.pem -days 2 -subj /CN=vrtest-ca",
        "openssl req" + ec + " -keyout " + d + "/srv.key -out " + d + "/srv.csr -subj /CN=127.0.0.1",
        "openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
            d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf",
    };
    // A failed command is recorded with EXPECT, and the three paths are returned anyway.
    for (const auto& c : cmds) EXPECT_EQ(std::system((c + quiet).c_str()), 0) << c;
    return {d + "/ca.pem", d + "/srv.pem", d + "/srv.key"};
}

// $ProgramData pointed at a fresh folder, with the data folder made.
class DataDir {
public:
    // tmp_ is declared before env_, so the temporary folder exists before env_ is built from its
    // path.
    DataDir() : env_("ProgramData", tmp_.path()) { std::filesystem::create_directories(vr::dataDir()); }
    // Resolves the data folder on each call, so it follows whatever ProgramData is current.
    std::string file(const std::string& name) const { return vr::joinPath(vr::dataDir(), name); }

private:
    vrtest::TempDir tmp_;
    vrtest::ScopedEnv env_;
};

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A trailing newline adds no empty last element, and empty text gives no lines.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

inline std::string sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // Writes the SHA-256 digest into md, and len gets its size, 32 bytes, which lowerHex turns
    // into 64 characters.
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return vr::text::lowerHex(md, len);
}

// 2026-10-07T01:36:56Z, the fixed clock of the log tests.
inline std::chrono::system_clock::time_point fixedNow() {
    // The same instant on every call, so log lines begin with one known timestamp.
    return std::chrono::system_clock::time_point(std::chrono::seconds(1791337016));
}

}  // namespace lifecycle
