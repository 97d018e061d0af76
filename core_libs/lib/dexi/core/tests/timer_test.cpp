// Kernel software timers: callbacks in the timer service thread, periodic and one-shot timing,
// and freeing that leaves no callback behind.
#include <gtest/gtest.h>

#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/thread.h"
#include "dexi/core/timer.h"
#include "firmware_test.h"
#include "kernel/exit_status.h"

namespace {

// Both vectors grow together, one element per expiry, so the same index describes the same
// callback.
struct Expiries {
    std::vector<uint32_t> ticks;
    std::vector<DexiThreadId> threads;
};

void record(void* context) {
    auto* expiries = static_cast<Expiries*>(context);
    expiries->ticks.push_back(dexi_get_tick());
    expiries->threads.push_back(dexi_thread_get_current_id());
}

TEST(Timer, PeriodicTimerRunsInTheTimerServiceThreadUntilStopped) {
    firmware_test_run([] {
        Expiries expiries;
        DexiTimer* timer = dexi_timer_alloc(record, DexiTimerTypePeriodic, &expiries);
        const uint32_t start = dexi_get_tick();
        ASSERT_EQ(dexi_timer_start(timer, 20), DexiStatusOk);
        EXPECT_TRUE(dexi_timer_is_running(timer));
        EXPECT_EQ(dexi_timer_get_expire_time(timer), start + 20);

        // 65 ticks cover the expiries at 20, 40 and 60 and end well before the one at 80.
        dexi_delay_tick(65);
        EXPECT_EQ(dexi_timer_stop(timer), DexiStatusOk);
        // A timer that had not stopped would expire five more times in these 100 ticks, at 80,
        // 100, 120, 140 and 160.
        dexi_delay_tick(100);

        EXPECT_FALSE(dexi_timer_is_running(timer));
        EXPECT_EQ(expiries.ticks, (std::vector<uint32_t>{start + 20, start + 40, start + 60}));
        // at() throws if there was no expiry, instead of reading past the end.
        EXPECT_NE(expiries.threads.at(0), dexi_thread_get_current_id());
        dexi_timer_free(timer);
    });
}

TEST(Timer, OneShotRestartBeginsItsPeriodAgain) {
    firmware_test_run([] {
        Expiries expiries;
        DexiTimer* timer = dexi_timer_alloc(record, DexiTimerTypeOnce, &expiries);
        const uint32_t start = dexi_get_tick();
        ASSERT_EQ(dexi_timer_start(timer, 30), DexiStatusOk);
        dexi_delay_tick(20);
        // Restarted at tick 20 with the period of 30, so the single expiry moves from 30 to 50.
        ASSERT_EQ(dexi_timer_restart(timer), DexiStatusOk);
        dexi_delay_tick(100);

        EXPECT_EQ(expiries.ticks, (std::vector<uint32_t>{start + 50}));
        EXPECT_FALSE(dexi_timer_is_running(timer));
        dexi_timer_free(timer);
    });
}

TEST(Timer, FreedTimerNeverCallsBack) {
    firmware_test_run([] {
        Expiries expiries;
        DexiTimer* timer = dexi_timer_alloc(record, DexiTimerTypePeriodic, &expiries);
        ASSERT_EQ(dexi_timer_start(timer, 1), DexiStatusOk);
        dexi_delay_tick(5);
        dexi_timer_free(timer);
        // Counted after the free, so an expiry shortly before it does no harm. `expiries` is local
        // to the scenario, and a late callback would write into it.
        const size_t calls = expiries.ticks.size();
        dexi_delay_tick(50);
        EXPECT_EQ(expiries.ticks.size(), calls);
    });
}

struct Pended {
    void* context;
    uint32_t arg;
    DexiThreadId thread;
};

void pended(void* context, uint32_t arg) {
    auto* result = static_cast<Pended*>(context);
    // Keeps the pointer it was given, so the test can compare it with the address it passed.
    result->context = context;
    result->arg = arg;
    result->thread = dexi_thread_get_current_id();
}

TEST(Timer, PendingCallbackRunsInTheTimerServiceThread) {
    firmware_test_run([] {
        // Starts out zeroed, so a thread that is not null shows that the callback did run.
        Pended result{};
        dexi_timer_pending_callback(pended, &result, 77);
        // The result is read right after this call, so the flush has to wait until the timer
        // service thread has handled the callback.
        dexi_timer_flush();
        EXPECT_EQ(result.context, &result);
        EXPECT_EQ(result.arg, 77u);
        EXPECT_NE(result.thread, nullptr);
        EXPECT_NE(result.thread, dexi_thread_get_current_id());
    });
}

TEST(Timer, StartWithEndlessPeriodStopsTheSystem) {
    // The child process starts the test binary afresh instead of continuing from a fork, which
    // suits a process that may already have several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firmware_test_run([] {
                    // The null context is not dereferenced: the start must halt the system, so the
                    // timer does not get to call record.
                    DexiTimer* timer = dexi_timer_alloc(record, DexiTimerTypeOnce, nullptr);
                    dexi_timer_start(timer, 0xFFFFFFFF);
                }),
                testing::ExitedWithCode(kExitStatusHalt), "dexi_check failed");
}

}  // namespace
