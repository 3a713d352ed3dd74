// Small helpers shared by the backend's areas: errors answered to clients, time texts, crypto.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace devb {

using json = nlohmann::ordered_json;

// Thrown by a handler to answer {"error": code, "message": message} with the given status.
struct Fail : std::runtime_error {
    int status;
    std::string code;
    std::string message;
    Fail(int s, std::string c, std::string m = {})
        : std::runtime_error(c), status(s), code(std::move(c)), message(std::move(m)) {}
};

// Unix seconds as "2026-02-01T21:30:00Z".
std::string isoTime(std::int64_t unixSeconds);
// Reads "YYYY-MM-DDTHH:MM:SS[Z]" (UTC) or "YYYY-MM-DD"; nullopt otherwise.
std::optional<std::int64_t> parseIsoTime(const std::string& text);

std::string sha256Hex(const std::string& data);
std::string hmacSha256Hex(const std::string& key, const std::string& data);
std::string randomBytes(std::size_t n);
std::string randomHex(std::size_t bytes);
// Letters and digits without look-alikes, for codes people type.
std::string randomCode(std::size_t length);
// n decimal digits, uniformly distributed.
std::string randomDigits(std::size_t n);
std::string base64Encode(const std::string& data);
std::optional<std::string> base64Decode(const std::string& text);
bool constantTimeEqual(const std::string& a, const std::string& b);

struct X25519Pair {
    std::string privateKey;  // base64
    std::string publicKey;   // base64
};
X25519Pair x25519Generate();

// "pbkdf2-sha256$iterations$salt$hash", hex parts.
std::string passwordHash(const std::string& password);
bool passwordMatches(const std::string& password, const std::string& stored);

// Kopecks as "1 234 ₽" (whole rubles, no-break spaces).
std::string rubLabel(std::int64_t minor);

bool isEmail(const std::string& text);
std::string lowerTrim(const std::string& text);

}  // namespace devb
