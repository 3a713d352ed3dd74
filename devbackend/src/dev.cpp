// Development interface under /__dev/ (only with --dev): codes, records, faults, clock and reset.
#include "backend.h"

#include <httplib.h>

namespace devb {

void addDevRoutes(Backend& b) {
    // Answers with the last code stored for the email. The query is passed through lowerTrim
    // first, so "User@X " and "user@x" find the same entry. The store lock is held because reset
    // replaces b.tmp while holding that lock.
    b.route("GET", "/__dev/code", [&b](Call& c) {
        std::string email = lowerTrim(c.param("email"));
        auto lk = b.store.lock();
        auto it = b.tmp.lastCode.find(email);
        if (it == b.tmp.lastCode.end()) throw Fail(404, "not_found", "no code was sent to " + email);
        c.reply({{"code", it->second}});
    });

    // rfind(prefix, 0) == 0 is a prefix test, so "/api" matches every recorded path under /api,
    // and an empty path parameter matches all records.
    b.route("GET", "/__dev/requests", [&b](Call& c) {
        std::string prefix = c.param("path");
        std::lock_guard<std::mutex> lk(b.devMu);
        json out = json::array();
        for (const auto& r : b.requests)
            if (r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
        c.reply(out);
    });

    // Sends a copy of the collected reports, taken under devMu so the list can't change while it
    // is serialized.
    b.route("GET", "/__dev/reports", [&b](Call& c) {
        std::lock_guard<std::mutex> lk(b.devMu);
        c.reply(json(b.reports));
    });

    b.route("GET", "/__dev/state", [&b](Call& c) {
        auto lk = b.store.lock();
        c.reply(b.store.doc);
    });

    // Validates every field before taking devMu and queuing the fault, so a rejected request
    // leaves the queue untouched. The reply's queued value is the queue length after the push.
    b.route("POST", "/__dev/fault", [&b](Call& c) {
        Fault f;
        f.path = needText(c, "path");
        if (f.path.empty() || f.path[0] != '/') throw Fail(400, "invalid_value", "path must begin with /");
        // An absent or null field yields def. A non-integer such as 2.5, or a value outside [lo,
        // hi], gives a 400 that names the field.
        auto number = [&](const char* m, int lo, int hi, int def) {
            if (!c.body.contains(m) || c.body[m].is_null()) return def;
            if (!c.body[m].is_number_integer() || c.body[m].get<int>() < lo || c.body[m].get<int>() > hi)
                throw Fail(400, "invalid_value", std::string(m) + " out of range");
            return c.body[m].get<int>();
        };
        if (c.body.contains("method") && !c.body["method"].is_null()) f.method = needText(c, "method");
        // The method is upper-cased in place, so "get" is stored as "GET". An absent method stays
        // empty.
        for (auto& ch : f.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        f.status = number("status", 0, 599, 0);
        // Status 0 means no status override. Together with the 0..599 range, the accepted values
        // are 0 or 100..599, so 42 is rejected here.
        if (f.status != 0 && f.status < 100) throw Fail(400, "invalid_value", "status out of range");
        if (c.body.contains("body") && !c.body["body"].is_null()) f.body = needText(c, "body");
        if (c.body.contains("content_type") && !c.body["content_type"].is_null()) f.contentType = needText(c, "content_type");
        f.delayMs = number("delay_ms", 0, 600000, 0);
        // Drop is set only by a JSON boolean true. A string "true" leaves it false.
        f.drop = c.body.value("drop", json(false)) == json(true);
        f.count = number("count", 1, 1000000, 1);
        // With the defaults, a body that only has a path and count would queue a fault that does
        // nothing, so at least one effect is required.
        if (f.status == 0 && f.delayMs == 0 && !f.drop)
            throw Fail(400, "invalid_value", "a fault needs a status, a delay or drop");
        std::lock_guard<std::mutex> lk(b.devMu);
        b.faults.push_back(f);
        c.reply({{"ok", true}, {"queued", b.faults.size()}});
    });

    b.route("POST", "/__dev/clock", [&b](Call& c) {
        // An absent or null now clears the clock override. A number sets it.
        if (!c.body.contains("now") || c.body["now"].is_null()) {
            b.store.setClock(std::nullopt);
        } else if (c.body["now"].is_number()) {
            // The fraction is dropped when converting to int64, so 1000.9 becomes 1000.
            b.store.setClock(static_cast<std::int64_t>(c.body["now"].get<double>()));
        } else {
            throw Fail(400, "invalid_value", "now must be unix seconds or null");
        }
        // Replies with store.now() after the change, so the caller sees the time the backend will
        // actually use.
        c.reply({{"now", b.store.now()}});
    });

    b.route("POST", "/__dev/reset", [&b](Call& c) {
        // Takes the store lock first and devMu second, and holds both while the request records,
        // reports and faults are cleared. Transient state and downloads are rebuilt after the
        // reseed, while the store lock is still held.
        auto lk = b.store.lock();
        b.store.setClock(std::nullopt);
        b.store.reseed();
        b.tmp = Transient{};
        b.prepareDownloads();
        std::lock_guard<std::mutex> dl(b.devMu);
        b.requests.clear();
        b.reports.clear();
        b.faults.clear();
        c.reply({{"ok", true}});
    });
}

}  // namespace devb
