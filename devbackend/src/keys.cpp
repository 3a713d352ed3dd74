// Keys: the list, the five setting actions, the connection bundle and the exported configuration file.
#include "backend.h"

#include <algorithm>
#include <set>

#include <httplib.h>

namespace devb {

namespace {

// AmneziaWG parameters whose header values 1..4 and zero padding keep the wire format of plain
// WireGuard, so an "awg" key also works against a WireGuard test server (junk packets are ignored).
const json kDefaultAwg = {{"Jc", 3}, {"Jmin", 10}, {"Jmax", 50}, {"S1", 0}, {"S2", 0},
                          {"H1", 1}, {"H2", 2},    {"H3", 3},    {"H4", 4}};

// The key of the signed-in account, or 404.
json& ownKey(Backend& b, const json& account, const std::string& keyId) {
    // An unknown key, a key whose subscription is missing, and a key owned by another account all
    // end in the same 404.
    json* key = b.store.find("keys", "key_id", keyId);
    if (key) {
        json* sub = b.store.find("subscriptions", "id", (*key)["subscription_id"].get<std::string>());
        if (sub && (*sub)["account_id"] == account["id"]) return *key;
    }
    throw Fail(404, "key_not_found", "Ключ не найден.");
}

bool listHas(const json& list, const json& value) {
    // A list that is not an array, such as null, counts as not containing the value, so the
    // request is rejected.
    return list.is_array() && std::find(list.begin(), list.end(), value) != list.end();
}

void needAvailable(const json& key, const char* flag) {
    // The flag must be exactly boolean true. Missing, null or false all give the same 400.
    if (key[flag] != json(true)) throw Fail(400, "not_available", "Эта настройка недоступна для ключа.");
}

// Bundle of a key for one installation: the peer's keys and address, the server from the VPN settings.
json bundleFor(Backend& b, const json& key, const std::string& installId) {
    // Callers must not hold the store lock, because this function takes it itself. The settings
    // and peer are read under the lock. The lock is released while the hook runs, so a slow hook
    // does not block other requests, and hookMu keeps hooks from running at the same time. The
    // lock is taken again to record the provisioning.
    VpnSettings s;
    json peer;
    {
        auto lk = b.store.lock();
        s = b.vpn.settings(b.store);
        peer = b.vpn.peer(b.store, s, key["key_id"], installId);
    }
    if (peer["hook_needed"] == json(true)) {
        std::lock_guard<std::mutex> hook(b.vpn.hookMu);
        // If the hook fails, nothing is recorded as provisioned, and the caller gets a 502.
        if (!Vpn::runHook(s.peerHook, peer["public_key"], peer["address"])) {
            Backend::say("devbackend: peer hook failed for " + peer["public_key"].get<std::string>());
            throw Fail(502, "provisioning_failed", "Не удалось подготовить подключение. Попробуйте позже.");
        }
        auto lk = b.store.lock();
        b.vpn.provisioned(b.store, key["key_id"], installId, s.serverPublicKey);
    }
    json iface = {{"private_key", peer["private_key"]}, {"address", peer["address"]}, {"mtu", s.mtu}, {"dns", s.dns}};
    // AWG parameters are added only for awg keys. A settings object is used whole; otherwise
    // kDefaultAwg is used.
    if (key["protocol"] == "awg") iface["awg"] = s.awg.is_object() ? s.awg : kDefaultAwg;
    return {{"interface", iface},
            {"peer", {{"public_key", s.serverPublicKey}, {"allowed_ips", s.allowedIps}, {"keepalive", s.keepalive}}},
            {"endpoints", s.endpoints}};
}

std::string awgValue(const json& v) {
    // Strings are written as they are, and other values as JSON text, so 3 becomes "3".
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// The configuration file a WireGuard or AmneziaWG app imports, for the bundle's first endpoint.
std::string configText(const json& bundle) {
    const json& i = bundle["interface"];
    const json& p = bundle["peer"];
    auto join = [](const json& list) {
        std::string out;
        // Joins the items with ", ", so ["a","b"] becomes "a, b".
        for (const auto& v : list) out += (out.empty() ? "" : ", ") + v.get<std::string>();
        return out;
    };
    std::string t = "[Interface]\nPrivateKey = " + i["private_key"].get<std::string>() +
                    "\nAddress = " + i["address"].get<std::string>() + "\nMTU = " + std::to_string(i["mtu"].get<int>()) + "\n";
    // An empty DNS list leaves the DNS line out of the file.
    if (!i["dns"].empty()) t += "DNS = " + join(i["dns"]) + "\n";
    // The parameters are written in this fixed order, and only the ones the awg object contains.
    if (i.contains("awg"))
        for (const char* k : {"Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1", "H2", "H3", "H4", "I1", "I2", "I3", "I4", "I5"})
            if (i["awg"].contains(k)) t += std::string(k) + " = " + awgValue(i["awg"][k]) + "\n";
    t += "\n[Peer]\nPublicKey = " + p["public_key"].get<std::string>() + "\nAllowedIPs = " + join(p["allowed_ips"]) + "\n";
    // Only the first endpoint is written. With no endpoints the file has no Endpoint line.
    if (!bundle["endpoints"].empty()) {
        const json& e = bundle["endpoints"][0];
        std::string host = e["host"];
        // A host containing ':', such as an IPv6 literal, is put in brackets so the port separator
        // stays unambiguous.
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        t += "Endpoint = " + host + ":" + std::to_string(e["port"].get<int>()) + "\n";
    }
    t += "PersistentKeepalive = " + std::to_string(p["keepalive"].get<int>()) + "\n";
    return t;
}

}  // namespace

json keyView(Backend& b, const json& k) {
    // exit_countries and scope_catalog come from the document-wide lists, so they are the same for
    // every key. created_at is converted to ISO text.
    const json& d = b.store.doc;
    return {
        {"key_id", k["key_id"]},
        {"subscription_id", k["subscription_id"]},
        {"key_number", k["key_number"]},
        {"protocol", k["protocol"]},
        {"protocols", k["protocols"]},
        {"protocol_switch_available", k["protocol_switch_available"]},
        {"routing_mode_available", k["routing_mode_available"]},
        {"routing_mode", k["routing_mode"]},
        {"routing_modes", k["routing_modes"]},
        {"exit_country_available", k["exit_country_available"]},
        {"exit_country", k["exit_country"]},
        {"exit_countries", d["exit_countries"]},
        {"scope_available", k["scope_available"]},
        {"scope_enabled", k["scope_enabled"]},
        {"scope_services", k["scope_services"]},
        {"scope_catalog", d["scope_catalog"]},
        {"youtube_available", k["youtube_available"]},
        {"youtube_via_node", k["youtube_via_node"]},
        {"app_only", k["app_only"]},
        {"created_at", isoTime(k["created_at"].get<std::int64_t>())},
    };
}

void addKeyRoutes(Backend& b) {
    b.route("GET", "/api/cabinet/keys/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        json items = json::array();
        // Every key in the store is scanned. A key whose subscription is missing, or belongs to
        // another account, is left out.
        for (const auto& k : b.store.doc["keys"]) {
            json* sub = b.store.find("subscriptions", "id", k["subscription_id"].get<std::string>());
            if (sub && (*sub)["account_id"] == account["id"]) items.push_back(keyView(b, k));
        }
        c.reply({{"items", items}});
    });

