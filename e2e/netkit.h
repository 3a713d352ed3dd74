// Shared by the network tests and the connect benchmark: the test VPN server, vrsvc installed in
// the client namespace, the control API reached from inside that namespace, and host snapshots.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace netkit {

using Json = nlohmann::json;

struct Ran {
    int code = -1;
    std::string out;   // stdout and stderr together
};

// Runs a program with an argument vector and waits for it.
Ran run(const std::vector<std::string>& argv);

// Polls cond until it holds or the time is up.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// Runs fn on a thread that has joined the named network namespace; sockets it opens live there.
void inNetns(const std::string& ns, const std::function<void()>& fn);

// What must be the same before and after a test: the host namespace's routes and rules, and the
// host's engine socket folder.
std::string hostSnapshot();

// The test VPN server of one test, with vrsvc installed in its client namespace.
class Lab {
public:
    // name: unique per concurrently running lab (namespaces <name>-srv and <name>-cli).
    explicit Lab(std::string name);
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // Starts the server; false with `error()` filled when it could not.
    bool up();
    // Installs vrsvc in the client namespace and waits until its control API answers.
    bool installService();

    const std::string& error() const { return error_; }
    const Json& server() const { return server_; }
    const std::string& clientNs() const { return clientNs_; }
    const std::string& serverNs() const { return serverNs_; }
    std::string dataFile(const std::string& name) const;   // a file in the service's data folder
    std::string dnsLog() const;                            // what the DNS responder saw
    std::string serviceLogs() const;                       // the services' output, for failure reports

    // A bundle for the generated client with the given endpoints ({kind, host, port}).
    Json bundle(const Json& endpoints) const;

    struct Reply {
        int status = 0;
        std::string body;
        Json json;   // null unless the body is JSON
    };
    // A request to the control API inside the client namespace, with the installation's token.
    Reply api(const std::string& path, const std::string& body = {}, std::chrono::seconds timeout = std::chrono::seconds(120)) const;

    // `ip -n <client ns> ARGS...`
    Ran ipClient(const std::vector<std::string>& args) const;
    bool tunnelLinkExists() const;
    bool policyRulesPresent() const;
    // Pids of processes in the client namespace whose command line starts with `prefix`.
    std::vector<int> clientProcesses(const std::string& prefix) const;

    // Runs vrsvc with the lab's environment inside the client namespace.
    Ran vrsvc(const std::vector<std::string>& args) const;

private:
    std::string name_, tmp_, serverNs_, clientNs_, error_;
    Json server_;
    bool installed_ = false;
    bool serverUp_ = false;
};

std::string vpnserverPath();
std::string vrsvcPath();

}  // namespace netkit
