// Test helpers for devbackend: in-process server, JSON client, ALTCHA solver, child process with output.
#include "client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "default_seed.h"

// Declared here so posix_spawn in Child passes the test's environment to the child.
extern char** environ;

namespace devbtest {

// Header names are compared without case, and the first match wins. An absent header and an empty
// one both give "".
std::string Answer::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
}

// These fields are forced whatever the caller passed: port 0 for a free port, dev on for the
// /__dev endpoints, and quiet.
static devb::Options quiet(devb::Options o) {
    o.port = 0;
    o.dev = true;
    o.quiet = true;
    return o;
}

// An empty seed selects kDefaultSeed. start answers the port that was actually bound.
TestBackend::TestBackend(devb::Options opt, std::string seed)
    : backend_(std::make_unique<devb::Backend>(quiet(opt), seed.empty() ? devb::kDefaultSeed : seed)) {
    port = backend_->start();
    base = "http://127.0.0.1:" + std::to_string(port);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(20, 0);
}

TestBackend::~TestBackend() { backend_->stop(); }

// A request that failed gives a default Answer. A body that is not JSON leaves body null, while
// text keeps the raw body.
static Answer answer(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.text = r->body;
    a.headers = r->headers;
    a.body = json::parse(r->body, nullptr, false);
    if (a.body.is_discarded()) a.body = nullptr;
    return a;
}

// The JSON content type is always sent. The bearer header is added only for a non-empty token.
static httplib::Headers headersFor(const std::string& token) {
    httplib::Headers h{{"Content-Type", "application/json"}};
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return h;
}

Answer TestBackend::get(const std::string& path, const std::string& token) {
    return answer(client_->Get(path.c_str(), headersFor(token)));
}

Answer TestBackend::post(const std::string& path, const json& body, const std::string& token) {
    return answer(client_->Post(path.c_str(), headersFor(token), body.dump(), "application/json"));
}

// Sends the body as given, without an Authorization header.
Answer TestBackend::postRaw(const std::string& path, const std::string& body, const std::string& contentType) {
    return answer(client_->Post(path.c_str(), body, contentType.c_str()));
}

// Tries every n from 0 to maxnumber inclusive, hashing the salt followed by n in decimal, e.g.
// salt "s" and n 7 hash "s7". The first hash equal to the challenge is answered as base64 of a
// JSON payload; "" means no n matched.
std::string solveAltcha(const json& ch) {
    const std::string salt = ch.at("salt"), expected = ch.at("challenge");
    const long max = ch.value("maxnumber", 1000000L);
    for (long n = 0; n <= max; ++n) {
        if (devb::sha256Hex(salt + std::to_string(n)) != expected) continue;
        json payload = {{"algorithm", ch.value("algorithm", "SHA-256")},
                        {"challenge", expected},
                        {"number", n},
                        {"salt", salt},
                        {"signature", ch.value("signature", json(nullptr))}};
        return devb::base64Encode(payload.dump());
    }
    return "";
}

// Each call fetches and solves a fresh challenge, so every login step below sends its own.
std::string TestBackend::altcha() {
    auto ch = get("/cabinet/auth/altcha-challenge/");
    EXPECT_EQ(ch.status, 200);
    std::string payload = solveAltcha(ch.body);
    EXPECT_FALSE(payload.empty()) << "challenge without a solution";
    return payload;
}

// The address goes into the query unescaped. Any answer other than 200 gives "".
std::string TestBackend::codeFor(const std::string& email) {
    auto a = get("/__dev/code?email=" + email);
    return a.status == 200 ? a.body.value("code", "") : "";
}

std::string TestBackend::passwordLogin(const std::string& email, const std::string& password) {
    auto a = post("/cabinet/auth/password-login/", {{"email", email}, {"password", password}, {"altcha", altcha()}});
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body.is_object() ? a.body.value("token", "") : "";
}

// Three challenges are solved: for the request, for reading the code through the dev endpoint, and
// for the verification.
std::string TestBackend::codeLogin(const std::string& email) {
    auto r = post("/cabinet/auth/request-code/", {{"email", email}, {"altcha", altcha()}});
    EXPECT_EQ(r.status, 200) << r.text;
    auto v = post("/cabinet/auth/verify-code/", {{"email", email}, {"code", codeFor(email)}, {"altcha", altcha()}});
    EXPECT_EQ(v.status, 200) << v.text;
    return v.body.is_object() ? v.body.value("token", "") : "";
}

// A failed ASSERT in this helper only leaves the helper; the calling test keeps running.
void TestBackend::setClock(std::int64_t now) {
    ASSERT_EQ(post("/__dev/clock", {{"now", now}}).status, 200);
}

// The child's stdout becomes the write end of a pipe, and the child closes its copy of the read
// end. stderr is not captured. When spawning fails, pid is -1.
Child::Child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must close its write end, or reads would never see end of file after the child
    // exits.
    close(fds[1]);
    out_ = fds[0];
}

// The child is stopped and reaped before the pipe is closed.
Child::~Child() {
    terminate();
    if (out_ >= 0) close(out_);
}

// Whole buffered lines are checked first. Lines without the needle are dropped, and a partial line
// waits for more data. The result is "" when the deadline passes, poll fails or times out, or the
// child closes its output.
std::string Child::waitLine(const std::string& needle, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (line.find(needle) != std::string::npos) return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return "";
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

// After reaping, pid becomes -1, so a later terminate does nothing. A child ended by a signal
// gives -1.
int Child::wait() {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Does nothing when the child was already reaped or never started; otherwise sends SIGTERM and
// blocks until it exits.
void Child::terminate() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

}  // namespace devbtest
