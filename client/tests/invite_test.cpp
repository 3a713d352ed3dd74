// Tests of invite capture before sign-in and its claim after.
#include "apitest.h"
#include "invite.h"

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {
// Paths of the invite endpoints, which the stub server matches without the query.
const QByteArray kMatch = "/api/cabinet/app/invite/match/";
const QByteArray kClaim = "/api/cabinet/app/invite/claim/";
}  // namespace

TEST(Invite, CaptureFromBackendOrClipboard) {
    // The prefix is 10 characters, so long79 is 79 characters in all and accepted, while long80 is
    // rejected. The pending code is the text after the prefix.
    const QString long79 = "vr-invite:" + QString(69, u'a');
    const QString long80 = "vr-invite:" + QString(70, u'a');
    // Each case gives the match reply, the clipboard text, the expected pending code and whether
    // the clipboard was read. A backend code is used without reading the clipboard; otherwise the
    // clipboard text is trimmed and its prefix matched case-sensitively.
    const struct {
        const char* name;
        std::optional<StubReply> match;  // nullopt: backend unreachable
        std::optional<QString> clipboard;
        QString pending;
        bool clipboardRead;
    } cases[] = {
        {"backend code wins", StubReply::json(200, R"({"code":"B1"})"), QString("vr-invite:C1"), "B1", false},
        {"empty match, clipboard", StubReply::json(200, R"({"code":null})"), QString("  vr-invite:C1 \n"), "C1", true},
        {"backend down, clipboard", std::nullopt, QString("vr-invite:C2"), "C2", true},
        {"backend error, clipboard", StubReply::json(500, "{}"), QString("vr-invite:C3"), "C3", true},
        {"empty code", StubReply::json(200, "{}"), QString("vr-invite:"), "", true},
        {"79 characters", StubReply::json(200, "{}"), long79, long79.mid(10), true},
        {"80 characters", StubReply::json(200, "{}"), long80, "", true},
        {"prefix in capitals", StubReply::json(200, "{}"), QString("VR-INVITE:C4"), "", true},
        {"no text on clipboard", StubReply::json(200, "{}"), std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiHarness h;
        // Without a scripted reply the API is pointed at a refused origin, so the match call fails
        // at the connection.
        if (c.match)
            h.server.route("GET", kMatch, *c.match);
        else
            h.open(StubServer::refusedOrigin());
        bool read = false;
        run(captureInvite(*h.api, [&] {
            read = true;
            return c.clipboard;
        }));
        EXPECT_EQ(h.api->pendingInvite(), c.pending);
        // The pending_invite entry exists in the store exactly when the pending code is non-empty.
        EXPECT_EQ(h.api->store().get("pending_invite").has_value(), !c.pending.isEmpty());
        EXPECT_EQ(read, c.clipboardRead);
    }
}

TEST(Invite, CaptureDoesNothingWhenSignedInOrAlreadyPending) {
    ApiHarness h;
    h.server.route("GET", kMatch, StubReply::json(200, R"({"code":"B1"})"));
    run(h.api->setPendingInvite("OLD"));
    run(captureInvite(*h.api, [] { return std::optional<QString>("vr-invite:C"); }));
    EXPECT_EQ(h.api->pendingInvite(), "OLD");
    run(h.api->setPendingInvite(""));
    run(h.api->setToken(QStringLiteral("t")));
    run(captureInvite(*h.api, [] { return std::optional<QString>("vr-invite:C"); }));
    EXPECT_EQ(h.api->pendingInvite(), "");
    // Neither an existing pending code nor a signed-in app sends a match request.
    EXPECT_EQ(h.server.count(kMatch), 0);

    // A clipboard that cannot be read is no failure.
    run(h.api->setToken(QString()));
    h.server.route("GET", kMatch, StubReply::json(200, "{}"));
    run(captureInvite(*h.api, []() -> std::optional<QString> { throw std::runtime_error("no clipboard"); }));
    EXPECT_EQ(h.api->pendingInvite(), "");
}

// Claiming with nothing pending sends no request. A gift answer returns the gift and clears the
// code, and a backend error such as 410 also clears it. A reply with no usable answer keeps the
// code for another try, and a 200 reply without a gift throws AnswerError.
TEST(Invite, Claim) {
    ApiHarness h;
    EXPECT_FALSE(run(claimPendingInvite(*h.api)));
    EXPECT_EQ(h.server.count(kClaim), 0);

    run(h.api->setPendingInvite("P1"));
    h.server.route("POST", kClaim, StubReply::json(200, R"({"gift":{"days":3}})"));
    EXPECT_EQ(run(claimPendingInvite(*h.api)), QJsonObject({{"days", 3}}));
    EXPECT_EQ(h.server.requests().last().body, R"({"code":"P1"})");
    EXPECT_EQ(h.api->pendingInvite(), "");

    run(h.api->setPendingInvite("P2"));
    h.server.route("POST", kClaim, StubReply::json(410, R"({"error":"invite_used"})"));
    EXPECT_FALSE(run(claimPendingInvite(*h.api)));
    EXPECT_EQ(h.api->pendingInvite(), "");

    run(h.api->setPendingInvite("P3"));
    h.server.route("POST", kClaim, StubReply{502, {}, "<html/>"});  // no usable answer: "network"
    EXPECT_FALSE(run(claimPendingInvite(*h.api)));
    EXPECT_EQ(h.api->pendingInvite(), "P3");

    h.server.route("POST", kClaim, StubReply::json(200, R"({"nogift":1})"));
    EXPECT_THROW(run(claimPendingInvite(*h.api)), AnswerError);
}
