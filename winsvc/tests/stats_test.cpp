// Traffic counters from the engine's control socket.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/pipe.h"
#include "stats.h"
#include "testutil.h"

namespace {

// Serves one exchange on the control socket of tunnel "t" with a fixed answer.
class Engine {
public:
    // Binds at vr::pipe::path("t"), which depends on the VRSVC_WG_RUN_DIR the test sets, then
    // serves exactly one connection on a thread.
    Engine(const std::string& answer) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string p = vr::pipe::path("t");
        // a{} zeroed sun_path, so copying at most size-1 bytes keeps it NUL-terminated.
        std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        thread_ = std::thread([this, answer] {
            int c = ::accept(fd_, nullptr, nullptr);
            char buf[64];
            std::string got;
            // Reads until the blank line that ends a request, or until end of file or an error.
            while (got.find("\n\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, size_t(n));
            }
            request = got;
            ssize_t w = ::write(c, answer.data(), answer.size());
            (void)w;
            ::close(c);
        });
    }
    // Joins first, so the thread is finished with fd_ before it is closed.
    ~Engine() {
        join();
        ::close(fd_);
    }
    // Lets the test wait until the answer is written and request is set before reading it.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::string request;

private:
    int fd_;
    std::thread thread_;
};

// In the first case, rx adds up over peers (100+7=107) and a peer without tx_bytes adds nothing.
// In the second, CRLF lines are accepted and reading stops at the first blank line, so
// rx_bytes=1000 is ignored. In the third, "12x" and an empty value leave rx at 0, -3 is kept, and
// a line without '=' is skipped. In the fourth, the largest int64 value parses, and a last line
// without a newline still counts.
TEST(TunnelBytes, SumsEveryPeer) {
    vrtest::TempDir dir;
    vrtest::ScopedEnv run("VRSVC_WG_RUN_DIR", dir.path());
    struct Case { std::string answer; int64_t rx, tx; };
    for (const auto& c : std::vector<Case>{
             {"public_key=ab\nrx_bytes=100\ntx_bytes=50\npublic_key=cd\nrx_bytes=7\nerrno=0\n\n", 107, 50},
             {"rx_bytes=5\r\ntx_bytes=6\r\n\r\nrx_bytes=1000\n\n", 5, 6},
             {"rx_bytes=12x\ntx_bytes=-3\nnoequals\nrx_bytes=\n", 0, -3},
             {"rx_bytes=9223372036854775807\ntx_bytes=1", 9223372036854775807LL, 1},
         }) {
        Engine e(c.answer);
        auto [rx, tx] = vr::tunnelBytes("t");
        e.join();
        EXPECT_EQ(e.request, "get=1\n\n");
        EXPECT_EQ(rx, c.rx) << c.answer;
        EXPECT_EQ(tx, c.tx) << c.answer;
        ::unlink(vr::pipe::path("t").c_str());
    }
}

TEST(TunnelBytes, NoEngineIsZero) {
    vrtest::TempDir dir;
    vrtest::ScopedEnv run("VRSVC_WG_RUN_DIR", dir.path());
    // With no socket at the path, the result is {0, 0}, not an error.
    EXPECT_EQ(vr::tunnelBytes("t"), (std::pair<int64_t, int64_t>{0, 0}));
}

}  // namespace