    b.route("POST", "/api/cabinet/keys/([^/]+)/([a-z-]+)/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        // Ownership is checked before the action name, so an unknown action on a foreign key still
        // gives key_not_found. Each branch changes the stored key in place, and the reply is built
        // from the updated key.
        json& key = ownKey(b, account, c.m[0]);
        const std::string& action = c.m[1];
        if (action == "scope") {
            needAvailable(key, "scope_available");
            bool enabled = needBool(c, "enabled");
            if (!c.body.contains("services") || !c.body["services"].is_array())
                throw Fail(400, "invalid_value", "Поле services должно быть списком.");
            std::set<std::string> services;
            for (const auto& s : c.body["services"]) {
                bool known = false;
                // A service is accepted only if it equals a catalog code. Non-strings are rejected
                // next.
                for (const auto& item : b.store.doc["scope_catalog"]) known = known || item["code"] == s;
                if (!s.is_string() || !known) throw Fail(400, "invalid_value", "Неизвестный сервис.");
                // The std::set removes duplicates and sorts the services, so ["b","a","b"] is
                // stored as ["a","b"].
                services.insert(s.get<std::string>());
            }
            // Disabling with an empty list is allowed. Enabling needs at least one service.
            if (enabled && services.empty()) throw Fail(400, "invalid_value", "Отметьте хотя бы один сервис.");
            key["scope_enabled"] = enabled;
            key["scope_services"] = json(std::vector<std::string>(services.begin(), services.end()));
        } else if (action == "youtube") {
            needAvailable(key, "youtube_available");
            key["youtube_via_node"] = needBool(c, "enabled");
        } else if (action == "exit-country") {
            needAvailable(key, "exit_country_available");
            std::string code = needText(c, "code");
            if (key["routing_mode"] == "all_rf")
                throw Fail(400, "not_available", "В режиме «Россия» страна выхода не выбирается.");
            // An empty code is accepted without a catalog entry and clears exit_country to null.
            bool known = code.empty();
            for (const auto& item : b.store.doc["exit_countries"]) known = known || item["code"] == code;
            if (!known) throw Fail(400, "invalid_value", "Неизвестная страна.");
            key["exit_country"] = code.empty() ? json(nullptr) : json(code);
        } else if (action == "routing-mode") {
            needAvailable(key, "routing_mode_available");
            std::string mode = needText(c, "mode");
            // The routing mode can't change while scope_enabled is true. The scope action must
            // disable it first.
            if (key["scope_enabled"] == json(true))
                throw Fail(400, "not_available", "Режим не меняется, пока включены выбранные сервисы.");
            if (!listHas(key["routing_modes"], json(mode))) throw Fail(400, "invalid_value", "Неизвестный режим.");
            key["routing_mode"] = mode;
        } else if (action == "protocol") {
            needAvailable(key, "protocol_switch_available");
            std::string protocol = needText(c, "protocol");
            if (!listHas(key["protocols"], json(protocol))) throw Fail(400, "invalid_value", "Неизвестный протокол.");
            key["protocol"] = protocol;
        } else {
            throw Fail(404, "not_found", "Нет такого действия.");
        }
        b.store.markDirty();
        c.reply({{"key", keyView(b, key)}});
    });

