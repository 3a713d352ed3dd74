// State document: seed normalisation (relative times, plain passwords), persistence, ids.
#include "store.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace devb {

namespace {

// Marker stored in every normalised document; a state file that carries it is loaded as it is, and
// any other JSON goes through normalize as if it were a seed.
constexpr const char* kFormat = "devbackend-state-1";

// Returns def both when the member is missing and when it is an explicit null, so a seed can write
// null to ask for the default.
json orDefault(const json& obj, const char* member, json def) {
    auto it = obj.find(member);
    return it == obj.end() || it->is_null() ? def : *it;
}

// Used by normalize only when the seed has no scope_catalog or gives it as null.
const json kDefaultScopeCatalog = json::array({
    {{"code", "youtube"}, {"title", "YouTube"}},
    {{"code", "instagram"}, {"title", "Instagram"}},
    {{"code", "telegram"}, {"title", "Telegram"}},
    {{"code", "chatgpt"}, {"title", "ChatGPT"}},
    {{"code", "discord"}, {"title", "Discord"}},
});

// Used by normalize only when the seed has no exit_countries or gives it as null.
const json kDefaultExitCountries = json::array({
    {{"code", "nl"}, {"title", "Нидерланды"}},
    {{"code", "de"}, {"title", "Германия"}},
    {{"code", "fi"}, {"title", "Финляндия"}},
});

// A time given as an absolute text or as a distance from now.
std::int64_t when(const json& obj, const char* absolute, const char* daysFromNow, std::int64_t now,
                  std::int64_t def) {
    // An absolute string wins over a relative number, and a string that does not parse throws
    // instead of falling back. Days may be fractional or negative: created_in_days -1.5 with now
    // 1000000 gives 1000000 - 129600 = 870400.
    if (obj.contains(absolute) && obj[absolute].is_string()) {
        if (auto t = parseIsoTime(obj[absolute].get<std::string>())) return *t;
        throw std::runtime_error(std::string("seed: bad date in ") + absolute);
    }
    if (obj.contains(daysFromNow) && obj[daysFromNow].is_number())
        return now + static_cast<std::int64_t>(obj[daysFromNow].get<double>() * 86400);
    return def;
}

}  // namespace

// A string gives its text, null gives "", and anything else gives its JSON dump, so the number 7
// and the string "7" both become "7".
std::string scalarText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

// A readable state file takes priority over the seed. When it cannot be opened, for example on the
// first run, reseed loads the seed and writes the state file at once. Exceptions from json::parse
// propagate out of the constructor.
Store::Store(std::string seedText, std::string stateFile)
    : seedText_(std::move(seedText)), stateFile_(std::move(stateFile)) {
    if (!stateFile_.empty()) {
        std::ifstream in(stateFile_);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            json loaded = json::parse(ss.str());
            doc = loaded.value("format", "") == kFormat ? loaded : normalize(loaded);
            return;
        }
    }
    reseed();
}

// fixedNow_ is -1 when no time is set; since the test is f >= 0, setClock with a negative time
// also falls back to the real clock.
std::int64_t Store::now() const {
    auto f = fixedNow_.load();
    return f >= 0 ? f : static_cast<std::int64_t>(std::time(nullptr));
}

// Parses the seed text again each time, so counters restart at 1001 and relative times are
// measured from the current now(); the result is saved at once when a state file is set.
void Store::reseed() {
    doc = normalize(json::parse(seedText_));
    dirty_ = true;
    saveIfDirty();
}

// Without a state file the flag is only cleared. Otherwise the document is written to a sibling
// .tmp file, which is then renamed over the state file, so the state file only ever changes by a
// whole-file replacement.
void Store::saveIfDirty() {
    if (!dirty_ || stateFile_.empty()) {
        dirty_ = false;
        return;
    }
    dirty_ = false;
    // The state holds private keys and password hashes: written whole, readable by the owner only.
    std::string tmp = stateFile_ + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << doc.dump(1) << "\n";
        // On a write error the old state file stays as it was and the .tmp file is left behind.
        if (!out) {
            std::fprintf(stderr, "devbackend: cannot write %s\n", tmp.c_str());
            return;
        }
    }
    ::chmod(tmp.c_str(), 0600);
    if (std::rename(tmp.c_str(), stateFile_.c_str()) != 0)
        std::fprintf(stderr, "devbackend: cannot replace %s\n", stateFile_.c_str());
}

