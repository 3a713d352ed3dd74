// ALTCHA proof of work: signed challenges and single-use verification of solutions.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "util.h"

namespace devb {

class Altcha {
public:
    explicit Altcha(long maxNumber);

    // A fresh challenge valid for ten minutes from now.
    json challenge(std::int64_t now);
    // Checks a Base64 payload; answers "" when it is a correct, unused, unexpired solution,
    // otherwise a short English reason (for the log).
    std::string verify(const std::string& payload, std::int64_t now);

    static constexpr std::int64_t kLifetime = 600;

private:
    std::string key_;
    long max_;
    std::mutex mu_;
    std::map<std::string, std::int64_t> used_;  // challenge -> expiry
};

}  // namespace devb
