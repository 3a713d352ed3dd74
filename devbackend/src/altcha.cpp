// ALTCHA challenges: SHA-256(salt + secret number), signed with HMAC-SHA-256 under a key made at start.
#include "altcha.h"

namespace devb {

// key_ is 32 random bytes made per instance, so a challenge signed by one Altcha fails
// verification in any other, including after a restart.
Altcha::Altcha(long maxNumber) : key_(randomBytes(32)), max_(maxNumber) {}

json Altcha::challenge(std::int64_t now) {
    // Uniform secret number in [0, max].
    auto b = randomBytes(8);
    std::uint64_t r = 0;
    // Packs the eight random bytes big-endian into one 64-bit value.
    for (unsigned char c : b) r = (r << 8) | c;
    // Adding one makes max_ inclusive: max_ 100000 gives numbers from 0 to 100000.
    long number = static_cast<long>(r % static_cast<std::uint64_t>(max_ + 1));
    // The expiry is part of the salt, so it is covered by the challenge hash and therefore by the
    // signature; editing it breaks verification.
    std::string salt = randomHex(12) + "?expires=" + std::to_string(now + kLifetime);
    std::string challenge = sha256Hex(salt + std::to_string(number));
    return {{"algorithm", "SHA-256"},
            {"challenge", challenge},
            {"maxnumber", max_},
            {"salt", salt},
            {"signature", hmacSha256Hex(key_, challenge)}};
}

std::string Altcha::verify(const std::string& payload, std::int64_t now) {
    auto raw = base64Decode(payload);
    if (!raw) return "payload is not base64";
    json p = json::parse(*raw, nullptr, false);
    if (!p.is_object()) return "payload is not a JSON object";
    if (!p.contains("algorithm") || p["algorithm"] != "SHA-256") return "unsupported algorithm";
    for (const char* m : {"challenge", "salt", "signature"})
        if (!p.contains(m) || !p[m].is_string()) return std::string("missing ") + m;
    if (!p.contains("number") || !p["number"].is_number_integer() || p["number"].get<std::int64_t>() < 0)
        return "missing number";
    std::string challenge = p["challenge"], salt = p["salt"], signature = p["signature"];
    if (!constantTimeEqual(hmacSha256Hex(key_, challenge), signature)) return "bad signature";
    if (sha256Hex(salt + std::to_string(p["number"].get<std::int64_t>())) != challenge) return "wrong solution";
    auto pos = salt.find("?expires=");
    if (pos == std::string::npos) return "salt without expiry";
    // The offset 9 is the length of "?expires=".
    std::int64_t expires = std::atoll(salt.c_str() + pos + 9);
    if (expires < now) return "challenge expired";
    std::lock_guard<std::mutex> lk(mu_);
    // Every verify prunes entries whose expiry has passed, so used_ holds only challenges that
    // could still be accepted.
    for (auto it = used_.begin(); it != used_.end();) it = it->second < now ? used_.erase(it) : std::next(it);
    // emplace fails for a challenge already present, which makes each solution count once.
    if (!used_.emplace(challenge, expires).second) return "challenge already used";
    return "";
}

}  // namespace devb
