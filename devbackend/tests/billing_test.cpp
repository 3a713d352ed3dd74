// Subscriptions and payment: checkout through the local payment page, purchases without an account.
#include <gtest/gtest.h>

#include "client.h"

using namespace devbtest;

namespace {

// Default options except altchaMax, which is lowered to 20000. TestBackend still forces port 0,
// dev mode and quiet on top of these.
devb::Options fast() {
    devb::Options o;
    o.altchaMax = 20000;
    return o;
}

std::string orderOf(const std::string& payUrl) { return payUrl.substr(payUrl.rfind("/pay/") + 5); }

}  // namespace

// Follows a purchase without an account from a pending claim to a paid one, first for a new
// address and then for one that already has an account. It ends with cancelled, expired and
// unknown claims.
TEST(Purchase, ClaimGoesFromPendingToPaidAndSignsANewBuyerInOnce) {
    TestBackend t(fast());
    auto catalog = t.get("/api/cabinet/app/catalog/");
    ASSERT_EQ(catalog.status, 200);
    EXPECT_EQ(catalog.body["plans"][0]["code"], "smart-1m");
    // 29900 kopecks shown as whole rubles with a no-break space.
    EXPECT_EQ(catalog.body["plans"][0]["price_label"], "299\u00a0₽");
    EXPECT_FALSE(catalog.body["methods"].empty());

    // A bad address answers 400, and an unknown plan code is named in the error.
    EXPECT_EQ(t.post("/api/cabinet/app/purchase/", {{"email", "no-at-sign"}, {"plan_code", "smart-1m"}, {"install_id", "x"}}).status, 400);
    EXPECT_EQ(t.post("/api/cabinet/app/purchase/", {{"email", "a@b.test"}, {"plan_code", "smart-7y"}, {"install_id", "x"}}).error(),
              "unknown_plan");

    auto start = t.post("/api/cabinet/app/purchase/",
                        {{"email", "buyer@example.test"}, {"plan_code", "smart-3m"}, {"install_id", "abcdef0123456789"}});
    ASSERT_EQ(start.status, 200) << start.text;
    std::string claim = start.body["claim"];
    std::string payUrl = start.body["pay_url"];
    // rfind with position 0 only matches at the start, so this is a prefix check.
    ASSERT_EQ(payUrl.rfind(t.base + "/pay/", 0), 0u);
    EXPECT_EQ(t.get("/api/cabinet/app/purchase/" + claim + "/").body, json({{"status", "pending"}}));

    auto page = t.get("/pay/" + orderOf(payUrl));
    EXPECT_EQ(page.status, 200);
    // The payment page shows the smart-3m price, 79900 kopecks, as 799 ₽.
    EXPECT_NE(page.text.find("799\u00a0₽"), std::string::npos);
    EXPECT_EQ(t.postRaw("/pay/" + orderOf(payUrl) + "/confirm", "", "application/x-www-form-urlencoded").status, 200);
    EXPECT_EQ(t.postRaw("/pay/" + orderOf(payUrl) + "/confirm", "", "application/x-www-form-urlencoded").status, 409)
        << "an order is paid once";

    auto paid = t.get("/api/cabinet/app/purchase/" + claim + "/");
    ASSERT_EQ(paid.status, 200);
    EXPECT_EQ(paid.body["status"], "paid");
    // A new address gets an account made for it and is signed in by itself. The token works on the
    // cabinet endpoints straight away, and the account holds one subscription and one key.
    EXPECT_EQ(paid.body["login"], "auto");
    ASSERT_TRUE(paid.body["token"].is_string());
    std::string token = paid.body["token"];
    auto subs = t.get("/api/cabinet/subscriptions/", token);
    ASSERT_EQ(subs.body["items"].size(), 1u);
    EXPECT_EQ(subs.body["items"][0]["plan"]["code"], "smart-3m");
    EXPECT_EQ(subs.body["items"][0]["status"], "active");
    EXPECT_EQ(t.get("/api/cabinet/keys/", token).body["items"].size(), 1u);
    auto again = t.get("/api/cabinet/app/purchase/" + claim + "/");
    EXPECT_EQ(again.body["status"], "paid");
    EXPECT_FALSE(again.body.contains("token")) << "the token is handed out once";

    // An address that has an account: paid, but the buyer signs in by themselves.
    auto known = t.post("/api/cabinet/app/purchase/", {{"email", "Demo@Vostrel.test"}, {"plan_code", "smart-1m"}, {"install_id", "x"}});
    ASSERT_EQ(known.status, 200);
    t.postRaw("/pay/" + orderOf(known.body["pay_url"]) + "/confirm", "", "application/x-www-form-urlencoded");
    auto manual = t.get("/api/cabinet/app/purchase/" + known.body["claim"].get<std::string>() + "/");
    EXPECT_EQ(manual.body["status"], "paid");
    EXPECT_EQ(manual.body["login"], "manual");
    EXPECT_FALSE(manual.body.contains("token"));

    // Abandoned links close; unknown claims are not found.
    auto left = t.post("/api/cabinet/app/purchase/", {{"email", "slow@example.test"}, {"plan_code", "smart-1m"}, {"install_id", "x"}});
    auto cancelled = t.post("/api/cabinet/app/purchase/", {{"email", "undecided@example.test"}, {"plan_code", "smart-1m"}, {"install_id", "x"}});
    t.postRaw("/pay/" + orderOf(cancelled.body["pay_url"]) + "/cancel", "", "application/x-www-form-urlencoded");
    EXPECT_EQ(t.get("/api/cabinet/app/purchase/" + cancelled.body["claim"].get<std::string>() + "/").body["status"], "closed");
    // With the clock far in the future, the unpaid claim is no longer found at all.
    t.setClock(devb::parseIsoTime("2100-01-01T00:00:00Z").value());
    auto closed = t.get("/api/cabinet/app/purchase/" + left.body["claim"].get<std::string>() + "/");
    EXPECT_EQ(closed.status, 404) << "long forgotten";
    auto unknown = t.get("/api/cabinet/app/purchase/0123456789abcdef/");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error(), "not_found");
}

