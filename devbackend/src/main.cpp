// devbackend: a local stand-in of the Vostrel VPN backend for development, the demo and end-to-end tests.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "backend.h"
#include "default_seed.h"

int main(int argc, char** argv) {
    std::string error;
    bool help = false;
    // help is checked before opt: with it set, usage goes to stdout and the exit code is 0. Bad
    // options exit with 2, and runtime failures exit with 1.
    auto opt = devb::parseOptions(argc, argv, error, help);
    if (help) {
        std::fputs(devb::kUsage, stdout);
        return 0;
    }
    if (!opt) {
        std::fprintf(stderr, "devbackend: %s (see devbackend --help)\n", error.c_str());
        return 2;
    }
    // Signals are taken by sigwait below; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // SIGPIPE is ignored, so writing to a socket the client already closed does not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // The built-in seed is used unless a seed file is given. The file's whole text then replaces
    // it.
    std::string seed = devb::kDefaultSeed;
    if (!opt->seedFile.empty()) {
        std::ifstream in(opt->seedFile);
        if (!in) {
            std::fprintf(stderr, "devbackend: cannot read %s\n", opt->seedFile.c_str());
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        seed = ss.str();
    }
    try {
        // Errors thrown while constructing or starting the backend are caught below, printed, and
        // end the process with exit code 1.
        devb::Backend backend(*opt, seed);
        backend.start();
        if (opt->https) devb::Backend::say("devbackend: ca certificate " + backend.caFile());
        if (opt->dev) devb::Backend::say("devbackend: development interface at " + backend.baseUrl() + "/__dev/");
        devb::Backend::say("devbackend: listening on " + backend.baseUrl());
        int sig = 0;
        // Blocks until SIGINT or SIGTERM arrives. Then stop() runs before the backend is destroyed
        // at the end of the try block.
        sigwait(&stopSignals, &sig);
        devb::Backend::say("devbackend: stopping");
        backend.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devbackend: %s\n", e.what());
        return 1;
    }
    return 0;
}
