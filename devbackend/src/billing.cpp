// Subscriptions, plans, bonuses, checkout with a local payment page, and purchases without an account.
#include "backend.h"

#include <ctime>

#include <httplib.h>

namespace devb {

namespace {

// A pending order becomes closed once created_at + 1800 < now. For example, created at 1000, it is
// still pending at 2800 and closed at 2801.
constexpr std::int64_t kOrderLifetime = 1800;  // an unpaid payment link dies after 30 minutes
// An auto-renewing subscription counts as "grace" for 3 days (259,200 s) after it expires.
constexpr std::int64_t kGraceDays = 3;

// Linear scan of the plans array. The pointer points into the store document.
const json* planByCode(Backend& b, const std::string& code) {
    for (const auto& p : b.store.doc["plans"])
        if (p["code"] == code) return &p;
    return nullptr;
}

json planView(const json& p) {
    return {{"code", p["code"]},
            {"title", p["title"]},
            {"product", p["product"]},
            {"price_minor", p["price_minor"]},
            {"price_label", rubLabel(p["price_minor"].get<std::int64_t>())},
            {"currency", "RUB"},
            {"duration_unit", p["duration_unit"]},
            {"duration_value", p["duration_value"]}};
}

// An unknown status is shown as its own text.
std::string statusLabel(const std::string& status) {
    if (status == "active") return "Активна";
    if (status == "grace") return "Оплата задерживается";
    if (status == "suspended") return "Приостановлена";
    if (status == "expired") return "Истекла";
    if (status == "cancelled") return "Отменена";
    return status;
}

// Works in UTC and lets timegm normalise the month overflow. Thirteen months rolls the year. Jan
// 31 plus one month gives "Feb 31", which becomes Mar 3, or Mar 2 in a leap year.
std::int64_t addMonths(std::int64_t t, int months) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    tm.tm_mon += months;
    return static_cast<std::int64_t>(timegm(&tm));
}

// A missing subscription and another account's subscription get the same 404, so the answer does
// not tell them apart.
json& ownSubscription(Backend& b, const json& account, const std::string& id) {
    json* sub = b.store.find("subscriptions", "id", id);
    if (!sub || (*sub)["account_id"] != account["id"])
        throw Fail(404, "subscription_not_found", "Подписка не найдена.");
    return *sub;
}

// Pending orders older than their lifetime are closed when next looked at.
std::string orderStatus(Backend& b, json& order) {
    // The order is closed lazily, only when something reads its status, and the change is saved
    // through markDirty.
    if (order["status"] == "pending" && order["created_at"].get<std::int64_t>() + kOrderLifetime < b.store.now()) {
        order["status"] = "closed";
        b.store.markDirty();
    }
    return order["status"];
}

// key_number is the id without its first four characters, the "key-" prefix passed to nextId. A
// new key starts with wg, smart routing and no exit country.
json newKey(Backend& b, const std::string& subscriptionId) {
    std::string kid = b.store.nextId("key", "key-");
    return {{"key_id", kid}, {"subscription_id", subscriptionId}, {"key_number", kid.substr(4)}, {"protocol", "wg"},
            {"protocols", json::array({"wg", "awg"})}, {"protocol_switch_available", true},
            {"routing_mode_available", true}, {"routing_mode", "smart"},
            {"routing_modes", json::array({"smart", "all_foreign", "all_rf"})}, {"exit_country_available", true},
            {"exit_country", nullptr}, {"scope_available", true}, {"scope_enabled", false},
            {"scope_services", json::array()}, {"youtube_available", true}, {"youtube_via_node", true},
            {"app_only", false}, {"install_id", nullptr}, {"created_at", b.store.now()}};
}

// Settles a paid order: extends or creates the subscription, spends the bonus, pays the referrer.
void settle(Backend& b, json& order) {
    auto& store = b.store;
    auto now = store.now();
    const json* plan = planByCode(b, order["plan_code"]);
    // A plan withdrawn after checkout throws before anything changes. The order stays pending.
    if (!plan) throw Fail(409, "unknown_plan", "Тариф больше не продаётся.");
    json* account = nullptr;
    // A purchase by an address that already has an account gets login "manual": the buyer must
    // sign in. Otherwise an account is created and login is "auto".
    if (order["kind"] == "purchase") {
        account = store.accountByEmail(order["email"]);
        order["login"] = account ? "manual" : "auto";
        if (!account) account = &createAccount(b, order["email"]);
        order["account_id"] = (*account)["id"];
    } else {
        account = store.find("accounts", "id", order["account_id"].get<std::string>());
        if (!account) throw Fail(409, "account_gone", "Аккаунт не найден.");
    }
    // Plans counted in any unit other than months extend by one month.
    int months = (*plan)["duration_unit"] == "months" ? (*plan)["duration_value"].get<int>() : 1;
    // The bonus taken is capped by the current balance, so the balance never goes below zero. With
    // balance 3000 and bonus_minor 5000, 3000 is taken, leaving 0.
    std::int64_t balance = (*account)["balance_minor"];
    (*account)["balance_minor"] = balance - std::min(balance, order["bonus_minor"].get<std::int64_t>());

    json* sub = nullptr;
    // An empty or missing subscription_id, or one no longer found, makes a new subscription.
    std::string sid = order.value("subscription_id", json("")).get<std::string>();
    if (!sid.empty()) sub = store.find("subscriptions", "id", sid);
    if (sub) {
        // Extends from the later of now and the current expiry. An active subscription gains time
        // from its end, and a lapsed one from today. Status "auto" leaves the visible status to
        // subscriptionStatus.
        std::int64_t from = std::max(now, (*sub)["expires_at"].get<std::int64_t>());
        (*sub)["expires_at"] = addMonths(from, months);
        (*sub)["plan_code"] = order["plan_code"];
        (*sub)["status"] = "auto";
        (*sub)["status_label"] = nullptr;
        (*sub)["auto_renew"] = true;  // card payments switch renewal on
        // Paying for an app-only subscription frees it and its keys from the app and from their
        // install binding.
        if ((*sub)["app_only"] == json(true)) {
            // A paid gift becomes an ordinary subscription, usable anywhere.
            (*sub)["app_only"] = false;
            if ((*sub)["title"] == "Подарок от друга") (*sub)["title"] = "";
            for (auto& k : store.doc["keys"])
                if (k["subscription_id"] == sid) {
                    k["app_only"] = false;
                    k["install_id"] = nullptr;
                }
        }
    } else {
        // A new subscription starts with one key.
        sid = store.nextId("subscription", "sub-");
        store.doc["subscriptions"].push_back({
            {"id", sid}, {"account_id", (*account)["id"]}, {"display_id", sid.substr(4)}, {"title", ""},
            {"plan_code", order["plan_code"]}, {"status", "auto"}, {"status_label", nullptr},
            {"expires_at", addMonths(now, months)}, {"auto_renew", true}, {"app_only", false}, {"created_at", now},
        });
        store.doc["keys"].push_back(newKey(b, sid));
    }
    order["subscription_id"] = sid;

    if ((*account)["invited_by"].is_string()) {
        if (json* ref = store.find("accounts", "id", (*account)["invited_by"].get<std::string>())) {
            // paid_orders is incremented only after this, so first means the invited account's
            // first paid order. That order gives the referrer a flat 5000. Later orders give 35%
            // of the amount paid, rounded down: 29,900 gives 10,465.
            bool first = (*account)["paid_orders"].get<std::int64_t>() == 0;
            std::int64_t amount = first ? 5000 : order["amount_minor"].get<std::int64_t>() * 35 / 100;
            if (amount > 0) {
                (*ref)["balance_minor"] = (*ref)["balance_minor"].get<std::int64_t>() + amount;
                (*ref)["accruals"].push_back({{"title", first ? "Первая оплата друга" : "35% с оплаты друга"},
                                              {"amount_minor", amount},
                                              {"created_at", now}});
            }
        }
    }
    (*account)["paid_orders"] = (*account)["paid_orders"].get<std::int64_t>() + 1;
    order["status"] = "paid";
    order["paid_at"] = now;
    store.markDirty();
}

// Title and body are inserted into the HTML as given.
std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html lang=ru><meta charset=utf-8><meta name=viewport content='width=device-width'>"
           "<title>" + title + "</title><style>body{font-family:sans-serif;max-width:28rem;margin:3rem auto;padding:0 1rem}"
           "button{font-size:1rem;padding:.6rem 1.2rem;margin:.3rem .3rem 0 0}</style><h1>" + title + "</h1>" + body;
}

}  // namespace

