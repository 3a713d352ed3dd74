// Benchmark of the ALTCHA search in its worst case: no solution up to 1 000 000 (1 000 001 digests).
#include "altcha.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const QByteArray salt = "3f9a1c7e5b2d4a6c?expires=1767225600";
    const QByteArray expected(64, '0');  // valid hex that no candidate hashes to
    const qint64 maxNumber = 1000000;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("altcha_bench: salt %d bytes, numbers 0..%lld (%lld digests), best of %d rounds\n",
                static_cast<int>(salt.size()), static_cast<long long>(maxNumber), static_cast<long long>(maxNumber + 1),
                rounds);
    // Wall time is what the user waits; CPU time shows the per-core speed even when other
    // programs share the cores (then wall time exceeds CPU time / threads).
    auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    for (unsigned threads : {1u, cores}) {
        double bestWall = 1e9;
        double bestCpu = 1e9;
        for (int i = 0; i < rounds; ++i) {
            const double cpuStart = cpuMs();
            const auto start = std::chrono::steady_clock::now();
            const qint64 found = vostrel::altcha::search(salt, expected, maxNumber, threads);
            const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const double cpu = cpuMs() - cpuStart;
            if (found != -1) {
                std::printf("unexpected solution %lld\n", static_cast<long long>(found));
                return 1;
            }
            bestWall = std::min(bestWall, wall);
            bestCpu = std::min(bestCpu, cpu);
        }
        const double digests = static_cast<double>(maxNumber + 1);
        std::printf("threads %u: wall %.1f ms (%.2f M digests/s), CPU %.1f ms (%.2f M digests/s per core)\n", threads,
                    bestWall, digests / bestWall / 1e3, bestCpu, digests / bestCpu / 1e3);
        if (cores == 1)
            break;
    }
    return 0;
}
