// The backend server: routing, request log, development records and faults; areas add their routes.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "altcha.h"
#include "options.h"
#include "store.h"
#include "util.h"
#include "vpn.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace devb {

// One request as a handler sees it.
struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    std::vector<std::string> m;  // path captures
    json body = json::object();  // parsed JSON body; an empty body reads as {}

    void reply(const json& answer, int status = 200);
    void text(const std::string& body, const std::string& contentType, int status = 200);
    std::string param(const std::string& name) const;
    std::string header(const std::string& name) const;
    std::string remoteAddr() const;
};

// A queued fault of the development interface.
struct Fault {
    std::string path;    // prefix of the request path
    std::string method;  // empty: any
    int status = 0;      // 0: answer normally (after the delay)
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;
    bool drop = false;
    int count = 1;
};

// What is not part of the persisted state: codes, attempt counters, development records.
struct Transient {
    struct Code {
        std::string code;
        std::int64_t expires = 0;
        int wrong = 0;
    };
    std::map<std::string, Code> codes;           // "signin:" / "recovery:" + e-mail
    std::map<std::string, std::string> lastCode;  // e-mail -> last code sent
    std::map<std::string, std::deque<std::int64_t>> attempts;  // rate-limit windows
};

class Backend {
public:
    Backend(Options options, std::string seedText);
    ~Backend();

    // Binds to options.host:options.port (HTTPS when asked) and serves in a thread; returns the port.
    // Throws on failure.
    int start();
    void stop();
    std::string baseUrl() const { return store.selfUrl; }
    std::string caFile() const { return caFile_; }

    using Handler = std::function<void(Call&)>;
    void route(const std::string& method, const std::string& pattern, Handler handler);

    // Records a development event (lock held or not).
    void recordReport(json report);
    // Prints one line on stdout.
    static void say(const std::string& line);

    // Rate limits (lock held): noteAttempt counts one attempt under key, recentAttempts tells how many
    // fell in the last window seconds; limited does both and is true above limit.
    void noteAttempt(const std::string& key);
    int recentAttempts(const std::string& key, std::int64_t window);
    bool limited(const std::string& key, int limit, std::int64_t window);

    Options opt;
    Store store;
    Altcha altcha;
    Vpn vpn;
    Transient tmp;  // guarded by the store's lock

    // Development records (own lock).
    std::mutex devMu;
    std::deque<json> requests;
    std::vector<json> reports;
    std::vector<Fault> faults;

    // Installer files served under /downloads/: name -> content.
    std::map<std::string, std::string> downloads;
    void prepareDownloads();  // lock held

private:
    void dispatch(const httplib::Request& req, httplib::Response& res);
    bool applyFault(const httplib::Request& req, httplib::Response& res);

    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string caFile_;
    std::atomic<bool> stopping_{false};
};

void addAuthRoutes(Backend& b);
void addAppRoutes(Backend& b);
void addKeyRoutes(Backend& b);
void addBillingRoutes(Backend& b);
void addInboxRoutes(Backend& b);
void addDevRoutes(Backend& b);

// Session of an authenticated request (auth.cpp). Checks the bearer token, rotates it when due,
// answers 401 by throwing. Returns the account; the store's lock must be held.
json& requireAccount(Backend& b, Call& c);
// A new session for the account; returns the token (lock held).
std::string newSession(Backend& b, const std::string& accountId);
// Creates an account without password (lock held).
json& createAccount(Backend& b, const std::string& email);
// Subscription record as clients see it (billing.cpp; lock held).
json subscriptionView(Backend& b, const json& sub);
std::string subscriptionStatus(Backend& b, const json& sub);
// Key record as clients see it (keys.cpp).
json keyView(Backend& b, const json& key);
// Body member helpers: throw 400 "invalid_value" when the member is missing or of another type.
std::string needText(const Call& c, const char* member);
bool needBool(const Call& c, const char* member);

}  // namespace devb
