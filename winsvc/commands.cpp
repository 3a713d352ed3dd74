// Command dispatch, registration of the control service, and the two service mains.
#include "commands.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <httplib.h>
#include <iostream>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <thread>

#include "api.h"
#include "bringup.h"
#include "fileio.h"
#include "lasttunnel.h"
#include "paths.h"
#include "platform/engine.h"
#include "platform/service.h"
#include "text.h"
#include "update.h"

namespace vr {

namespace {

// Each line is prefixed with the local time stamp and flushed at once, so the text reaches the log
// even when the process later ends through _exit without unwinding.
void logLine(const std::string& line) {
    std::string out = text::localStamp(std::chrono::system_clock::now()) + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

// Why listening failed: the server library does not say, so the bind is tried once more here.
std::string listenFailure() {
    // The probe socket binds the same loopback address and port as the server, so the errno of
    // bind or listen names the cause, such as an address already in use. If both succeed, the port
    // was free again and only a generic text is left.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("listen tcp: socket: ") + std::strerror(errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kApiPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string what = "listen tcp 127.0.0.1:" + std::to_string(kApiPort) + ": ";
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) what += std::string("bind: ") + std::strerror(errno);
    else if (::listen(fd, 1) != 0) what += std::string("listen: ") + std::strerror(errno);
    else what += "the server could not start";
    ::close(fd);
    return what;
}

// The token is 24 random bytes written as 48 lowercase hex characters. A token file that already
// exists is left as it is, so reinstalling keeps the same token.
vr::Status ensureToken() {
    struct stat st{};
    if (::stat(tokenPath().c_str(), &st) == 0) return {};  // never changed once it exists
    unsigned char raw[24];
    if (RAND_bytes(raw, sizeof raw) != 1) return fail("random: cannot read the system's random source");
    return fs::writeWhole(tokenPath(), text::lowerHex(raw, sizeof raw), 0644);
}

}  // namespace

// Order matters here. The data directory and token exist before the service is created, and any
// earlier control service is stopped and deleted first so that create does not collide with it. A
// failure returns the first error without undoing the steps already done.
vr::Status install(const Deps& d) {
    if (auto made = fs::makeDirs(dataDir(), 0755); !made) return made;
    if (auto token = ensureToken(); !token) return token;
    // This is checked only after the directory and token are made, so those remain even when the
    // executable path is unknown.
    if (d.exePath.empty()) return fail("cannot determine the path of vrsvc");
    auto conn = d.scm->connect();
    if (!conn) return fail(conn.error());
    // An open that returns nothing means there is no earlier service, and that is not a failure.
    // The result of stopAndDelete is not checked.
    if (auto old = (*conn)->open(kManagerService)) stopAndDelete(**old, d.t);
    scm::ServiceConfig cfg;
    cfg.name = kManagerService;
    cfg.displayName = "Вострель";
    cfg.start = scm::StartType::Automatic;
    cfg.errorControl = scm::ErrorControl::Ignore;
    // The service relaunches this same executable with the "manager" command, which leads to
    // runManager.
    cfg.commandLine = scm::commandLine({d.exePath, "manager"});
    cfg.description = "Подключение Вострель";
    auto svc = (*conn)->create(cfg);
    if (!svc) return fail(svc.error());
    return (*svc)->start();
}

// The tunnel service is removed before the control service, then the whole data directory with the
// token goes. A service that cannot be opened is skipped.
vr::Status uninstall(const Deps& d) {
    auto conn = d.scm->connect();
    if (!conn) return fail(conn.error());
    for (const char* name : {kTunnelService, kManagerService}) {
        if (auto svc = (*conn)->open(name)) stopAndDelete(**svc, d.t);
    }
    return fs::removeAll(dataDir());
}

// The service body runs in this order. It reports start-pending and sets the state to "off". It
// starts the HTTP API on its own thread, reports Running, then starts the three background loops.
// It then serves service-manager requests until Stop, Shutdown or the end of the request stream.
vr::Status runManager(Deps d) {
    return svc::run(kManagerService, [d = std::move(d)](svc::Reporter& rep, svc::Requests& requests) {
        rep.report(scm::State::StartPending, false);
        manager m(d);
        m.set("off", "");
        auto srv = makeServer(m);
        std::atomic<bool> closing{false};
        // listen blocks until srv->stop(). A return while closing is set is the normal shutdown
        // and is not logged; any other return is explained through listenFailure.
        std::thread http([&srv, &closing] {
            if (srv->listen("127.0.0.1", kApiPort) || closing) return;
            logLine("manager http: " + listenFailure());
        });
        rep.report(scm::State::Running, true);
        static OneShot quit;  // the loops live until the process ends
        std::thread([&m] { autoconnect(m, quit); }).detach();
        std::thread([&m] { watchdog(m, quit); }).detach();
        std::thread([&m] { selfUpdate(m, quit); }).detach();
        for (;;) {
            auto r = requests.next();
            // An empty request, meaning the stream ended, counts as a stop. Interrogate re-reports
            // Running, and other requests are ignored.
            if (!r || *r == svc::Request::Stop || *r == svc::Request::Shutdown) break;
            if (*r == svc::Request::Interrogate) rep.report(scm::State::Running, true);
        }
        // The shutdown order: signal the loops, set closing before stop so the listening thread
        // does not log the expected return, then stop the server and join its thread.
        rep.report(scm::State::StopPending, false);
        quit.fire();
        closing = true;
        srv->stop();
        http.join();
        return svc::ExitCodes{};
    });
}

// The service name comes from the file name: "C:\\x\\home.conf" gives base "home.conf" and name
// "home". A bare ".conf" keeps its whole name. When there is no separator, find_last_of gives
// npos, and npos plus 1 wraps to 0, so the whole path is the base.
vr::Status runTunnel(const std::string& confPath) {
    std::string base = confPath.substr(confPath.find_last_of("/\\") + 1);
    std::string name = base.size() > 5 && base.ends_with(".conf") ? base.substr(0, base.size() - 5) : base;
    // Running is not reported here but through the callback handed to engine::run.
    return svc::run(std::string("AmneziaWGTunnel$") + name, [&](svc::Reporter& rep, svc::Requests& requests) {
        rep.report(scm::State::StartPending, false);
        OneShot stop;
        engine::Outcome outcome;
        std::thread tunnel([&] {
            outcome = engine::run(confPath, stop, [&rep] { rep.report(scm::State::Running, true); });
            // The engine thread pushes Ended into the same request queue. The loop below therefore
            // ends both when the service manager asks for a stop and when the engine finishes on
            // its own.
            requests.push(svc::Request::Ended);
        });
        for (;;) {
            auto r = requests.next();
            if (!r || *r == svc::Request::Ended) break;
            // A stop only signals the engine. The loop keeps waiting until the engine thread has
            // pushed Ended.
            if (*r == svc::Request::Stop || *r == svc::Request::Shutdown) {
                rep.report(scm::State::StopPending, false);
                stop.fire();
            }
        }
        // stop is also fired on the paths that left through Ended or a closed stream. The join
        // that follows means outcome is read only after the engine thread wrote it.
        stop.fire();
        tunnel.join();
        // A zero service-specific code is a clean stop. Any other code is logged with its message
        // and handed to the service manager as a service-specific error.
        if (outcome.specific == 0) return svc::ExitCodes{};
        logLine("tunnel " + name + ": " + outcome.message);
        return svc::ExitCodes{svc::kErrorServiceSpecific, outcome.specific};
    });
}

// The exit code is 2 with no arguments, after the usage text. It is 0 when the command succeeded.
// It is 1 for any failure, including an unknown command or a missing config path, after "vrsvc
// <cmd>: <error>" is logged.
int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cout << "usage: vrsvc install | uninstall | manager | tunnel <conf>" << std::endl;
        return 2;
    }
    const std::string& cmd = args[0];
    vr::Status result;
    if (cmd == "install") {
        result = install(systemDeps());
    } else if (cmd == "uninstall") {
        result = uninstall(systemDeps());
    } else if (cmd == "manager") {
        result = runManager(systemDeps());
    } else if (cmd == "tunnel") {
        result = args.size() < 2 ? vr::Status(fail("tunnel: config path missing")) : runTunnel(args[1]);
    } else {
        result = fail("unknown command " + text::quote(cmd));
    }
    if (result) return 0;
    logLine("vrsvc " + cmd + ": " + result.error());
    return 1;
}

}  // namespace vr
