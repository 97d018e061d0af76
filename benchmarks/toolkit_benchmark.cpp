// Prints the figures of the widget toolkit (a program, not a test) for a typical screen of each
// display (a title, a label, an image, a progress bar):
//  - host nanoseconds per full redraw and per small change (one label's text),
//  - heap bytes that the screen's objects and styles take.
// Run through benchmarks/toolkit_benchmark.sh to get the instructions of each (callgrind): under
// callgrind the program counts one redraw of each kind after a warm-up and dumps it by name.
#include <malloc.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "../lib/toolkit/tests/typical_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 2000;

double nanoseconds_per_run(const std::function<void()>& run) {
    Clock::time_point start = Clock::now();
    for(int i = 0; i < kRounds; i++) run();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
}

// TOOLKIT_BENCHMARK_PROFILE=<name> only repeats that figure's work, for a profiler to look at.
void measure(const char* name, const std::function<void()>& run) {
    if(const char* profiled = getenv("TOOLKIT_BENCHMARK_PROFILE")) {
        if(strcmp(profiled, name) == 0) {
            for(int i = 0; i < 100; i++) run();
        }
        return;
    }
    run();  // warm-up: layout, scroll state, caches
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    run();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name);
    if(!RUNNING_ON_VALGRIND) printf("%-28s %10.0f ns\n", name, nanoseconds_per_run(run));
}

struct Display {
    std::vector<uint8_t> buffer;
    TkDisplay* display;
    TypicalScreen screen;
};

void make(Display* target, TkCoord width, TkCoord height, TkColorFormat format, bool front) {
    uint32_t stride = uint32_t(width) * tk_color_format_bytes(format);
    target->buffer.assign(stride * height, 0);
    size_t before = mallinfo2().uordblks;
    target->display = tk_display_create(width, height, format, target->buffer.data(), stride);
    if(front) {
        typical_front_screen(target->display, &target->screen);
    } else {
        typical_back_screen(target->display, &target->screen);
    }
    tk_display_refresh(target->display);
    if(!RUNNING_ON_VALGRIND) {
        printf("%-28s %10zu bytes\n", front ? "front screen heap" : "back screen heap",
               mallinfo2().uordblks - before);
    }
}

}  // namespace

int main() {
    tk_init();
    Display front;
    Display back;
    make(&front, 72, 16, TkColorFormatRgb888, true);
    make(&back, 160, 80, TkColorFormatL8, false);
    for(Display* target : {&front, &back}) {
        bool is_front = target == &front;
        TkDisplay* display = target->display;
        measure(is_front ? "front full redraw" : "back full redraw", [display] {
            tk_display_invalidate(display);
            tk_display_refresh(display);
        });
        static int counter = 0;
        TkObject* label = target->screen.label;
        const char* texts[2] = {is_front ? "25:00" : "Downloading the new version, keep the device on.",
                                is_front ? "24:59" : "Downloading the new version, keep the device on!"};
        measure(is_front ? "front small change" : "back small change", [label, display, texts] {
            tk_label_set_text(label, texts[counter++ & 1]);
            tk_display_refresh(display);
        });
    }
    tk_deinit();
    return 0;
}