// A counter absent from the document starts at 1001, and each call stores and returns the next
// value: absent gives 1001, then 1002. normalize numbers ids the same way, so new ids continue
// after the seeded ones.
std::int64_t Store::nextNumber(const std::string& counter) {
    // operator[] creates both "counters" and the named member when they are absent.
    auto& c = doc["counters"][counter];
    std::int64_t n = c.is_number() ? c.get<std::int64_t>() + 1 : 1001;
    c = n;
    return n;
}

std::string Store::nextId(const std::string& counter, const std::string& prefix) {
    return prefix + std::to_string(nextNumber(counter));
}

std::string Store::expand(const std::string& text) const {
    std::string out = text;
    for (auto p = out.find("{self}"); p != std::string::npos; p = out.find("{self}", p + selfUrl.size()))
        out.replace(p, 6, selfUrl);
    return out;
}

// Linear scan in which the first match wins; values are compared through scalarText, so a numeric
// id matches its decimal text. The pointer points into doc, so it is only good while the lock is
// held and the list is not changed.
json* Store::find(const char* list, const char* member, const std::string& value) {
    auto it = doc.find(list);
    if (it == doc.end()) return nullptr;
    for (auto& item : *it)
        if (item.contains(member) && scalarText(item[member]) == value) return &item;
    return nullptr;
}

json* Store::accountByEmail(const std::string& email) {
    // normalize stores e-mails lowered and trimmed, so the query is normalised the same way before
    // comparing.
    return find("accounts", "email", lowerTrim(email));
}

