// Time texts, hashing, randomness, Base64, X25519 and password hashes on OpenSSL.
#include "util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

namespace devb {

// Formats seconds since the epoch as UTC text with a trailing Z; this is the same layout that
// parseIsoTime accepts.
std::string isoTime(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Accepts a full date and time with an optional trailing Z, or a date alone, which is read as
// midnight; any other trailing text is refused. timegm reads the fields as UTC, so offsets are not
// supported.
std::optional<std::int64_t> parseIsoTime(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end) {
        tm = {};
        end = strptime(text.c_str(), "%Y-%m-%d", &tm);
        if (!end || *end) return std::nullopt;
    } else if (*end && !(end[0] == 'Z' && end[1] == 0)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(timegm(&tm));
}

// Lowercase hex, two characters per byte, high nibble first.
static std::string hex(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::string sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return hex(md, len);
}

std::string hmacSha256Hex(const std::string& key, const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
    return hex(md, len);
}

// Throws rather than returning weak bytes when RAND_bytes fails.
std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

std::string randomHex(std::size_t bytes) {
    auto b = randomBytes(bytes);
    return hex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

static std::uint32_t randomBelow(std::uint32_t bound) {
    // Rejection sampling keeps every value equally likely.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        auto b = randomBytes(4);
        std::uint32_t v;
        std::memcpy(&v, b.data(), 4);
        if (v < limit) return v % bound;
    }
}

std::string randomCode(std::size_t length) {
    static const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[randomBelow(alphabet.size())]);
    return out;
}

std::string randomDigits(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + randomBelow(10)));
    return out;
}

std::string base64Encode(const std::string& data) {
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a terminating NUL,
    // which the resize drops. 32 bytes give 44 characters.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Strict standard Base64: the length must be a multiple of 4, and whitespace and the URL-safe
// alphabet are refused. An empty text decodes to an empty string.
std::optional<std::string> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes.
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad++;
    if (text.size() > 1 && text[text.size() - 2] == '=') pad++;
    // Example: "QQ==" decodes to 3 bytes, and removing 2 pad bytes leaves 1.
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

bool constantTimeEqual(const std::string& a, const std::string& b) {
    // Sizes are compared first, so only equal-length contents go through CRYPTO_memcmp.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The raw 32-byte private and public keys are returned as Base64 text of 44 characters each.
X25519Pair x25519Generate() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"),
                                                            &EVP_PKEY_free);
    if (!key) throw std::runtime_error("x25519 key generation failed");
    std::string priv(32, '\0'), pub(32, '\0');
    std::size_t lp = 32, lq = 32;
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(priv.data()), &lp) != 1 ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &lq) != 1)
        throw std::runtime_error("x25519 key export failed");
    return {base64Encode(priv), base64Encode(pub)};
}

static constexpr int kPbkdf2Iterations = 20000;

static std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      iterations, EVP_sha256(), sizeof out, out);
    return hex(out, sizeof out);
}

std::string passwordHash(const std::string& password) {
    std::string salt = randomHex(16);
    // The stored form is "pbkdf2-sha256$20000$" followed by a 32-character hex salt, a "$" and 64
    // hex digits; the salt is fed to PBKDF2 as its hex text, and passwordMatches does the same.
    return "pbkdf2-sha256$" + std::to_string(kPbkdf2Iterations) + "$" + salt + "$" +
           pbkdf2(password, salt, kPbkdf2Iterations);
}

// The iteration count is read from the stored text, so a hash made with another count still
// verifies; a wrong prefix, missing separators or a non-positive count gives false.
bool passwordMatches(const std::string& password, const std::string& stored) {
    auto p1 = stored.find('$');
    auto p2 = stored.find('$', p1 + 1);
    auto p3 = stored.find('$', p2 + 1);
    if (p1 == std::string::npos || p2 == std::string::npos || p3 == std::string::npos) return false;
    if (stored.substr(0, p1) != "pbkdf2-sha256") return false;
    int iterations = std::atoi(stored.substr(p1 + 1, p2 - p1 - 1).c_str());
    if (iterations <= 0) return false;
    std::string salt = stored.substr(p2 + 1, p3 - p2 - 1);
    return constantTimeEqual(pbkdf2(password, salt, iterations), stored.substr(p3 + 1));
}

std::string rubLabel(std::int64_t minor) {
    // Rounds half away from zero to whole rubles: 150 gives 2, -150 gives -2, and 123456789 gives
    // 1234568.
    std::int64_t rub = (minor >= 0 ? minor + 50 : minor - 50) / 100;
    std::string digits = std::to_string(rub < 0 ? -rub : rub);
    std::string out;
    int count = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        // A no-break space goes in front of each completed group of three digits, counting from
        // the right, so 1234568 becomes "1 234 568" before the ruble sign is added.
        if (count && count % 3 == 0) out.insert(0, "\u00a0");
        out.insert(out.begin(), *it);
        ++count;
    }
    if (rub < 0) out.insert(0, "-");
    return out + "\u00a0₽";
}

// A loose check: exactly one @, neither first nor last, at most 254 characters, and no whitespace
// or slash; a dot is not required.
bool isEmail(const std::string& text) {
    auto at = text.find('@');
    return at != std::string::npos && at > 0 && at + 1 < text.size() && text.find('@', at + 1) == std::string::npos &&
           text.size() <= 254 && text.find_first_of(" \t\r\n/") == std::string::npos;
}

// Trims only spaces, tabs, CR and LF, and lowercases byte by byte, so in the C locale bytes
// outside ASCII letters are left unchanged.
std::string lowerTrim(const std::string& text) {
    auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = text.find_last_not_of(" \t\r\n");
    std::string out = text.substr(b, e - b + 1);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace devb