    b.route("GET", "/api/cabinet/keys/([^/]+)/bundle/", [&b](Call& c) {
        std::string installId = c.param("install_id");
        // A missing or empty install_id is rejected before any lock is taken.
        if (installId.empty()) throw Fail(400, "install_id_required", "Не указан идентификатор установки.");
        json key;
        {
            auto lk = b.store.lock();
            json& account = requireAccount(b, c);
            // The key is copied rather than referenced, because bundleFor runs after the lock is
            // released, when the document may change.
            key = ownKey(b, account, c.m[0]);
            // An app_only key is bound to the install_id stored on it, so any other installation
            // gets a 403.
            if (key["app_only"] == json(true) && key["install_id"] != installId)
                throw Fail(403, "gift_other_device", "Подарок активирован на другом устройстве.");
            json* sub = b.store.find("subscriptions", "id", key["subscription_id"].get<std::string>());
            std::string status = subscriptionStatus(b, *sub);
            // Only the active and grace statuses allow a bundle. Any other status gives a 403.
            if (status != "active" && status != "grace")
                throw Fail(403, "subscription_inactive", "Подписка не активна. Продлите её, чтобы подключиться.");
        }
        c.reply(bundleFor(b, key, installId));
    });

    b.route("GET", "/api/cabinet/keys/([^/]+)/config/", [&b](Call& c) {
        json key;
        {
            auto lk = b.store.lock();
            json& account = requireAccount(b, c);
            key = ownKey(b, account, c.m[0]);
            // Keys marked app_only have no exported file at all.
            if (key["app_only"] == json(true))
                throw Fail(403, "app_only", "Подарок от друга работает только в приложении — файла у него нет.");
        }
        // The exported file is a device of its own: it gets its own peer and address.
        c.text(configText(bundleFor(b, key, "export")), "text/plain; charset=utf-8");
    });
}

}  // namespace devb
