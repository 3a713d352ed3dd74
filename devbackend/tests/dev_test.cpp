// Development interface: faults, records, reset; inbox and support; a custom seed.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "client.h"

using namespace devbtest;

namespace {

// Lowers the ALTCHA maxnumber to 20000; the default TestBackend offers 100000. The solved number
// lies between 0 and maxnumber, so every altcha() call in these tests has fewer candidates to
// hash.
devb::Options fast() {
    devb::Options o;
    o.altchaMax = 20000;
    return o;
}

}  // namespace

// Each installed fault is matched by path and used up separately. The checks below show what each
// one does: a count, a method filter, a one-off 401, a delay and a dropped connection.
TEST(Faults, StatusBodiesCountsMethodsDelaysAndDrops) {
    TestBackend t(fast());
    std::string token = t.passwordLogin("demo@vostrel.test", "demo-password");
    // The fault body is a raw string, and the answer carries it unchanged. With no content_type
    // given it still parses as JSON, which is why error() can read "maintenance" from it.
    ASSERT_EQ(t.post("/__dev/fault", {{"path", "/api/cabinet/keys/"}, {"status", 503}, {"body", R"({"error":"maintenance","message":"Работы"})"},
                                      {"count", 2}}).status,
              200);
    ASSERT_EQ(t.post("/__dev/fault", {{"path", "/api/cabinet/subscriptions/"}, {"method", "post"}, {"status", 502},
                                      {"body", "<html>Bad gateway</html>"}, {"content_type", "text/html"}}).status,
              200);
    ASSERT_EQ(t.post("/__dev/fault", {{"path", "/api/cabinet/me/"}, {"status", 401}}).status, 200);
    // A fault with only a path has no status, delay or drop, so it would change nothing. The
    // backend refuses it with 400.
    EXPECT_EQ(t.post("/__dev/fault", {{"path", "/api/"}}).status, 400) << "a fault that does nothing is refused";

    for (int i = 0; i < 2; ++i) {
        auto a = t.get("/api/cabinet/keys/", token);
        EXPECT_EQ(a.status, 503);
        EXPECT_EQ(a.error(), "maintenance");
    }
    EXPECT_EQ(t.get("/api/cabinet/keys/", token).status, 200) << "the fault was used up";
    EXPECT_EQ(t.get("/api/cabinet/subscriptions/", token).status, 200) << "only POST was meant";
    // sub-1001 belongs to the demo account's seeded data. The path sits under the faulted prefix
    // and the method is POST, so this call gets the 502 HTML answer.
    auto html = t.post("/api/cabinet/subscriptions/sub-1001/autorenew-disable/", json::object(), token);
    EXPECT_EQ(html.status, 502);
    EXPECT_EQ(html.header("Content-Type"), "text/html");
    EXPECT_EQ(html.text, "<html>Bad gateway</html>");
    EXPECT_EQ(t.get("/api/cabinet/me/", token).status, 401);
    EXPECT_EQ(t.get("/api/cabinet/me/", token).status, 200) << "a faulted 401 does not end the session";

    // A delay beyond the client's limit makes it give up; a dropped connection gives no answer at all.
    ASSERT_EQ(t.post("/__dev/fault", {{"path", "/api/cabinet/inbox/"}, {"delay_ms", 1500}}).status, 200);
    // A separate client is used, so its short timeout does not change t's own client.
    // set_read_timeout(0, 300000) is 0 seconds plus 300000 microseconds, which is 300 ms, well
    // under the 1500 ms delay.
    httplib::Client impatient("127.0.0.1", t.port);
    impatient.set_read_timeout(0, 300000);
    // An httplib result converts to false when no response arrived, whether it timed out or the
    // connection was closed.
    auto late = impatient.Get("/api/cabinet/inbox/", {{"Authorization", "Bearer " + token}});
    EXPECT_FALSE(late) << "answered within 300 ms despite the delay";
    ASSERT_EQ(t.post("/__dev/fault", {{"path", "/api/cabinet/app/config/"}, {"drop", true}}).status, 200);
    httplib::Client fresh("127.0.0.1", t.port);
    auto dropped = fresh.Get("/api/cabinet/app/config/");
    EXPECT_FALSE(dropped) << "got status " << (dropped ? dropped->status : 0);
    EXPECT_EQ(t.get("/api/cabinet/app/config/").status, 200);
}

