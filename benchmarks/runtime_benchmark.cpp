// Prints the figures of the runtime on the simulated board (a program, not a test):
//  - host nanoseconds per thread hand-off through a message queue (ping-pong of two threads),
//  - event-loop messages per second (a producer thread feeding a loop's queue),
//  - device seconds per host second in virtual time with ten periodic loop timers running.
// Each figure is given against the wall clock and against the CPU time the whole process used
// (all its host threads), which is what counts on a machine shared with other work.
// Goals: a hand-off of at most 2 us, at least 1000 device seconds per host second.
#include <time.h>

#include <chrono>
#include <cstdio>

#include "dexi/core/event_loop.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"

namespace {

using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall-clock and CPU seconds of one measured stretch.
struct Stopwatch {
    Clock::time_point wall_start = Clock::now();
    double cpu_start = process_cpu_seconds();
    double wall = 0;
    double cpu = 0;
    void stop() {
        wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
        cpu = process_cpu_seconds() - cpu_start;
    }
};

constexpr uint32_t kHandOffs = 20000;

struct PingPong {
    DexiMessageQueue* ping;
    DexiMessageQueue* pong;
};

int32_t ponger(void* context) {
    auto* queues = static_cast<PingPong*>(context);
    uint32_t value;
    for (uint32_t i = 0; i < kHandOffs; ++i) {
        dexi_message_queue_get(queues->ping, &value, DexiWaitForever);
        dexi_message_queue_put(queues->pong, &value, DexiWaitForever);
    }
    return 0;
}

void measure_hand_off() {
    Stopwatch watch;
    firmware_test_run([&] {
        PingPong queues{dexi_message_queue_alloc(1, sizeof(uint32_t)), dexi_message_queue_alloc(1, sizeof(uint32_t))};
        DexiThread* thread = dexi_thread_alloc_ex("Ponger", 2048, ponger, &queues);
        dexi_thread_start(thread);
        watch = Stopwatch{};
        for (uint32_t i = 0; i < kHandOffs; ++i) {
            dexi_message_queue_put(queues.ping, &i, DexiWaitForever);
            uint32_t value;
            dexi_message_queue_get(queues.pong, &value, DexiWaitForever);
        }
        watch.stop();
        dexi_thread_join(thread);
        dexi_thread_free(thread);
    });
    // Each round trip is two hand-offs.
    std::printf("thread hand-off through a queue: %.0f ns (wall), %.0f ns (CPU); goal 2000 ns\n",
                watch.wall * 1e9 / (2.0 * kHandOffs), watch.cpu * 1e9 / (2.0 * kHandOffs));
}

constexpr uint32_t kLoopMessages = 50000;

struct LoopBench {
    DexiEventLoop* loop;
    DexiMessageQueue* queue;
    uint32_t received;
};

int32_t producer(void* context) {
    auto* bench = static_cast<LoopBench*>(context);
    for (uint32_t i = 0; i < kLoopMessages; ++i) dexi_message_queue_put(bench->queue, &i, DexiWaitForever);
    return 0;
}

void measure_event_loop() {
    Stopwatch watch;
    firmware_test_run([&] {
        LoopBench bench{dexi_event_loop_alloc(), dexi_message_queue_alloc(16, sizeof(uint32_t)), 0};
        dexi_event_loop_subscribe_message_queue(
            bench.loop, bench.queue, DexiEventLoopEventIn,
            [](DexiMessageQueue* queue, void* context) {
                auto* state = static_cast<LoopBench*>(context);
                uint32_t value;
                dexi_message_queue_get(queue, &value, 0);
                if (++state->received == kLoopMessages) dexi_event_loop_stop(state->loop);
            },
            &bench);
        DexiThread* thread = dexi_thread_alloc_ex("Producer", 2048, producer, &bench);
        dexi_thread_set_priority(thread, DexiThreadPriorityLow);
        watch = Stopwatch{};
        dexi_thread_start(thread);
        dexi_event_loop_run(bench.loop);
        watch.stop();
        dexi_thread_join(thread);
        dexi_thread_free(thread);
        dexi_event_loop_unsubscribe(bench.loop, bench.queue);
        dexi_event_loop_free(bench.loop);
    });
    std::printf("event-loop messages: %.0f per second (wall), %.0f per CPU second\n", kLoopMessages / watch.wall,
                kLoopMessages / watch.cpu);
}

constexpr uint32_t kDeviceSeconds = 600;

void measure_virtual_time() {
    Stopwatch watch;
    firmware_test_run([&] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        DexiEventLoopTimer* timers[10];
        for (uint32_t i = 0; i < 10; ++i) {
            timers[i] = dexi_event_loop_timer_alloc(loop, [](void*) {}, DexiEventLoopTimerTypePeriodic, nullptr);
            dexi_event_loop_timer_start(timers[i], 10 + 7 * i);  // 10 to 73 ms periods
        }
        DexiEventLoopTimer* end = dexi_event_loop_timer_alloc(
            loop, [](void* context) { dexi_event_loop_stop(static_cast<DexiEventLoop*>(context)); },
            DexiEventLoopTimerTypeOnce, loop);
        dexi_event_loop_timer_start(end, kDeviceSeconds * 1000);
        watch = Stopwatch{};
        dexi_event_loop_run(loop);
        watch.stop();
        for (DexiEventLoopTimer* timer : timers) dexi_event_loop_timer_free(timer);
        dexi_event_loop_timer_free(end);
        dexi_event_loop_free(loop);
    });
    std::printf("virtual time with ten periodic timers: %.1f device seconds per host second (wall), %.1f per CPU "
                "second; goal 1000\n",
                kDeviceSeconds / watch.wall, kDeviceSeconds / watch.cpu);
}

}  // namespace

int main() {
    measure_hand_off();
    measure_event_loop();
    measure_virtual_time();
    return 0;
}