// Any stored status other than "auto" is returned as is. With expires_at 1000 and auto_renew on,
// it is active before 1000, grace from 1000 through 260,199, and expired from 260,200. Without
// auto_renew it is expired from 1000.
std::string subscriptionStatus(Backend& b, const json& sub) {
    std::string st = sub["status"];
    if (st != "auto") return st;
    auto now = b.store.now();
    std::int64_t exp = sub["expires_at"];
    if (now < exp) return "active";
    if (sub["auto_renew"] == json(true) && now < exp + kGraceDays * 86400) return "grace";
    return "expired";
}

json subscriptionView(Backend& b, const json& sub) {
    // A subscription whose plan is missing from the catalogue is shown with a fixed gift plan
    // instead.
    const json* plan = planByCode(b, sub["plan_code"]);
    json planJson = plan ? json{{"code", (*plan)["code"]}, {"title", (*plan)["title"]}, {"product", (*plan)["product"]}}
                         : json{{"code", sub["plan_code"]}, {"title", "Подарок"}, {"product", "Вострель Смарт"}};
    std::string status = subscriptionStatus(b, sub);
    bool autoRenew = sub["auto_renew"] == json(true);
    std::int64_t exp = sub["expires_at"];
    return {{"id", sub["id"]},
            {"display_id", sub["display_id"]},
            {"title", sub["title"]},
            {"plan", planJson},
            {"status", status},
            {"status_label", sub["status_label"].is_string() ? sub["status_label"] : json(statusLabel(status))},
            {"expires_at", isoTime(exp)},
            {"auto_renew", autoRenew},
            {"next_charge_at", autoRenew ? json(isoTime(exp)) : json(nullptr)},
            {"app_only", sub["app_only"]},
            {"created_at", isoTime(sub["created_at"].get<std::int64_t>())}};
}

