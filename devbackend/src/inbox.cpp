// Inbox (announcements, incidents, support threads with an optional automatic answer) and referrals.
#include "backend.h"

#include <algorithm>

#include <httplib.h>

namespace devb {

namespace {

// Writes the automatic support answers whose time has come.
void deliverReplies(Backend& b) {
    // Callers must hold the store lock, because this writes to the document. Each thread whose
    // numeric reply_at has passed gets one support message. The message is dated reply_at, not
    // now, so a late delivery still shows the scheduled time.
    auto now = b.store.now();
    for (auto& t : b.store.doc["threads"]) {
        // With reply_at = 1000, the thread is skipped at now = 999 and answered at now = 1000. A
        // null reply_at means no answer is pending.
        if (!t["reply_at"].is_number() || t["reply_at"].get<std::int64_t>() > now) continue;
        t["messages"].push_back({{"sender", "support"},
                                 {"body", b.store.doc["settings"]["support_reply_text"]},
                                 {"created_at", t["reply_at"]}});
        // Each delivered answer raises unread by one. Setting reply_at to null makes sure the
        // answer is written only once.
        t["unread"] = t["unread"].get<std::int64_t>() + 1;
        t["reply_at"] = nullptr;
        b.store.markDirty();
    }
}

json& ownThread(Backend& b, const json& account, const std::string& id) {
    json* t = b.store.find("threads", "id", id);
    // An unknown id and another account's thread give the same 404, so other accounts' thread ids
    // can't be probed.
    if (!t || (*t)["account_id"] != account["id"]) throw Fail(404, "thread_not_found", "Обращение не найдено.");
    return *t;
}

std::string messageText(const Call& c) {
    std::string body = needText(c, "body");
    // lowerTrim is used only to test emptiness, so a body of spaces is rejected, but the stored
    // body is kept untrimmed.
    if (lowerTrim(body).empty()) throw Fail(400, "empty_message", "Напишите сообщение.");
    // The limit counts bytes, so Cyrillic text at two bytes per letter allows roughly 4000
    // letters.
    if (body.size() > 8000) throw Fail(400, "too_long", "Сообщение слишком длинное.");
    return body;
}

// Returns the latest of created_at and every message time. A thread without messages falls back to
// created_at.
std::int64_t lastActivity(const json& t) {
    std::int64_t last = t["created_at"];
    for (const auto& m : t["messages"]) last = std::max(last, m["created_at"].get<std::int64_t>());
    return last;
}

}  // namespace

void addInboxRoutes(Backend& b) {
    b.route("GET", "/api/cabinet/inbox/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        // Due answers are written before the listing is built, so this GET can change the document
        // and includes replies that just came due.
        deliverReplies(b);
        const json& d = b.store.doc;
        json announcements = json::array();
        for (const auto& a : d["announcements"]) {
            bool read = false;
            // Both ids go through scalarText before comparing, so a read mark matches its
            // announcement the same way as in the read route.
            for (const auto& r : account["announcements_read"]) read = read || scalarText(r) == scalarText(a["id"]);
            announcements.push_back({{"id", a["id"]}, {"title", a["title"]}, {"body", a["body"]},
                                     {"created_at", isoTime(a["created_at"].get<std::int64_t>())},
                                     {"pinned", a["pinned"]}, {"read", read}});
        }
        // These are pointers into the document. They stay valid because the store lock is held and
        // nothing is added to threads while the list is built.
        std::vector<const json*> own;
        for (const auto& t : d["threads"])
            if (t["account_id"] == account["id"]) own.push_back(&t);
        // Most recent activity first; among equals, the newer thread first.
        std::reverse(own.begin(), own.end());
        // Example: threads A then B are stored in that order, and both were last active at 500.
        // After the reverse, B comes before A, and the stable sort keeps that order.
        std::stable_sort(own.begin(), own.end(), [](const json* x, const json* y) { return lastActivity(*x) > lastActivity(*y); });
        json threads = json::array();
        for (const json* t : own) {
            json messages = json::array();
            for (const auto& m : (*t)["messages"])
                messages.push_back({{"sender", m["sender"]}, {"body", m["body"]},
                                    {"created_at", isoTime(m["created_at"].get<std::int64_t>())}});
            threads.push_back({{"id", (*t)["id"]}, {"subject", (*t)["subject"]}, {"unread", (*t)["unread"]},
                               {"created_at", isoTime((*t)["created_at"].get<std::int64_t>())}, {"messages", messages}});
        }
        json incidents = json::array();
        for (const auto& i : d["incidents"])
            incidents.push_back({{"id", i["id"]}, {"status", i["status"]}, {"title", i["title"]}, {"body", i["body"]},
                                 {"created_at", isoTime(i["created_at"].get<std::int64_t>())}});
        c.reply({{"enabled", d["settings"]["inbox_enabled"]},
                 {"announcements", announcements},
                 {"threads", threads},
                 {"incidents", incidents}});
    });