// Exercises the development interface's logs and its reset.
TEST(DevInterface, RecordsRequestsAndSessionReportsAndResets) {
    TestBackend t(fast());
    std::string token = t.passwordLogin("demo@vostrel.test", "demo-password");
    // The install id is 32 hex characters.
    const std::string install = "0123456789abcdef0123456789abcdef";
    // reset_secret true makes hello hand out a device_secret. The session reports below are
    // authenticated by that secret alone and carry no bearer token.
    auto hello = t.post("/api/cabinet/app/hello/",
                        {{"install_id", install}, {"platform", "windows"}, {"app_version", "0.1.42"}, {"reset_secret", true}}, token);
    std::string secret = hello.body["device_secret"];
    std::string key = t.get("/api/cabinet/keys/", token).body["items"][0]["key_id"];
    json report = {{"app_version", "0.1.42"}, {"install_id", install}, {"key_id", key}, {"secret", secret},
                   {"state", "on"}, {"via", "ip 10.99.0.1:51820"}};
    EXPECT_EQ(t.post("/api/cabinet/app/session/", report).status, 200);
    json forged = report;
    forged["secret"] = "guessed";
    // A report with the wrong secret is refused with 403 but is still logged, as reports[1] with
    // accepted false.
    EXPECT_EQ(t.post("/api/cabinet/app/session/", forged).status, 403);
    json odd = report;
    odd["state"] = "sleeping";
    // An unknown state is refused with 400. This report does not appear in the log, which holds
    // only two entries in arrival order.
    EXPECT_EQ(t.post("/api/cabinet/app/session/", odd).status, 400);

    auto reports = t.get("/__dev/reports").body;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0]["state"], "on");
    EXPECT_EQ(reports[0]["via"], "ip 10.99.0.1:51820");
    EXPECT_EQ(reports[0]["accepted"], true);
    EXPECT_EQ(reports[1]["accepted"], false);

    // The request log can be filtered by path. Each record has the method, the request headers,
    // the parsed JSON body and the answer status.
    auto recorded = t.get("/__dev/requests?path=/api/cabinet/app/hello/").body;
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["method"], "POST");
    EXPECT_EQ(recorded[0]["headers"]["Authorization"], "Bearer " + token);
    EXPECT_EQ(recorded[0]["json"]["install_id"], install);
    EXPECT_EQ(recorded[0]["status"], 200);
    // No code was ever sent to this address, so the lookup answers 404.
    EXPECT_EQ(t.get("/__dev/code?email=nobody@example.test").status, 404);

    // Reset brings the seed back: the changed setting and the session are gone.
    ASSERT_EQ(t.post("/api/cabinet/keys/" + key + "/protocol/", {{"protocol", "awg"}}, token).status, 200);
    // Before the reset the first key's protocol was changed to awg. After it, the old token
    // answers 401, a fresh sign-in sees the seeded "wg", and the report log is empty.
    ASSERT_EQ(t.post("/__dev/reset", json::object()).status, 200);
    EXPECT_EQ(t.get("/api/cabinet/keys/", token).status, 401);
    std::string again = t.passwordLogin("demo@vostrel.test", "demo-password");
    EXPECT_EQ(t.get("/api/cabinet/keys/", again).body["items"][0]["protocol"], "wg");
    EXPECT_TRUE(t.get("/__dev/reports").body.empty());
}