// The limit is 1800 seconds: 1799 seconds after the start the claim is still pending, 1801 seconds
// after it the claim is closed and its order can no longer be confirmed.
TEST(Purchase, AbandonedLinkClosesAfterHalfAnHour) {
    TestBackend t(fast());
    const std::int64_t start = 1900000000;
    t.setClock(start);
    auto p = t.post("/api/cabinet/app/purchase/", {{"email", "slow@example.test"}, {"plan_code", "smart-1m"}, {"install_id", "x"}});
    std::string claim = p.body["claim"];
    t.setClock(start + 1799);
    EXPECT_EQ(t.get("/api/cabinet/app/purchase/" + claim + "/").body["status"], "pending");
    t.setClock(start + 1801);
    EXPECT_EQ(t.get("/api/cabinet/app/purchase/" + claim + "/").body["status"], "closed");
    EXPECT_EQ(t.postRaw("/pay/" + orderOf(p.body["pay_url"]) + "/confirm", "", "text/plain").status, 409);
}

// The friend account pays a new smart-1m with its 5000 bonus and so pays 24900. The demo account
// is then credited 5000 on top of its 15000, and the friend's balance drops to 0.
TEST(Checkout, RenewalWithBonusExtendsTheSubscriptionAndPaysTheReferrer) {
    TestBackend t(fast());
    std::string friendToken = t.passwordLogin("friend@vostrel.test", "friend-password");
    std::string demo = t.passwordLogin("demo@vostrel.test", "demo-password");
    auto bonus = t.get("/api/cabinet/app/bonus/?plan_code=", friendToken);
    EXPECT_EQ(bonus.body["balance_minor"], 5000);

    // sub-1001 is not the friend's subscription, so checkout answers 404 rather than revealing it.
    EXPECT_EQ(t.post("/api/cabinet/app/checkout/", {{"plan_code", "smart-1m"}, {"subscription_id", "sub-1001"}, {"use_bonus", true}},
                     friendToken).status,
              404)
        << "someone else's subscription";
    auto co = t.post("/api/cabinet/app/checkout/", {{"plan_code", "smart-1m"}, {"subscription_id", ""}, {"use_bonus", true}},
                     friendToken);
    ASSERT_EQ(co.status, 200) << co.text;
    EXPECT_EQ(co.body["amount_minor"], 29900 - 5000);
    t.postRaw("/pay/" + orderOf(co.body["pay_url"]) + "/confirm", "", "application/x-www-form-urlencoded");
    auto subs = t.get("/api/cabinet/subscriptions/", friendToken).body["items"];
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]["auto_renew"], true);
    EXPECT_EQ(t.get("/api/cabinet/app/bonus/?plan_code=", friendToken).body["balance_minor"], 0);
    auto refs = t.get("/api/cabinet/referrals/", demo).body["referrals"];
    EXPECT_EQ(refs["available_minor"], 15000 + 5000);
    EXPECT_EQ(refs["accrual_rows"][0]["title"], "Первая оплата друга");

    // Renewing the subscription that ends in five days adds three months to its end.
    auto before = t.get("/api/cabinet/subscriptions/", demo).body["items"][1];
    ASSERT_EQ(before["auto_renew"], false);
    auto renew = t.post("/api/cabinet/app/checkout/",
                        {{"plan_code", "smart-3m"}, {"subscription_id", before["id"]}, {"use_bonus", false}}, demo);
    ASSERT_EQ(renew.status, 200);
    EXPECT_EQ(renew.body["amount_minor"], 79900);
    t.postRaw("/pay/" + orderOf(renew.body["pay_url"]) + "/confirm", "", "application/x-www-form-urlencoded");
    auto after = t.get("/api/cabinet/subscriptions/", demo).body["items"][1];
    auto oldEnd = devb::parseIsoTime(before["expires_at"]).value(), newEnd = devb::parseIsoTime(after["expires_at"]).value();
    // Three months from the old end lie between 89 and 92 days later, depending on the months.
    EXPECT_GE(newEnd - oldEnd, 89 * 86400);
    EXPECT_LE(newEnd - oldEnd, 92 * 86400);
    EXPECT_EQ(after["plan"]["code"], "smart-3m");
    EXPECT_EQ(after["auto_renew"], true);
    // The 20000 stays untouched because use_bonus was false.
    EXPECT_EQ(t.get("/api/cabinet/app/bonus/?plan_code=", demo).body["balance_minor"], 20000) << "no bonus was asked for";

    // Turning auto-renewal off also clears the next charge date.
    auto off = t.post("/api/cabinet/subscriptions/" + after["id"].get<std::string>() + "/autorenew-disable/", json::object(), demo);
    EXPECT_EQ(off.status, 200);
    auto final = t.get("/api/cabinet/subscriptions/", demo).body["items"][1];
    EXPECT_EQ(final["auto_renew"], false);
    EXPECT_EQ(final["next_charge_at"], nullptr);

    // A body without use_bonus and an unknown plan code are both refused with 400.
    for (const json& bad : {json{{"plan_code", "smart-1m"}, {"subscription_id", ""}},
                            json{{"plan_code", "gold"}, {"subscription_id", ""}, {"use_bonus", false}}})
        EXPECT_EQ(t.post("/api/cabinet/app/checkout/", bad, demo).status, 400) << bad.dump();
}
