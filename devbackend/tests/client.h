// Test helpers: an in-process backend on a free port, a small JSON client, an ALTCHA solver, a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "backend.h"

namespace devbtest {

using devb::json;

struct Answer {
    int status = 0;  // 0: no answer
    json body;       // parsed JSON, or null
    std::string text;
    httplib::Headers headers;
    std::string header(const std::string& name) const;
    std::string error() const { return body.is_object() ? body.value("error", "") : ""; }
};

// A backend serving on 127.0.0.1 with a free port and the development interface on.
class TestBackend {
public:
    explicit TestBackend(devb::Options opt = {}, std::string seed = {});
    ~TestBackend();
    devb::Backend& backend() { return *backend_; }

    Answer get(const std::string& path, const std::string& token = {});
    Answer post(const std::string& path, const json& body, const std::string& token = {});
    Answer postRaw(const std::string& path, const std::string& body, const std::string& contentType);

    // A solved proof of work for one sign-in call.
    std::string altcha();
    // The last code sent to an address, read through the development interface.
    std::string codeFor(const std::string& email);
    std::string passwordLogin(const std::string& email, const std::string& password);
    std::string codeLogin(const std::string& email);
    void setClock(std::int64_t now);

    int port = 0;
    std::string base;

private:
    std::unique_ptr<devb::Backend> backend_;
    std::unique_ptr<httplib::Client> client_;
};

// Solves an ALTCHA challenge the way the app does and returns the Base64 payload.
std::string solveAltcha(const json& challenge);

// A child process whose standard output is read line by line.
class Child {
public:
    explicit Child(const std::vector<std::string>& args);
    ~Child();
    // The next output line that contains needle, within the deadline; "" when none came.
    std::string waitLine(const std::string& needle, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    int wait();  // exit status
    void terminate();
    pid_t pid = -1;

private:
    int out_ = -1;
    std::string buffer_;
};

}  // namespace devbtest
