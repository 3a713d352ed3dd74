// The fixed text forms: quoting, durations, numbers, time stamps.
#include <gtest/gtest.h>

#include "text.h"

using namespace std::chrono_literals;

TEST(Text, Quote) {
    struct Case { std::string in, want; };
    for (const auto& c : std::vector<Case>{
             {"Install", "\"Install\""},
             {"a\"b\\c", "\"a\\\"b\\\\c\""},
             {"tab\there\n", "\"tab\\there\\n\""},
             {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
             {"\xff", "\"\\xff\""},
             {"привет", "\"привет\""},
             {"\xc2\x85", "\"\\u0085\""},
         }) {
        EXPECT_EQ(vr::text::quote(c.in), c.want) << c.in;
    }
}

// Units run from the largest down, and all smaller units are shown once a larger one is (1h gives
// 1h0m0s). Seconds keep a fraction without trailing zeros. Below one second the largest fitting
// unit is used (500ms, 1.5µs). Zero is 0s, and a negative value gets a leading minus.
TEST(Text, Duration) {
    struct Case { std::chrono::nanoseconds d; std::string want; };
    for (const auto& c : std::vector<Case>{
             {12s, "12s"}, {1500ms, "1.5s"}, {90s, "1m30s"}, {120s, "2m0s"}, {1h, "1h0m0s"},
             {500ms, "500ms"}, {0s, "0s"}, {2500ms, "2.5s"}, {1ns, "1ns"}, {1500ns, "1.5µs"},
             {-90s, "-1m30s"}, {3723s + 250ms, "1h2m3.25s"},
         }) {
        EXPECT_EQ(vr::text::duration(c.d), c.want);
    }
}

// Exponent form appears when the decimal exponent is below -4 or at least 6: 0.0001 stays plain,
// 0.00001 is 1e-05, 123456 is plain, 1e6 is 1e+06. The mantissa keeps every digit the value needs,
// so 1234567 is 1.234567e+06 rather than being rounded.
TEST(Text, Number) {
    struct Case { double v; std::string want; };
    for (const auto& c : std::vector<Case>{
             {4, "4"}, {1500, "1500"}, {0.25, "0.25"}, {1e6, "1e+06"}, {0.00001, "1e-05"},
             {123456, "123456"}, {0.0001, "0.0001"}, {-2.5, "-2.5"}, {0, "0"}, {1234567, "1.234567e+06"},
             {1e21, "1e+21"}, {4294967295.0, "4.294967295e+09"}, {1e100, "1e+100"},
         }) {
        EXPECT_EQ(vr::text::number(c.v), c.want) << c.v;
    }
}

TEST(Text, Stamps) {
    auto t = std::chrono::system_clock::from_time_t(1791250616);  // 2026-10-06T01:36:56Z
    EXPECT_EQ(vr::text::rfc3339Utc(t), "2026-10-06T01:36:56Z");
    // statusLine joins the code and its reason phrase with one space.
    EXPECT_EQ(vr::text::statusLine(404), "404 Not Found");
    EXPECT_EQ(vr::text::statusLine(200), "200 OK");
}
