// Helpers shared by the service's tests: temporary folders, environment, running vrsvc, waiting.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vrtest {

// A temporary folder removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable for the scope and restores the old value after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

struct Ran {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the vrsvc binary with the arguments, capturing its output.
Ran runVrsvc(const std::vector<std::string>& args);

// Polls cond until it holds or the deadline passes; returns the last result.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(20));

bool isRoot();
// True when the test process runs in a network namespace of its own (set up by the test main).
bool ownNetwork();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

}  // namespace vrtest
