// Reads the per-peer byte counters with the engine's "get" operation.
#include "stats.h"

#include <charconv>
#include <string_view>

#include "platform/pipe.h"

namespace vr {

namespace {
// Only a value that parses in full counts: "12x", an empty value or one outside the int64 range
// gives 0.
int64_t decimal(std::string_view v) {
    int64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return 0;
    return n;
}
}  // namespace

std::pair<int64_t, int64_t> tunnelBytes(const std::string& tunnel, const StatsTimings& t) {
    auto ch = pipe::Channel::open(tunnel, t.open);
    if (!ch) return {0, 0};
    ch->setDeadline(std::chrono::steady_clock::now() + t.deadline);
    // The empty line ends the request.
    if (!ch->writeAll("get=1\n\n")) return {0, 0};
    int64_t rx = 0, tx = 0;
    std::string pending;
    char buf[4096];
    bool done = false;
    // Reads until the reply's blank line, a failed read or a zero-length read.
    while (!done) {
        auto n = ch->read(buf, sizeof buf);
        bool end = !n || *n == 0;
        if (!end) pending.append(buf, *n);
        size_t pos;
        // Once input has ended, a last line without a line end is still handled.
        while ((pos = pending.find('\n')) != std::string::npos || (end && !pending.empty())) {
            std::string line = pos == std::string::npos ? pending : pending.substr(0, pos);
            pending.erase(0, pos == std::string::npos ? pending.size() : pos + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The blank line ends the reply; anything after it is ignored.
            if (line.empty()) { done = true; break; }
            if (line.size() > 65536) continue;
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string_view key(line.data(), eq), value(line.data() + eq + 1, line.size() - eq - 1);
            // Each peer sends its own counters, so they are summed: "rx_bytes=100" and
            // "rx_bytes=20" give 120.
            if (key == "rx_bytes") rx += decimal(value);
            else if (key == "tx_bytes") tx += decimal(value);
        }
        if (end) break;
        if (pending.size() > 65536) pending.clear();  // an overlong line is dropped, not grown without bound
    }
    // Counters read before a failure are returned as they stand.
    return {rx, tx};
}

}  // namespace vr
