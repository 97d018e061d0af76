// The progress line: one host thread that sleeps on a condition variable and reads the device
// clock; the mutex guards the stop request and whether a line is on the terminal.
#include "panel/run_progress.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr auto kQuietFor = std::chrono::seconds(3);
constexpr auto kEvery = std::chrono::milliseconds(500);

struct Progress {
    std::mutex lock;
    std::condition_variable stop_requested;
    bool stopping = false;
    bool shown = false;
    std::thread reporter;
};

Progress& progress() {
    static Progress instance;
    return instance;
}

void report_until_stopped() {
    Progress& p = progress();
    std::unique_lock<std::mutex> guard(p.lock);
    if (p.stop_requested.wait_for(guard, kQuietFor, [&] { return p.stopping; })) return;
    do {
        std::fprintf(stderr, "\rdevice time %.1f s", static_cast<double>(machine_now()) / 1e6);
        std::fflush(stderr);
        p.shown = true;
    } while (!p.stop_requested.wait_for(guard, kEvery, [&] { return p.stopping; }));
}

}  // namespace

void run_progress_start(MachineClock clock, bool log_on_standard_error) {
    if (clock != MachineClock::Virtual || log_on_standard_error || isatty(STDERR_FILENO) == 0) return;
    Progress& p = progress();
    if (!p.reporter.joinable()) p.reporter = std::thread(report_until_stopped);
}

void run_progress_finish() {
    Progress& p = progress();
    if (!p.reporter.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.stopping = true;
        p.stop_requested.notify_all();
    }
    p.reporter.join();
    if (p.shown) std::fprintf(stderr, "\rdevice time %.1f s\n", static_cast<double>(machine_now()) / 1e6);
}