// Builds a complete new document from the seed and does not touch doc; every list the backend uses
// exists afterwards, even when the seed leaves it out.
json Store::normalize(const json& seed) const {
    const std::int64_t now = this->now();
    json d = json::object();
    d["format"] = kFormat;
    d["counters"] = json::object();
    // Same numbering as nextNumber, but on the document being built, so every normalisation starts
    // its ids at 1001.
    auto next = [&](const char* counter, const char* prefix) {
        auto& c = d["counters"][counter];
        std::int64_t n = c.is_number() ? c.get<std::int64_t>() + 1 : 1001;
        c = n;
        return std::string(prefix) + std::to_string(n);
    };

    json settings = orDefault(seed, "settings", json::object());
    // api_bases defaults to the "{self}" placeholder, which expand later turns into this server's
    // URL.
    d["settings"] = {
        {"api_bases", orDefault(settings, "api_bases", json::array({"{self}"}))},
        {"endpoint_try_seconds", orDefault(settings, "endpoint_try_seconds", 12)},
        {"support_reply_seconds", orDefault(settings, "support_reply_seconds", 3)},
        {"support_reply_text", orDefault(settings, "support_reply_text",
                                         "Здравствуйте! Мы получили ваше сообщение и скоро ответим.")},
        {"inbox_enabled", orDefault(settings, "inbox_enabled", true)},
        {"gift_days", orDefault(settings, "gift_days", 3)},
        {"gift_bonus_minor", orDefault(settings, "gift_bonus_minor", 5000)},
    };
    d["plans"] = json::array();
    for (const auto& p : orDefault(seed, "plans", json::array())) {
        // at("code") throws when a plan has no code; the title falls back to the code.
        json plan = {
            {"code", p.at("code")},
            {"title", orDefault(p, "title", p.at("code"))},
            {"product", orDefault(p, "product", "Вострель Смарт")},
            {"price_minor", orDefault(p, "price_minor", 0)},
            {"duration_unit", orDefault(p, "duration_unit", "months")},
            {"duration_value", orDefault(p, "duration_value", 1)},
        };
        d["plans"].push_back(plan);
    }
    d["payment_methods"] = orDefault(seed, "payment_methods", json::array());
    d["releases"] = orDefault(seed, "releases", json::object());
    d["scope_catalog"] = orDefault(seed, "scope_catalog", kDefaultScopeCatalog);
    d["exit_countries"] = orDefault(seed, "exit_countries", kDefaultExitCountries);

    d["announcements"] = json::array();
    std::int64_t annNo = 0;
    for (const auto& a : orDefault(seed, "announcements", json::array())) {
        ++annNo;
        d["announcements"].push_back({
            {"id", orDefault(a, "id", annNo)},
            {"title", orDefault(a, "title", "")},
            {"body", orDefault(a, "body", "")},
            {"created_at", when(a, "created_at", "created_in_days", now, now)},
            {"pinned", orDefault(a, "pinned", false)},
        });
    }
    d["incidents"] = json::array();
    std::int64_t incNo = 0;
    for (const auto& i : orDefault(seed, "incidents", json::array())) {
        ++incNo;
        d["incidents"].push_back({
            {"id", orDefault(i, "id", incNo)},
            {"status", orDefault(i, "status", "active")},
            {"title", orDefault(i, "title", "")},
            {"body", orDefault(i, "body", "")},
            {"created_at", when(i, "created_at", "created_in_days", now, now)},
        });
    }

    d["accounts"] = json::array();
    d["subscriptions"] = json::array();
    d["keys"] = json::array();
    d["threads"] = json::array();
    // e-mail is required, since at() throws without it. A given password_hash is kept as it is, a
    // plain password is hashed with a fresh salt, and with neither the hash stays empty.
    for (const auto& a : orDefault(seed, "accounts", json::array())) {
        std::string email = lowerTrim(a.at("email").get<std::string>());
        std::string id = next("account", "u-");
        std::string hash;
        if (a.contains("password_hash")) hash = a["password_hash"].get<std::string>();
        else if (a.contains("password")) hash = passwordHash(a["password"].get<std::string>());
        json gift = nullptr;
        // A gift is made only from an object; its days default to the normalised settings
        // gift_days, which is 3 unless the seed sets it.
        if (a.contains("gift") && a["gift"].is_object())
            gift = {{"state", "available"}, {"days", orDefault(a["gift"], "days", d["settings"]["gift_days"])},
                    {"from", orDefault(a["gift"], "from", nullptr)}, {"subscription_id", nullptr},
                    {"install_id", nullptr}};
        json accruals = json::array();
        for (const auto& r : orDefault(a, "accruals", json::array()))
            accruals.push_back({{"title", r.at("title")},
                                {"amount_minor", orDefault(r, "amount_minor", 0)},
                                {"created_at", when(r, "created_at", "created_in_days", now, now)}});
        // Without a time an account dates from 90 days before now, and a missing invite_code is
        // replaced by a random 8-character code.
        d["accounts"].push_back({
            {"id", id},
            {"email", email},
            {"password_hash", hash},
            {"created_at", when(a, "created_at", "created_in_days", now, now - 86400 * 90)},
            {"balance_minor", orDefault(a, "balance_minor", 0)},
            {"invite_code", orDefault(a, "invite_code", randomCode(8))},
            {"invited_by", orDefault(a, "invited_by", nullptr)},
            {"gift", gift},
            {"announcements_read", orDefault(a, "announcements_read", json::array())},
            {"accruals", accruals},
            {"referrals_count", orDefault(a, "referrals_count", 0)},
            {"paid_orders", orDefault(a, "paid_orders", 0)},
        });
        for (const auto& s : orDefault(a, "subscriptions", json::array())) {
            std::string sid = next("subscription", "sub-");
            // The display id is the counter part of the id: "sub-1001" gives "1001".
            std::string display = sid.substr(4);
            // get<bool> throws when the seed gives a non-boolean value here.
            bool autoRenew = orDefault(s, "auto_renew", false).get<bool>();
            bool appOnly = orDefault(s, "app_only", false).get<bool>();
            d["subscriptions"].push_back({
                {"id", sid},
                {"account_id", id},
                {"display_id", orDefault(s, "display_id", display)},
                {"title", orDefault(s, "title", "")},
                {"plan_code", orDefault(s, "plan_code", "smart-1m")},
                {"status", orDefault(s, "status", "auto")},
                {"status_label", orDefault(s, "status_label", nullptr)},
                {"expires_at", when(s, "expires_at", "expires_in_days", now, now + 30 * 86400)},
                {"auto_renew", autoRenew},
                {"app_only", appOnly},
                {"created_at", when(s, "created_at", "created_in_days", now, now - 86400 * 60)},
            });
            // Each key inherits app_only from its subscription, and its default key_number is the
            // counter digits of its id ("key-1003" gives "1003"); created_at is always 30 days
            // before now, whatever the seed says.
            for (const auto& k : orDefault(s, "keys", json::array())) {
                std::string kid = next("key", "key-");
                json key = {
                    {"key_id", kid},
                    {"subscription_id", sid},
                    {"key_number", orDefault(k, "key_number", kid.substr(4))},
                    {"protocol", orDefault(k, "protocol", "wg")},
                    {"protocols", orDefault(k, "protocols", json::array({"wg", "awg"}))},
                    {"protocol_switch_available", orDefault(k, "protocol_switch_available", true)},
                    {"routing_mode_available", orDefault(k, "routing_mode_available", true)},
                    {"routing_mode", orDefault(k, "routing_mode", "smart")},
                    {"routing_modes", orDefault(k, "routing_modes", json::array({"smart", "all_foreign", "all_rf"}))},
                    {"exit_country_available", orDefault(k, "exit_country_available", true)},
                    {"exit_country", orDefault(k, "exit_country", nullptr)},
                    {"scope_available", orDefault(k, "scope_available", true)},
                    {"scope_enabled", orDefault(k, "scope_enabled", false)},
                    {"scope_services", orDefault(k, "scope_services", json::array())},
                    {"youtube_available", orDefault(k, "youtube_available", true)},
                    {"youtube_via_node", orDefault(k, "youtube_via_node", true)},
                    {"app_only", appOnly},
                    {"install_id", orDefault(k, "install_id", nullptr)},
                    {"created_at", now - 86400 * 30},
                };
                d["keys"].push_back(key);
            }
        }
        for (const auto& t : orDefault(a, "threads", json::array())) {
            json messages = json::array();
            // A thread without a time dates from one day before now, and each of its messages
            // without a time takes the thread's creation time.
            std::int64_t created = when(t, "created_at", "created_in_days", now, now - 86400);
            for (const auto& m : orDefault(t, "messages", json::array()))
                messages.push_back({{"sender", orDefault(m, "sender", "support")},
                                    {"body", orDefault(m, "body", "")},
                                    {"created_at", when(m, "created_at", "created_in_days", now, created)}});
            // Support messages count as unread unless the seed says how many are read.
            std::int64_t unread = orDefault(t, "unread", 0).get<std::int64_t>();
            d["threads"].push_back({
                {"id", next("thread", "t-")},
                {"account_id", id},
                {"subject", orDefault(t, "subject", nullptr)},
                {"created_at", created},
                {"messages", messages},
                {"unread", unread},
                {"reply_at", nullptr},
            });
        }
    }
    // Referrers are named by e-mail in the seed; the state keeps account ids.
    for (auto& acc : d["accounts"]) {
        // Runs after all accounts exist, so a referrer listed later in the seed is still found. An
        // unknown e-mail becomes null, and if two accounts share an e-mail, the later one wins.
        if (acc["invited_by"].is_string()) {
            std::string by = lowerTrim(acc["invited_by"].get<std::string>());
            json ref = nullptr;
            for (auto& other : d["accounts"])
                if (other["email"] == by) ref = other["id"];
            acc["invited_by"] = ref;
        }
    }
    // Runtime lists always start empty, whatever the seed contains.
    for (const char* list : {"sessions", "installations", "peers", "orders", "invite_clicks"}) d[list] = json::array();
    d["vpn_default"] = nullptr;
    return d;
}

}  // namespace devb
