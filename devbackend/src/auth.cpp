// Sign-in: ALTCHA challenges, e-mail codes, passwords, bearer sessions with token rotation, the account.
#include "backend.h"

#include <httplib.h>

namespace devb {

namespace {

// A sign-in or recovery code stays valid for 600 seconds after it is sent. The verify route
// compares this absolute expiry, stored in tmp.codes, with the store clock.
constexpr std::int64_t kCodeLifetime = 600;
// Sessions slide. Each authenticated request moves expires_at to 30 days (2,592,000 s) past that
// request, so only a month without use ends a session.
constexpr std::int64_t kSessionIdle = 30 * 86400;
// An old token keeps working this long after a rotation, for requests already under way.
constexpr std::int64_t kRotationGrace = 60;

// An absent or null "altcha" member passes unless the options require it. A non-string value, or a
// solution the verifier refuses, gives 400 altcha_invalid. The verifier's reason goes only to
// stdout, never to the client. The sign-in routes call this before taking the store lock.
void checkAltcha(Backend& b, const Call& c) {
    if (!c.body.contains("altcha") || c.body["altcha"].is_null()) {
        if (b.opt.altchaRequired)
            throw Fail(400, "altcha_required", "Не пройдена проверка, что вы не робот. Попробуйте ещё раз.");
        return;
    }
    // The verifier answers with an empty string to accept and with a reason otherwise. A
    // non-string member gets a fixed reason so that both cases share the refusal below.
    std::string why = c.body["altcha"].is_string() ? b.altcha.verify(c.body["altcha"].get<std::string>(), b.store.now())
                                                   : "altcha is not a text";
    if (!why.empty()) {
        Backend::say("devbackend: altcha refused: " + why);
        throw Fail(400, "altcha_invalid", "Проверка не пройдена. Попробуйте ещё раз.");
    }
}

// The address is lowered and trimmed before it is checked. The same mailbox then always gives the
// same code key, rate-limit key and account lookup.
std::string needEmail(const Call& c) {
    std::string email = lowerTrim(needText(c, "email"));
    if (!isEmail(email)) throw Fail(400, "invalid_email", "Введите почту.");
    return email;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). For example, "пароль12" is
// 14 bytes but 8 characters, so it meets the 8-character rule in set-password.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char ch : utf8)
        if ((ch & 0xC0) != 0x80) ++n;
    return n;
}

// One shared 429 answer, thrown by copy from request-code, verify-code and password-login.
const Fail kTryLater(429, "try_later", "Слишком много попыток. Подождите немного.");

}  // namespace

// The caller holds the store lock. The result is a reference into the accounts array, so a later
// push_back to that array may move the element. An empty password_hash means "no password yet":
// verify-code then answers needs_password, and password-login refuses the account.
json& createAccount(Backend& b, const std::string& email) {
    auto& store = b.store;
    store.doc["accounts"].push_back({
        {"id", store.nextId("account", "u-")},
        {"email", email},
        {"password_hash", ""},
        {"created_at", store.now()},
        {"balance_minor", 0},
        {"invite_code", randomCode(8)},
        {"invited_by", nullptr},
        {"gift", nullptr},
        {"announcements_read", json::array()},
        {"accruals", json::array()},
        {"referrals_count", 0},
        {"paid_orders", 0},
    });
    // Marking the store dirty lets dispatch save it after the handler returns.
    store.markDirty();
    return store.doc["accounts"].back();
}

// Before adding a session, drops every session whose expires_at has passed. The stored list
// therefore grows only with live sessions.
std::string newSession(Backend& b, const std::string& accountId) {
    auto& store = b.store;
    auto now = store.now();
    auto& sessions = store.doc["sessions"];
    json kept = json::array();
    for (auto& s : sessions)
        if (s["expires_at"].get<std::int64_t>() >= now) kept.push_back(std::move(s));
    sessions = std::move(kept);
    // Only a digest of the token is kept, so a leaked state file signs nobody in.
    std::string token = randomHex(24);
    // An empty prev_hash with prev_until 0 means there is no earlier token. requireAccount accepts
    // an earlier token only while now <= prev_until.
    sessions.push_back({{"token_hash", sha256Hex(token)},
                        {"account_id", accountId},
                        {"created_at", now},
                        {"expires_at", now + kSessionIdle},
                        {"uses", 0},
                        {"prev_hash", ""},
                        {"prev_until", 0}});
    store.markDirty();
    return token;
}

