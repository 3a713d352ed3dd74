// Command line of devbackend.
#pragma once

#include <optional>
#include <string>

namespace devb {

struct Options {
    std::string host = "127.0.0.1";
    int port = 8787;
    std::string seedFile;   // empty: the built-in seed
    std::string stateFile;  // empty: state lives in memory only
    bool https = false;
    std::string tlsDir;     // empty: a fresh temporary folder
    bool dev = false;
    std::string vpnFile;    // empty: the built-in VPN settings
    bool altchaRequired = true;
    long altchaMax = 100000;
    int rotateEvery = 0;    // 0: tokens are never rotated
    bool quiet = false;     // no request log lines
};

extern const char* kUsage;

// Parses argv; on a bad command line returns nullopt and sets error. helpWanted is set for --help.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error, bool& helpWanted);

}  // namespace devb