TEST(Inbox, ReadMarksRepliesAndFeedbackWithALaterSupportAnswer) {
    TestBackend t(fast());
    const std::int64_t start = 1900000000;
    t.setClock(start);
    std::string token = t.passwordLogin("demo@vostrel.test", "demo-password");
    auto inbox = t.get("/api/cabinet/inbox/", token).body;
    EXPECT_EQ(inbox["enabled"], true);
    // The seeded inbox has three announcements, the first of them unread, and a thread with one
    // unread message.
    ASSERT_EQ(inbox["announcements"].size(), 3u);
    EXPECT_EQ(inbox["announcements"][0]["read"], false);
    EXPECT_EQ(inbox["incidents"][0]["status"], "active");
    std::string thread = inbox["threads"][0]["id"];
    EXPECT_EQ(inbox["threads"][0]["unread"], 1);

    EXPECT_EQ(t.post("/api/cabinet/inbox/announcements/1/read/", json::object(), token).status, 200);
    // Announcement 99 does not exist in the seed, so it is not found.
    EXPECT_EQ(t.post("/api/cabinet/inbox/announcements/99/read/", json::object(), token).status, 404);
    EXPECT_EQ(t.post("/api/cabinet/inbox/threads/" + thread + "/read/", json::object(), token).status, 200);
    // A body of spaces only counts as empty and is refused with empty_message.
    EXPECT_EQ(t.post("/api/cabinet/inbox/threads/" + thread + "/reply/", {{"body", "   "}}, token).error(), "empty_message");
    EXPECT_EQ(t.post("/api/cabinet/inbox/threads/" + thread + "/reply/", {{"body", "Спасибо, помогло!"}}, token).status, 200);
    inbox = t.get("/api/cabinet/inbox/", token).body;
    EXPECT_EQ(inbox["announcements"][0]["read"], true);
    // After reading the thread, unread is 0. The user's own reply is appended last with sender
    // "user" and does not raise the unread count.
    EXPECT_EQ(inbox["threads"][0]["unread"], 0);
    EXPECT_EQ(inbox["threads"][0]["messages"].back()["sender"], "user");

    auto fb = t.post("/api/cabinet/inbox/feedback/", {{"body", "Не подключается"}, {"subject", ""}}, token);
    ASSERT_EQ(fb.status, 200);
    std::string created = fb.body["thread_id"];
    inbox = t.get("/api/cabinet/inbox/", token).body;
    EXPECT_EQ(inbox["threads"][0]["id"], created);
    EXPECT_EQ(inbox["threads"][0]["subject"], nullptr);
    EXPECT_EQ(inbox["threads"][0]["messages"].size(), 1u);
    // Three seconds later the next inbox read shows a support answer appended to the new thread,
    // which raises its unread count to 1.
    t.setClock(start + 3);
    inbox = t.get("/api/cabinet/inbox/", token).body;
    EXPECT_EQ(inbox["threads"][0]["messages"].size(), 2u);
    EXPECT_EQ(inbox["threads"][0]["messages"][1]["sender"], "support");
    EXPECT_EQ(inbox["threads"][0]["unread"], 1);
    std::string other = t.passwordLogin("expired@vostrel.test", "expired-password");
    // A thread owned by another account is answered as not found.
    EXPECT_EQ(t.post("/api/cabinet/inbox/threads/" + created + "/reply/", {{"body", "чужое"}}, other).status, 404);
}

TEST(Seed, CustomSeedWithAnInstallerFileAndASpoiledDigest) {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/devbackend-seed-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string installer = dir + "/setup.sh";
    const std::string script = "#!/bin/sh\necho installed\n";
    { std::ofstream(installer) << script; }
    json seed = {
        {"settings", {{"api_bases", {"https://backup.example.test", "{self}"}}, {"endpoint_try_seconds", 5}}},
        {"plans", json::array({{{"code", "only-1m"}, {"price_minor", 10000}}})},
        {"releases", {{"linux", {{"version", "0.2.0"}, {"build", 50}, {"file", installer}}},
                      {"windows", {{"build", 44}, {"sha256", "00"}}}}},
        {"accounts", json::array({{{"email", "Solo@Example.test"}, {"password", "solo-password"}}})},
    };
    TestBackend t(fast(), seed.dump());
    auto config = t.get("/api/cabinet/app/config/").body;
    EXPECT_EQ(config["api_bases"], json({"https://backup.example.test", t.base}));
    EXPECT_EQ(config["endpoint_try_seconds"], 5);
    const json& linux = config["releases"]["linux"]["latest"];
    EXPECT_EQ(linux["build"], 50);
    EXPECT_EQ(linux["size"], script.size());
    EXPECT_EQ(linux["sha256"], devb::sha256Hex(script));
    // The release URL is absolute under t.base. Stripping the base leaves the path that t.get
    // expects.
    auto file = t.get(linux["url"].get<std::string>().substr(t.base.size()));
    EXPECT_EQ(file.text, script);
    EXPECT_EQ(config["releases"]["windows"]["latest"]["sha256"], "00");
    EXPECT_EQ(config["releases"]["windows"]["latest"]["version"], "44");
    std::string token = t.passwordLogin("solo@example.test", "solo-password");
    EXPECT_EQ(t.get("/api/cabinet/plans/", token).body["plans"][0]["price_label"], "100\u00a0₽");
    std::system(("rm -rf '" + dir + "'").c_str());
}