json& requireAccount(Backend& b, Call& c) {
    const Fail unauthorized(401, "unauthorized", "Войдите снова.");
    std::string auth = c.header("Authorization");
    // The header must begin exactly with "Bearer " (this case, one space). Everything after those
    // 7 characters is the token. A missing header reads as empty and fails here.
    if (auth.rfind("Bearer ", 0) != 0) throw unauthorized;
    std::string hash = sha256Hex(auth.substr(7));
    auto now = b.store.now();
    for (auto& s : b.store.doc["sessions"]) {
        bool current = s["token_hash"] == hash;
        // A token matches either the session's current digest or, within the grace window, the
        // digest it had before the last rotation.
        bool previous = !current && s["prev_hash"] == hash && now <= s["prev_until"].get<std::int64_t>();
        if (!current && !previous) continue;
        // An expired matching session answers 401 at once instead of scanning further.
        if (s["expires_at"].get<std::int64_t>() < now) throw unauthorized;
        json* account = b.store.find("accounts", "id", s["account_id"].get<std::string>());
        if (!account) throw unauthorized;
        // The idle expiry slides for both the current and the previous token.
        s["expires_at"] = now + kSessionIdle;
        // Only the current token counts uses and can trigger rotation. Requests still carrying the
        // old token inside its grace period never rotate again.
        if (current) {
            std::int64_t uses = s["uses"].get<std::int64_t>() + 1;
            s["uses"] = uses;
            // With rotateEvery 3, uses 3, 6, 9 … rotate. The new token goes back in the
            // x-cabinet-token header. Only one earlier token is kept, so a second rotation
            // replaces it. A value of 0 or less turns rotation off.
            if (b.opt.rotateEvery > 0 && uses % b.opt.rotateEvery == 0) {
                std::string token = randomHex(24);
                s["prev_hash"] = s["token_hash"];
                s["prev_until"] = now + kRotationGrace;
                s["token_hash"] = sha256Hex(token);
                c.res.set_header("x-cabinet-token", token);
            }
        }
        // The store is dirtied even without rotation, because expires_at changed.
        b.store.markDirty();
        return *account;
    }
    throw unauthorized;
}