void addBillingRoutes(Backend& b) {
    b.route("GET", "/api/cabinet/subscriptions/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        json items = json::array();
        for (const auto& s : b.store.doc["subscriptions"])
            if (s["account_id"] == account["id"]) items.push_back(subscriptionView(b, s));
        c.reply({{"items", items}});
    });

    // Only renewal is switched off. The subscription stays active until it expires, and afterwards
    // goes straight to expired with no grace period.
    b.route("POST", "/api/cabinet/subscriptions/([^/]+)/autorenew-disable/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        json& sub = ownSubscription(b, account, c.m[0]);
        sub["auto_renew"] = false;
        b.store.markDirty();
        c.reply({{"ok", true}, {"subscription", subscriptionView(b, sub)}});
    });

    b.route("GET", "/api/cabinet/plans/", [&b](Call& c) {
        auto lk = b.store.lock();
        requireAccount(b, c);
        json plans = json::array();
        for (const auto& p : b.store.doc["plans"]) plans.push_back(planView(p));
        c.reply({{"plans", plans}});
    });

    b.route("GET", "/api/cabinet/app/bonus/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        std::int64_t balance = account["balance_minor"];
        c.reply({{"balance_minor", balance}, {"balance_label", rubLabel(balance)}});
    });

    b.route("POST", "/api/cabinet/app/checkout/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        std::string planCode = needText(c, "plan_code");
        // An empty subscription_id asks for a new subscription; a non-empty one has to belong to
        // the caller.
        std::string subId = needText(c, "subscription_id");
        bool useBonus = needBool(c, "use_bonus");
        const json* plan = planByCode(b, planCode);
        if (!plan) throw Fail(400, "unknown_plan", "Нет такого тарифа.");
        if (!subId.empty()) ownSubscription(b, account, subId);
        std::int64_t price = (*plan)["price_minor"];
        // At least one ruble is paid with the user's own money.
        std::int64_t bonus = useBonus ? std::max<std::int64_t>(0, std::min(account["balance_minor"].get<std::int64_t>(), price - 100)) : 0;
        // The order id is hexadecimal, matching the [0-9a-f]+ pattern of the /pay/ routes.
        std::string id = randomHex(16);
        b.store.doc["orders"].push_back({{"id", id}, {"kind", "checkout"}, {"account_id", account["id"]},
                                         {"email", account["email"]}, {"plan_code", planCode},
                                         {"subscription_id", subId}, {"amount_minor", price - bonus},
                                         {"bonus_minor", bonus}, {"status", "pending"}, {"created_at", b.store.now()}});
        b.store.markDirty();
        c.reply({{"pay_url", b.store.selfUrl + "/pay/" + id},
                 {"order_id", id},
                 {"amount_minor", price - bonus},
                 {"amount_label", rubLabel(price - bonus)}});
    });

    // The payment page needs no session: the order id in the link is enough.
    b.route("GET", "/pay/([0-9a-f]+)", [&b](Call& c) {
        auto lk = b.store.lock();
        json* order = b.store.find("orders", "id", c.m[0]);
        if (!order) {
            c.text(page("Заказ не найден", "<p>Такой ссылки на оплату нет.</p>"), "text/html; charset=utf-8", 404);
            return;
        }
        std::string status = orderStatus(b, *order);
        const json* plan = planByCode(b, (*order)["plan_code"]);
        std::string what = plan ? (*plan)["title"].get<std::string>() : (*order)["plan_code"].get<std::string>();
        std::string body;
        if (status == "pending") {
            std::int64_t amount = (*order)["amount_minor"], bonus = (*order)["bonus_minor"];
            body = "<p>Тариф: <b>" + what + "</b></p><p>К оплате: <b id=amount>" + rubLabel(amount) + "</b>" +
                   (bonus > 0 ? " (бонусами: " + rubLabel(bonus) + ")" : "") + "</p>"
                   "<form method=post action='/pay/" + c.m[0] + "/confirm'><button id=pay>Оплатить</button></form>"
                   "<form method=post action='/pay/" + c.m[0] + "/cancel'><button id=cancel>Отменить</button></form>"
                   "<p><small>Тестовая страница оплаты devbackend: деньги не списываются.</small></p>";
        } else if (status == "paid") {
            body = "<p id=status>Оплачено. Вернитесь в приложение.</p>";
        } else {
            body = "<p id=status>Ссылка на оплату больше не действует.</p>";
        }
        c.text(page("Оплата подписки", body), "text/html; charset=utf-8");
    });

    b.route("POST", "/pay/([0-9a-f]+)/(confirm|cancel)", [&b](Call& c) {
        auto lk = b.store.lock();
        json* order = b.store.find("orders", "id", c.m[0]);
        if (!order) {
            c.text(page("Заказ не найден", "<p>Такой ссылки на оплату нет.</p>"), "text/html; charset=utf-8", 404);
            return;
        }
        // Only a pending order can be confirmed or cancelled. A second confirm gets 409, so settle
        // runs at most once per order.
        if (orderStatus(b, *order) != "pending") {
            c.text(page("Оплата подписки", "<p id=status>Ссылка на оплату больше не действует.</p>"),
                   "text/html; charset=utf-8", 409);
            return;
        }
        if (c.m[1] == "cancel") {
            (*order)["status"] = "closed";
            b.store.markDirty();
            c.text(page("Оплата отменена", "<p id=status>Оплата отменена.</p>"), "text/html; charset=utf-8");
            return;
        }
        // If settle throws, dispatch answers with its JSON error, not an HTML page.
        settle(b, *order);
        Backend::say("devbackend: order " + c.m[0] + " paid for " + (*order)["email"].get<std::string>());
        c.text(page("Оплата прошла", "<p id=status>Оплачено. Вернитесь в приложение — срок обновится сам.</p>"),
               "text/html; charset=utf-8");
    });

    // The catalogue is served without a session.
    b.route("GET", "/api/cabinet/app/catalog/", [&b](Call& c) {
        auto lk = b.store.lock();
        json plans = json::array();
        for (const auto& p : b.store.doc["plans"]) plans.push_back(planView(p));
        c.reply({{"plans", plans}, {"methods", b.store.doc["payment_methods"]}});
    });

    b.route("POST", "/api/cabinet/app/purchase/", [&b](Call& c) {
        std::string email = lowerTrim(needText(c, "email"));
        std::string planCode = needText(c, "plan_code");
        // A non-string install_id is stored as an empty string.
        std::string installId = c.body.value("install_id", json("")).is_string() ? c.body.value("install_id", "") : "";
        if (!isEmail(email)) throw Fail(400, "invalid_email", "Введите почту.");
        auto lk = b.store.lock();
        const json* plan = planByCode(b, planCode);
        if (!plan) throw Fail(400, "unknown_plan", "Нет такого тарифа.");
        // Five purchases per address and 30 per client IP in 600 seconds. When the address limit
        // is hit, the || skips the second call, so the IP is not counted.
        if (b.limited("purchase:" + email, 5, 600) || b.limited("purchase-from:" + c.remoteAddr(), 30, 600))
            throw Fail(429, "try_later", "Слишком много попыток, подождите.");
        // The claim signs the buyer in once paid, so only its digest is kept.
        std::string claim = randomHex(24);
        // The claim is returned only in this answer. Later status checks look the order up by the
        // claim's digest.
        std::string id = randomHex(16);
        b.store.doc["orders"].push_back({{"id", id}, {"kind", "purchase"}, {"email", email}, {"install_id", installId},
                                         {"claim_hash", sha256Hex(claim)}, {"plan_code", planCode},
                                         {"subscription_id", ""}, {"amount_minor", (*plan)["price_minor"]},
                                         {"bonus_minor", 0}, {"status", "pending"}, {"created_at", b.store.now()},
                                         {"token_delivered", false}});
        b.store.markDirty();
        c.reply({{"claim", claim}, {"pay_url", b.store.selfUrl + "/pay/" + id}, {"status", "pending"}});
    });

    b.route("GET", "/api/cabinet/app/purchase/([^/]+)/", [&b](Call& c) {
        auto lk = b.store.lock();
        // Orders are found by the claim's digest. A claim is forgotten one day after payment, or
        // two days after creation whatever its state.
        json* order = b.store.find("orders", "claim_hash", sha256Hex(c.m[0]));
        // Settled claims are forgotten a day later.
        if (!order || (order->contains("paid_at") && (*order)["paid_at"].get<std::int64_t>() + 86400 < b.store.now()) ||
            (*order)["created_at"].get<std::int64_t>() + 2 * 86400 < b.store.now())
            throw Fail(404, "not_found", "Покупка не найдена.");
        // Reading the status here also closes an expired pending order.
        std::string status = orderStatus(b, *order);
        if (status != "paid") {
            c.reply({{"status", status}});
            return;
        }
        json answer = {{"status", "paid"}, {"login", (*order)["login"]}};
        // The first status answer after payment for a new account carries a session token.
        // token_delivered stops any later answer from making another.
        if ((*order)["login"] == "auto" && (*order)["token_delivered"] == json(false)) {
            // The new account is signed in once, by the first status answer after payment.
            answer["token"] = newSession(b, (*order)["account_id"].get<std::string>());
            (*order)["token_delivered"] = true;
            b.store.markDirty();
        }
        // For an existing account, the address is returned so the app can ask the buyer to sign
        // in.
        if ((*order)["login"] == "manual") answer["email"] = (*order)["email"];
        c.reply(answer);
    });
}

}  // namespace devb
