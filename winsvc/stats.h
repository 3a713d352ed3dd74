// Traffic counters of the running tunnel, read from the engine's control channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace vr {

struct StatsTimings {
    std::chrono::milliseconds open{2000};
    std::chrono::milliseconds deadline{3000};
};

// Received and sent bytes summed over all peers; (0, 0) when they cannot be read.
std::pair<int64_t, int64_t> tunnelBytes(const std::string& tunnel, const StatsTimings& t = {});

}  // namespace vr
