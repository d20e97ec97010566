// `quorvella --help` and `quorvella --version`: the command answers them itself, without starting
// the program. Time (the median of a number of starts, each from its start to its end) and
// largest resident memory of each, beside the program's own answer to --help for comparison.
//
//   launcher_help_bench [RUNS]   (default 200)
//   QV_BENCH_PROGRAM=PATH        the `quorvella` command to measure (default: this build's)
//
// The answers go to /dev/null. The memory is the one the kernel reports for the ended process
// (started by a fork of this small process, so what it shared with it before it became the
// command stays small).

#include "benchsupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Figures
{
    double medianMs = -1;
    double largestMiB = -1;
    int failed = 0;
};

// Runs `program option` RUNS times, its output to /dev/null.
Figures measure(const std::string &program, const char *option, int runs)
{
    Figures figures;
    std::vector<double> times;
    long largestKb = 0;
    for (int i = 0; i < runs; ++i) {
        const double t0 = nowMs();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execl(program.c_str(), program.c_str(), option, static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)
            && WEXITSTATUS(status) == 0) {
            times.push_back(nowMs() - t0);
            largestKb = std::max(largestKb, usage.ru_maxrss);
        } else {
            ++figures.failed;
        }
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        figures.medianMs = times[times.size() / 2];
        figures.largestMiB = double(largestKb) / 1024.0;
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const char *chosen = std::getenv("QV_BENCH_PROGRAM");
    const std::string program = chosen && *chosen ? chosen : QV_PROGRAM;
    const std::string app = program.substr(0, program.rfind('/') + 1) + "quorvella-app";
    std::printf("launcher_help_bench: %s, %d runs each\n", program.c_str(), runs);

    bool met = true;
    for (const char *option : {"--help", "--version"}) {
        const Figures f = measure(program, option, runs);
        if (f.failed) {
            std::printf("quorvella %s failed %d of %d times\n", option, f.failed, runs);
            met = false;
            continue;
        }
        const std::string what = std::string("quorvella ") + option;
        qvbench::printAtMost((what + ": time (median)").c_str(), f.medianMs, "ms", 30);
        qvbench::printAtMost((what + ": largest memory").c_str(), f.largestMiB, "MiB", 15);
        met = met && f.medianMs <= 30 && f.largestMiB <= 15;
    }
    // For comparison: the start of a program that does nothing (this machine's floor), and the
    // program answering by itself (it loads the whole interface stack).
    const Figures floor = measure("/bin/true", "--help", runs);
    if (!floor.failed)
        std::printf("%-58s %9.2f ms, %.2f MiB (no goal: starting any program)\n", "/bin/true",
                    floor.medianMs, floor.largestMiB);
    const Figures own = measure(app, "--help", std::max(1, runs / 10));
    if (!own.failed)
        std::printf("%-58s %9.2f ms, %.2f MiB (no goal: what the command saves)\n",
                    "quorvella-app --help (the program itself)", own.medianMs, own.largestMiB);
    return met ? 0 : 1;
}