    // Marking an announcement read is idempotent: a repeated call finds the id already present and
    // adds nothing. The announcement's own id value is stored, not the path text.
    b.route("POST", "/api/cabinet/inbox/announcements/([^/]+)/read/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        json* a = b.store.find("announcements", "id", c.m[0]);
        if (!a) throw Fail(404, "announcement_not_found", "Объявление не найдено.");
        auto& read = account["announcements_read"];
        bool already = false;
        for (const auto& r : read) already = already || scalarText(r) == c.m[0];
        if (!already) read.push_back((*a)["id"]);
        b.store.markDirty();
        c.reply({{"ok", true}});
    });

    b.route("POST", "/api/cabinet/inbox/threads/([^/]+)/read/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        // Answers are delivered before unread is cleared, so an answer that is already due is
        // counted and cleared here, instead of showing as unread right after the user read the
        // thread.
        deliverReplies(b);
        ownThread(b, account, c.m[0])["unread"] = 0;
        b.store.markDirty();
        c.reply({{"ok", true}});
    });

    b.route("POST", "/api/cabinet/inbox/threads/([^/]+)/reply/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        json& t = ownThread(b, account, c.m[0]);
        // A user reply does not schedule a new automatic answer and leaves unread unchanged.
        t["messages"].push_back({{"sender", "user"}, {"body", messageText(c)}, {"created_at", b.store.now()}});
        b.store.markDirty();
        c.reply({{"ok", true}});
    });

    b.route("POST", "/api/cabinet/inbox/feedback/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& account = requireAccount(b, c);
        std::string body = messageText(c);
        // A missing or non-string subject becomes empty, and an empty subject is stored as null.
        std::string subject = c.body.value("subject", json("")).is_string() ? c.body.value("subject", "") : "";
        auto now = b.store.now();
        // A delay of zero or less stores a null reply_at, so no automatic answer is ever delivered
        // for the thread.
        std::int64_t delay = b.store.doc["settings"]["support_reply_seconds"];
        std::string id = b.store.nextId("thread", "t-");
        b.store.doc["threads"].push_back({{"id", id},
                                          {"account_id", account["id"]},
                                          {"subject", subject.empty() ? json(nullptr) : json(subject)},
                                          {"created_at", now},
                                          {"messages", json::array({{{"sender", "user"}, {"body", body}, {"created_at", now}}})},
                                          {"unread", 0},
                                          {"reply_at", delay > 0 ? json(now + delay) : json(nullptr)}});
        b.store.markDirty();
        c.reply({{"thread_id", id}});
    });

    b.route("GET", "/api/cabinet/referrals/", [&b](Call& c) {
        auto lk = b.store.lock();
        json& a = requireAccount(b, c);
        json rows = json::array();
        const auto& accruals = a["accruals"];
        // The accrual rows are built in the reverse of the stored order.
        for (auto it = accruals.rbegin(); it != accruals.rend(); ++it)
            rows.push_back({{"title", (*it)["title"]},
                            {"amount", "+" + rubLabel((*it)["amount_minor"].get<std::int64_t>())},
                            {"amount_minor", (*it)["amount_minor"]},
                            {"created_at", isoTime((*it)["created_at"].get<std::int64_t>())}});
        std::int64_t balance = a["balance_minor"];
        // The balance is sent both in minor units and as a formatted label. The invite link is
        // built as selfUrl + "/i/" + the invite code.
        c.reply({{"referrals",
                  {{"invite_link", b.store.selfUrl + "/i/" + a["invite_code"].get<std::string>()},
                   {"invite_code", a["invite_code"]},
                   {"referrals_count", a["referrals_count"]},
                   {"accruals_count", accruals.size()},
                   {"available_minor", balance},
                   {"available_label", rubLabel(balance)},
                   {"accrual_rows", rows}}}});
    });
}

}  // namespace devb