void addAuthRoutes(Backend& b) {
    b.route("GET", "/cabinet/auth/altcha-challenge/", [&b](Call& c) { c.reply(b.altcha.challenge(b.store.now())); });

    b.route("POST", "/cabinet/auth/request-code/", [&b](Call& c) {
        checkAltcha(b, c);
        std::string email = needEmail(c);
        // Only the JSON literal true selects recovery. The string "true" or any other value means
        // sign-in.
        bool recovery = c.body.value("recovery", json(false)) == json(true);
        auto lk = b.store.lock();
        // At most 5 requests per address in 600 seconds. limited counts this request before
        // checking, so the sixth is refused, and refused requests keep counting.
        if (b.limited("code:" + email, 5, 600)) throw kTryLater;
        if (recovery && !b.store.accountByEmail(email)) {
            // Nobody to recover: answer as usual so the form tells nothing about which addresses exist.
            Backend::say("devbackend: no account for " + email + ", recovery code not sent");
            c.reply({{"ok", true}});
            return;
        }
        // Codes are keyed by purpose and address, so a sign-in code cannot complete recovery. A
        // new request replaces the earlier code and resets its wrong-guess count.
        std::string code = randomDigits(6);
        b.tmp.codes[(recovery ? "recovery:" : "signin:") + email] = {code, b.store.now() + kCodeLifetime, 0};
        b.tmp.lastCode[email] = code;
        // The code is printed on stdout; this route sends no mail.
        Backend::say("devbackend: code for " + email + ": " + code);
        c.reply({{"ok", true}});
    });

    b.route("POST", "/cabinet/auth/verify-code/", [&b](Call& c) {
        checkAltcha(b, c);
        std::string email = needEmail(c);
        std::string code = lowerTrim(needText(c, "code"));
        bool recovery = c.body.value("recovery", json(false)) == json(true);
        auto lk = b.store.lock();
        // Ten verification attempts per address in 600 seconds, shared by both purposes and
        // counted whether or not they succeed.
        if (b.limited("verify:" + email, 10, 600)) throw kTryLater;
        const Fail invalid(400, "invalid_code", "Код не подошёл. Проверьте и введите ещё раз.");
        auto it = b.tmp.codes.find((recovery ? "recovery:" : "signin:") + email);
        if (it == b.tmp.codes.end()) throw invalid;
        // An expired code is erased when it is looked up.
        if (it->second.expires < b.store.now()) {
            b.tmp.codes.erase(it);
            throw invalid;
        }
        if (!constantTimeEqual(it->second.code, code)) {
            // A code survives a few typos, not a search.
            if (++it->second.wrong >= 5) b.tmp.codes.erase(it);
            throw invalid;
        }
        // A code works once: it is erased before the session is made.
        b.tmp.codes.erase(it);
        json* account = b.store.accountByEmail(email);
        // Verifying a code for an unknown address creates the account, so code sign-in also signs
        // people up.
        if (!account) account = &createAccount(b, email);
        std::string token = newSession(b, (*account)["id"].get<std::string>());
        c.reply({{"token", token}, {"needs_password", (*account)["password_hash"].get<std::string>().empty()}});
    });

    b.route("POST", "/cabinet/auth/password-login/", [&b](Call& c) {
        checkAltcha(b, c);
        std::string email = needEmail(c);
        std::string password = needText(c, "password");
        auto lk = b.store.lock();
        // Only failures are counted, and a success does not clear them. Five failures in 600
        // seconds block this address even when the right password is sent.
        if (b.recentAttempts("loginfail:" + email, 600) >= 5) throw kTryLater;
        json* account = b.store.accountByEmail(email);
        // An unknown address and an account without a password fail the same way as a wrong
        // password.
        std::string hash = account ? (*account)["password_hash"].get<std::string>() : "";
        if (hash.empty() || !passwordMatches(password, hash)) {
            b.noteAttempt("loginfail:" + email);
            throw Fail(401, "invalid_credentials", "Почта или пароль не подошли.");
        }
        c.reply({{"token", newSession(b, (*account)["id"].get<std::string>())}});
    });

    b.route("POST", "/cabinet/auth/set-password/", [&b](Call& c) {
        // The lock is taken before requireAccount, which needs it held. Only the bearer session is
        // asked for, not the old password. The address must match the session's own account.
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        std::string email = lowerTrim(needText(c, "email"));
        std::string password = needText(c, "password");
        std::string confirm = needText(c, "password_confirm");
        if (email != account["email"]) throw Fail(403, "forbidden", "Можно сменить пароль только своей почты.");
        // Length is counted in characters, not bytes, and is checked before the confirmation is
        // compared.
        if (characters(password) < 8) throw Fail(400, "password_too_short", "Пароль должен быть не короче 8 символов.");
        if (confirm != password) throw Fail(400, "password_mismatch", "Пароли не совпадают.");
        account["password_hash"] = passwordHash(password);
        b.store.markDirty();
        c.reply({{"ok", true}});
    });

    b.route("GET", "/api/cabinet/me/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& a = requireAccount(b, c);
        std::int64_t balance = a["balance_minor"];
        // emails is an array holding the account's single address.
        c.reply({{"id", a["id"]},
                 {"emails", json::array({a["email"]})},
                 {"balance_minor", balance},
                 {"balance_label", rubLabel(balance)},
                 {"has_password", !a["password_hash"].get<std::string>().empty()},
                 {"invite_code", a["invite_code"]},
                 {"created_at", isoTime(a["created_at"].get<std::int64_t>())}});
    });
}

}  // namespace devb
