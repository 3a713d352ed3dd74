// A scripted world for bring-up tests: a service manager whose tunnel service runs, dies or hangs
// per endpoint (read from the written configuration), and a probe that answers only through
// endpoints that "work".
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "manager.h"
#include "paths.h"
#include "platform/scm.h"
#include "testutil.h"

namespace vrtest {

class FakeWorld {
public:
    // run: Running and DNS answers; dead: Running, silent; fail: Stopped with 1066/3;
    // hang: never leaves StartPending. Unlisted endpoints run.
    std::map<std::string, std::string> modes;
    std::vector<std::string> events;  // "create", "start <ep>", "stop", "delete"
    std::string running;              // endpoint of the existing tunnel service, "" if none
    bool exists = false;
    int answersCalls = 0;

    std::string modeOf(const std::string& ep) {
        auto it = modes.find(ep);
        return it == modes.end() ? "run" : it->second;
    }
    void log(const std::string& e) {
        std::lock_guard lk(mu);
        events.push_back(e);
    }
    std::vector<std::string> eventsCopy() {
        std::lock_guard lk(mu);
        return events;
    }
    std::mutex mu;
};

class FakeService final : public vr::scm::Service {
public:
    explicit FakeService(FakeWorld& w) : w_(w) {}
    vr::Status start() override {
        std::string conf = readFile(vr::confPath());
        auto pos = conf.find("Endpoint = ");
        std::string ep = conf.substr(pos + 11, conf.find('\n', pos) - pos - 11);
        std::lock_guard lk(w_.mu);
        w_.running = ep;
        w_.events.push_back("start " + ep);
        return {};
    }
    vr::Result<vr::scm::ServiceStatus> query() override {
        std::lock_guard lk(w_.mu);
        if (!w_.exists) return vr::fail("The specified service does not exist as an installed service.");
        if (w_.running.empty()) return vr::scm::ServiceStatus{};
        auto mode = w_.modeOf(w_.running);
        if (mode == "fail") return vr::scm::ServiceStatus{vr::scm::State::Stopped, 1066, 3};
        if (mode == "hang") return vr::scm::ServiceStatus{vr::scm::State::StartPending, 0, 0};
        return vr::scm::ServiceStatus{vr::scm::State::Running, 0, 0};
    }
    void stop() override {
        std::lock_guard lk(w_.mu);
        w_.events.push_back("stop");
        w_.running.clear();
    }
    vr::Status remove() override {
        std::lock_guard lk(w_.mu);
        w_.events.push_back("delete");
        w_.exists = false;
        return {};
    }

private:
    FakeWorld& w_;
};

class FakeConnection final : public vr::scm::Connection {
public:
    explicit FakeConnection(FakeWorld& w) : w_(w) {}
    vr::Result<std::unique_ptr<vr::scm::Service>> open(const std::string& name) override {
        std::lock_guard lk(w_.mu);
        if (name != vr::kTunnelService || !w_.exists) return vr::fail("The specified service does not exist as an installed service.");
        return std::unique_ptr<vr::scm::Service>(new FakeService(w_));
    }
    vr::Result<std::unique_ptr<vr::scm::Service>> create(const vr::scm::ServiceConfig& c) override {
        std::lock_guard lk(w_.mu);
        if (w_.exists) return vr::fail("The specified service already exists.");
        w_.exists = true;
        w_.events.push_back("create " + c.commandLine);
        return std::unique_ptr<vr::scm::Service>(new FakeService(w_));
    }

private:
    FakeWorld& w_;
};

class FakeControl final : public vr::scm::Control {
public:
    explicit FakeControl(FakeWorld& w) : w_(w) {}
    vr::Result<std::unique_ptr<vr::scm::Connection>> connect() override {
        return std::unique_ptr<vr::scm::Connection>(new FakeConnection(w_));
    }

private:
    FakeWorld& w_;
};

// Deps on the fake world with timings short enough for tests.
inline vr::Deps fakeDeps(FakeWorld& w, FakeControl& c) {
    vr::Deps d;
    d.scm = &c;
    d.exePath = "/opt/vostrel/vrsvc";
    d.probeHost = "api.vostrel.test";
    d.t.tunnelPoll = vr::ms(1);
    d.t.stopPoll = vr::ms(1);
    d.answers = [&w](const std::string&, vr::ms) {
        std::lock_guard lk(w.mu);
        ++w.answersCalls;
        return !w.running.empty() && w.modeOf(w.running) == "run";
    };
    d.tunnelBytes = [] { return std::pair<int64_t, int64_t>{4096, 1024}; };
    return d;
}

}  // namespace vrtest
