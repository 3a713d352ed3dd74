// vrsvc: the Vostrel control service program (install, uninstall, manager, tunnel).
#include <cstdio>
#include <unistd.h>

#include "commands.h"
#include "platform/scm.h"

int main(int argc, char** argv) {
    if (auto supervised = vr::scm::superviseIfAsked()) return *supervised;
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = vr::run(args);
    // Service threads (open API connections, report loops) may still run: end without unwinding them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}
