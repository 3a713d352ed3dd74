// The app's own calls: configuration with releases and installer files, hello, invites, gifts, session reports.
#include "backend.h"

#include <fstream>
#include <sstream>

#include <httplib.h>

namespace devb {

namespace {

std::string installerName(const std::string& platform, const json& rel) {
    // The version falls back to the build number: build 42 with no version gives
    // "vostrel-42-linux.run" on linux and "vostrel-setup-42.exe" on windows.
    std::string version = rel.value("version", std::to_string(rel.value("build", 0)));
    if (platform == "windows") return "vostrel-setup-" + version + ".exe";
    return "vostrel-" + version + "-" + platform + ".run";
}

// A small, deterministic stand-in for an installer: the same build always has the same bytes.
std::string generatedInstaller(const std::string& platform, const json& rel) {
    std::string out = "Vostrel test installer\nplatform: " + platform + "\nversion: " + rel.value("version", "") +
                      "\nbuild: " + std::to_string(rel.value("build", 0)) + "\n";
    std::string block = sha256Hex(out);
    // Each added line is a 64-character hex digest plus a newline, each digest hashing the
    // previous one, until the text reaches at least 64 KiB.
    while (out.size() < 64 * 1024) {
        block = sha256Hex(block);
        out += block + "\n";
    }
    return out;
}

void validInstallId(const std::string& id) {
    // Accepts 1 to 64 characters, each a letter, digit, '-' or '_'; anything else gives a 400.
    bool ok = !id.empty() && id.size() <= 64;
    for (char ch : id)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') ok = false;
    if (!ok) throw Fail(400, "invalid_install_id", "Неверный идентификатор установки.");
}

json giftView(const json& account, const std::string& installId) {
    const json& g = account["gift"];
    // A gift on an account reads as "none" when absent, "available" before activation, "activated"
    // for the installation that activated it, and "elsewhere" for any other installation.
    if (!g.is_object()) return {{"state", "none"}};
    if (g["state"] == "available") return {{"state", "available"}, {"days", g["days"]}};
    if (g["install_id"] == installId)
        return {{"state", "activated"}, {"days", g["days"]}, {"subscription_id", g["subscription_id"]}};
    return {{"state", "elsewhere"}, {"days", g["days"]}};
}

std::string platformOf(const Call& c) {
    // An explicit platform parameter wins. Otherwise User-Agent substrings are checked in an order
    // that matters: Android agents also contain "Linux" and iPhone agents contain "Mac OS", so
    // those are tested first.
    std::string p = c.param("platform");
    if (!p.empty()) return p;
    std::string ua = c.header("User-Agent");
    if (ua.find("Windows") != std::string::npos) return "windows";
    if (ua.find("Android") != std::string::npos) return "android";
    if (ua.find("iPhone") != std::string::npos || ua.find("iPad") != std::string::npos) return "ios";
    if (ua.find("Mac OS") != std::string::npos) return "macos";
    if (ua.find("Linux") != std::string::npos) return "linux";
    return "other";
}

// Replaces the four characters that could break out of the HTML text or attribute it is placed in.
std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch;
        }
    }
    return out;
}

}  // namespace

// The map is rebuilt from scratch under the same installerName keys that the config URLs and the
// downloads route use; an unreadable installer file throws and stops the whole preparation.
void Backend::prepareDownloads() {
    downloads.clear();
    for (auto& [platform, rel] : store.doc["releases"].items()) {
        std::string content;
        if (rel.contains("file") && rel["file"].is_string()) {
            std::ifstream in(rel["file"].get<std::string>(), std::ios::binary);
            if (!in) throw std::runtime_error("cannot read installer file " + rel["file"].get<std::string>());
            std::stringstream ss;
            ss << in.rdbuf();
            content = ss.str();
        } else {
            content = generatedInstaller(platform, rel);
        }
        downloads[installerName(platform, rel)] = std::move(content);
    }
}

