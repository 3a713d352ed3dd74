// Tests of the ALTCHA solver: the search, its parallel split, the payload, the fetch before sign-in.
#include "altcha.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {
// Lowercase hex SHA-256 of the text, which is the form that search must match byte for byte.
QByteArray digestOf(const QByteArray& text) { return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex(); }
}  // namespace

// The bound is inclusive. With max 40000 the solution 40000 is found and 40001 gives -1, and max 0
// finds nothing even for 123. Every case runs on 1, 2, 3 and 8 threads, so the answer must not
// depend on how the range is split.
TEST(Altcha, SearchFindsTheSolutionOnAnyNumberOfThreads) {
    const struct {
        qint64 solution;
        qint64 max;
        qint64 expected;
    } cases[] = {
        {0, 1000000, 0},        {7, 7, 7},               {16383, 40000, 16383}, {16384, 40000, 16384},
        {39999, 40000, 39999},  {40000, 40000, 40000},   {40001, 40000, -1},    {123, 0, -1},
        {5, 10, 5},
    };
    for (const auto& c : cases) {
        // Each case has its own salt, ending in '?', so the digits are appended straight after an
        // arbitrary byte.
        const QByteArray salt = "salt-" + QByteArray::number(c.solution) + "?";
        const QByteArray expected = digestOf(salt + QByteArray::number(c.solution));
        for (unsigned threads : {1u, 2u, 3u, 8u})
            EXPECT_EQ(altcha::search(salt, expected, c.max, threads), c.expected)
                << "solution " << c.solution << " max " << c.max << " threads " << threads;
    }
}

TEST(Altcha, SearchComparesLowerCaseHexExactly) {
    const QByteArray expected = digestOf("abc42");
    EXPECT_EQ(altcha::search("abc", expected, 100), 42);
    // Uppercase, one character short or one character extra all give -1, so the match is exact,
    // not case-insensitive or a prefix match.
    EXPECT_EQ(altcha::search("abc", expected.toUpper(), 100), -1);
    EXPECT_EQ(altcha::search("abc", expected.left(63), 100), -1);
    EXPECT_EQ(altcha::search("abc", expected + "0", 100), -1);
    // A salt longer than one SHA-256 block is absorbed the same way.
    const QByteArray longSalt(150, 'x');
    EXPECT_EQ(altcha::search(longSalt, digestOf(longSalt + "999"), 1000), 999);
    // Salt tails that leave no room in the last block for the digits and the padding.
    for (int saltSize : {50, 55, 63, 64, 119}) {
        const QByteArray salt(saltSize, 's');
        for (qint64 solution : {9, 12345, 123456})
            EXPECT_EQ(altcha::search(salt, digestOf(salt + QByteArray::number(solution)), 200000, 2), solution)
                << saltSize << " " << solution;
    }
    // Non-ASCII salt is hashed as UTF-8.
    EXPECT_EQ(altcha::search(QString("соль").toUtf8(), digestOf(QString("соль3").toUtf8()), 10), 3);
}

TEST(Altcha, SolvedPayload) {
    const QJsonObject challenge{{"salt", "s?e="}, {"challenge", QString::fromLatin1(digestOf("s?e=10"))}, {"maxnumber", 5}};
    EXPECT_THROW(run(solveAltcha(challenge)), AltchaError);  // 10 is above the limit

    // The camelCase maxNumber key is also read as the limit. 20 admits the solution 10.
    QJsonObject camel = challenge;
    camel.remove("maxnumber");
    camel.insert("maxNumber", 20);
    // Compact JSON with members in alphabetical order. The algorithm defaults to SHA-256 and a
    // missing signature becomes null.
    const QByteArray payload = QByteArray::fromBase64(run(solveAltcha(camel)).toLatin1());
    EXPECT_EQ(payload, QByteArray(R"({"algorithm":"SHA-256","challenge":")") + digestOf("s?e=10") +
                           R"(","number":10,"salt":"s?e=","signature":null})");

    const QJsonObject full{{"salt", "q"}, {"challenge", QString::fromLatin1(digestOf("q0"))}, {"algorithm", "SHA-512"},
                           {"signature", QJsonObject{{"k", 1}}}};
    const QJsonObject decoded = QJsonDocument::fromJson(QByteArray::fromBase64(run(solveAltcha(full)).toLatin1())).object();
    EXPECT_EQ(decoded.value("algorithm"), "SHA-512");
    EXPECT_EQ(decoded.value("number"), 0);
    EXPECT_EQ(decoded.value("signature"), QJsonObject({{"k", 1}}));

    // Without a salt the error is an AltchaError, but not the no-solution one.
    try {
        run(solveAltcha(QJsonObject{{"challenge", "x"}}));
        FAIL();
    } catch (const AltchaError& e) {
        EXPECT_STRNE(e.what(), "altcha: no solution");
    }
    // An uppercase challenge can never equal a lowercase digest, so the search ends with no
    // solution.
    try {
        run(solveAltcha(QJsonObject{{"salt", "a"}, {"challenge", QString::fromLatin1(digestOf("a1").toUpper())}}));
        FAIL();
    } catch (const AltchaError& e) {
        EXPECT_STREQ(e.what(), "altcha: no solution");
    }
}