void addAppRoutes(Backend& b) {
    b.route("GET", "/api/cabinet/app/config/", [&b](Call& c) {
        auto lk = b.store.lock();
        const json& d = b.store.doc;
        json bases = json::array();
        for (const auto& base : d["settings"]["api_bases"]) bases.push_back(b.store.expand(base.get<std::string>()));
        json releases = json::object();
        for (const auto& [platform, rel] : d["releases"].items()) {
            std::string name = installerName(platform, rel);
            // Digest and size are computed on every request from the same bytes the downloads
            // route serves, so they match unless the seed overrides them.
            const std::string& content = b.downloads[name];
            json latest = {{"version", rel.value("version", std::to_string(rel.value("build", 0)))},
                           {"build", rel.value("build", 0)},
                           {"url", b.store.selfUrl + "/downloads/" + name},
                           {"sha256", sha256Hex(content)},
                           {"size", content.size()},
                           {"notes", rel.value("notes", "")}};
            // A seed may spoil a member on purpose (a wrong digest, a dead link) to test the updaters.
            for (const char* m : {"url", "sha256", "size"})
                if (rel.contains(m)) latest[m] = rel[m].is_string() ? json(b.store.expand(rel[m])) : rel[m];
            // A release without min_build reports 0.
            releases[platform] = {{"latest", latest}, {"min_build", rel.value("min_build", 0)}};
        }
        c.reply({{"api_bases", bases},
                 {"endpoint_try_seconds", d["settings"]["endpoint_try_seconds"]},
                 {"releases", releases}});
    });

    b.route("GET", "/downloads/([^/]+)", [&b](Call& c) {
        auto lk = b.store.lock();
        // Only names produced by prepareDownloads are served; any other name is a 404.
        auto it = b.downloads.find(c.m[0]);
        if (it == b.downloads.end()) throw Fail(404, "not_found", "Нет такого файла.");
        c.text(it->second, "application/octet-stream");
    });

    b.route("POST", "/api/cabinet/app/hello/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        std::string installId = needText(c, "install_id");
        // The id is validated before anything in the store changes.
        validInstallId(installId);
        auto now = b.store.now();
        // A first hello creates the installation with an empty secret_hash, which forces a secret
        // to be issued below.
        json* inst = b.store.find("installations", "install_id", installId);
        if (!inst) {
            b.store.doc["installations"].push_back({{"install_id", installId}, {"first_seen", now}, {"secret_hash", ""}});
            inst = &b.store.doc["installations"].back();
        }
        (*inst)["account_id"] = account["id"];
        // Each listed field is overwritten on every hello; a field missing from the body becomes
        // "" rather than keeping its old value.
        for (const char* m : {"platform", "app_version", "os_version", "model", "key_id", "device_id"})
            (*inst)[m] = c.body.value(m, json(""));
        (*inst)["last_seen"] = now;
        json answer = {{"ok", true}};
        bool reset = c.body.value("reset_secret", json(false)) == json(true);
        // Only the hash is stored, so the plain secret exists only in this answer; session reports
        // later prove possession by sending it back. A new secret is issued only on request or
        // when none exists yet.
        if (reset || (*inst)["secret_hash"].get<std::string>().empty()) {
            std::string secret = randomHex(24);
            (*inst)["secret_hash"] = sha256Hex(secret);
            answer["device_secret"] = secret;
        }
        answer["gift"] = giftView(account, installId);
        answer["attest"] = false;
        b.store.markDirty();
        c.reply(answer);
    });

    // The page an invite link opens; remembering the visit lets the app, installed afterwards on the
    // same machine, find the code (invite/match).
    b.route("GET", "/i/([^/]+)/?", [&b](Call& c) {
        auto lk = b.store.lock();
        std::string code = c.m[0];
        // Upper-casing makes the lookup case-insensitive, matching what the claim handler does.
        for (auto& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        json* owner = b.store.find("accounts", "invite_code", code);
        if (!owner) {
            c.text("<!doctype html><meta charset=utf-8><title>Вострель</title><p>Приглашение не найдено.</p>",
                   "text/html; charset=utf-8", 404);
            return;
        }
        // Every visit appends a click, with no deduplication; matched stays false until
        // invite/match hands it out.
        b.store.doc["invite_clicks"].push_back(
            {{"code", code}, {"addr", c.remoteAddr()}, {"platform", platformOf(c)}, {"at", b.store.now()}, {"matched", false}});
        b.store.markDirty();
        // gift_days comes from the settings and is shown on the page as a plain number.
        int days = b.store.doc["settings"]["gift_days"];
        c.text("<!doctype html><meta charset=utf-8><title>Вострель — подарок от друга</title>"
               "<h1>Вам подарок: " + std::to_string(days) + " дня бесплатно и 50 ₽</h1>"
               "<p>Установите приложение Вострель и войдите своей почтой — подарок закрепится за вами.</p>"
               "<p>Код приглашения: <b>" + htmlEscape(code) + "</b></p>"
               "<p>Если приложение не увидит подарок само, скопируйте текст <code>vr-invite:" + htmlEscape(code) +
                   "</code> перед входом.</p>",
               "text/html; charset=utf-8");
    });

    b.route("GET", "/api/cabinet/app/invite/match/", [&b](Call& c) {
        auto lk = b.store.lock();
        std::string platform = c.param("platform");
        auto now = b.store.now();
        json* best = nullptr;
        // All clicks are scanned and a later match overwrites best, so the last unmatched click in
        // the list wins. The window is 86400 seconds: a click at T, with the same address and
        // platform, matches at T+3600 but not at T+90000.
        for (auto& click : b.store.doc["invite_clicks"])
            if (!click["matched"].get<bool>() && click["addr"] == c.remoteAddr() && click["platform"] == platform &&
                click["at"].get<std::int64_t>() >= now - 86400)
                best = &click;
        if (!best) {
            c.reply({{"code", nullptr}});
            return;
        }
        (*best)["matched"] = true;
        b.store.markDirty();
        c.reply({{"code", (*best)["code"]}});
    });

    b.route("POST", "/api/cabinet/app/invite/claim/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        std::string code = lowerTrim(needText(c, "code"));
        // After lowerTrim the code is upper-cased again, so it is compared in the same case as the
        // codes stored on accounts.
        for (auto& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // An empty code is reported as not found without a lookup.
        json* owner = code.empty() ? nullptr : b.store.find("accounts", "invite_code", code);
        if (!owner) throw Fail(404, "invite_not_found", "Код не найден.");
        if ((*owner)["id"] == account["id"]) throw Fail(400, "own_invite", "Это ваш собственный код.");
        // An existing gift blocks any further claim, except a repeat from the same inviter, which
        // gets the current view again without a second bonus or referral count.
        if (account["gift"].is_object()) {
            // The same claim again (for example after a lost answer) gets the same gift.
            if (account["invited_by"] == (*owner)["id"]) {
                c.reply({{"gift", giftView(account, "")}});
                return;
            }
            throw Fail(409, "already_claimed", "Подарок от друга уже получен.");
        }
        // Any subscription that is not app_only makes the account ineligible; gift subscriptions
        // are app_only and so do not block.
        for (const auto& s : b.store.doc["subscriptions"])
            if (s["account_id"] == account["id"] && !s["app_only"].get<bool>())
                throw Fail(409, "not_eligible", "Подарок — только для новых пользователей.");
        const json& settings = b.store.doc["settings"];
        account["invited_by"] = (*owner)["id"];
        account["gift"] = {{"state", "available"}, {"days", settings["gift_days"]}, {"from", (*owner)["id"]},
                           {"subscription_id", nullptr}, {"install_id", nullptr}};
        // The bonus and the inviter's referral count change only on a first successful claim,
        // because repeated claims return earlier.
        account["balance_minor"] = account["balance_minor"].get<std::int64_t>() + settings["gift_bonus_minor"].get<std::int64_t>();
        (*owner)["referrals_count"] = (*owner)["referrals_count"].get<std::int64_t>() + 1;
        b.store.markDirty();
        c.reply({{"gift", giftView(account, "")}});
    });

    b.route("POST", "/api/cabinet/app/gift/activate/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        std::string installId = needText(c, "install_id");
        validInstallId(installId);
        json& gift = account["gift"];
        if (!gift.is_object()) throw Fail(404, "no_gift", "Подарка нет.");
        // A subscription and key are created only while the gift is "available"; afterwards the
        // call just reports the current state, "activated" on the same installation or "elsewhere"
        // on another.
        if (gift["state"] == "available") {
            auto& store = b.store;
            auto now = store.now();
            // substr(4) removes as many characters as the "sub-" and "key-" prefixes passed to
            // nextId have. The expiry adds days times 86400, so 3 days gives now plus 259200.
            std::string sid = store.nextId("subscription", "sub-");
            store.doc["subscriptions"].push_back({
                {"id", sid}, {"account_id", account["id"]}, {"display_id", sid.substr(4)},
                {"title", "Подарок от друга"}, {"plan_code", "gift"}, {"status", "auto"}, {"status_label", nullptr},
                {"expires_at", now + gift["days"].get<std::int64_t>() * 86400}, {"auto_renew", false},
                {"app_only", true}, {"created_at", now},
            });
            std::string kid = store.nextId("key", "key-");
            store.doc["keys"].push_back({
                {"key_id", kid}, {"subscription_id", sid}, {"key_number", kid.substr(4)}, {"protocol", "wg"},
                {"protocols", json::array({"wg", "awg"})}, {"protocol_switch_available", true},
                {"routing_mode_available", true}, {"routing_mode", "smart"},
                {"routing_modes", json::array({"smart", "all_foreign", "all_rf"})},
                {"exit_country_available", true}, {"exit_country", nullptr}, {"scope_available", true},
                {"scope_enabled", false}, {"scope_services", json::array()}, {"youtube_available", true},
                {"youtube_via_node", true}, {"app_only", true}, {"install_id", installId}, {"created_at", now},
            });
            // The state, subscription and installation are recorded together, which is what
            // giftView later compares against.
            gift["state"] = "activated";
            gift["subscription_id"] = sid;
            gift["install_id"] = installId;
            store.markDirty();
        }
        c.reply({{"gift", giftView(account, installId)}});
    });

    b.route("POST", "/api/cabinet/app/session/", [&b](Call& c) {
        // A state that is missing or not a string becomes "" and is rejected before the lock is
        // taken.
        std::string state = c.body.value("state", json("")).is_string() ? c.body.value("state", "") : "";
        if (state != "on" && state != "alive" && state != "off")
            throw Fail(400, "invalid_value", "Неизвестное состояние сеанса.");
        auto lk = b.store.lock();
        std::string installId = c.body.value("install_id", json("")).is_string() ? c.body.value("install_id", "") : "";
        std::string secret = c.body.value("secret", json("")).is_string() ? c.body.value("secret", "") : "";
        json* inst = installId.empty() ? nullptr : b.store.find("installations", "install_id", installId);
        // Acceptance needs a known installation and a non-empty secret whose SHA-256 matches the
        // stored hash, compared in constant time.
        bool accepted = inst && !secret.empty() &&
                        constantTimeEqual(sha256Hex(secret), (*inst)["secret_hash"].get<std::string>());
        json record = c.body;
        record["received_at"] = b.store.now();
        record["accepted"] = accepted;
        // Every report is recorded, accepted or not, before a rejected one gets its 403.
        b.recordReport(record);
        if (!accepted) throw Fail(403, "invalid_secret", "Неизвестное устройство.");
        (*inst)["last_session"] = {{"state", state}, {"via", c.body.value("via", json(""))},
                                   {"key_id", c.body.value("key_id", json(""))}, {"at", b.store.now()}};
        // last_session is saved only for accepted reports.
        b.store.markDirty();
        c.reply({{"ok", true}});
    });
}

}  // namespace devb
