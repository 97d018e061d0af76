// Loop timers and the loop tick in virtual time: ordering, requests that replace each other,
// periodic timers that skip missed periods and a tick that catches up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi/core/event_loop.h"
#include "dexi/core/kernel.h"
#include "firmware_test.h"

namespace {

// A loop with named timers whose expiries are written down as (name, tick).
struct TimerBench {
    // Each timer's callback context. It is allocated on the heap, so the pointer handed to the
    // loop stays good while the vector of timers grows.
    struct Timer {
        TimerBench* bench;
        std::string name;
        DexiEventLoopTimer* timer;
        uint32_t stall_once;  // ticks to block in the first call, as a long callback would
    };

    DexiEventLoop* loop = dexi_event_loop_alloc();
    std::vector<Timer*> timers;
    std::vector<std::pair<std::string, uint32_t>> expiries;
    // Zero never matches, because the comparison happens after an expiry has been added and the
    // size is then at least one.
    size_t stop_after = 0;

    static void on_expiry(void* context) {
        auto* timer = static_cast<Timer*>(context);
        TimerBench* bench = timer->bench;
        // The tick is taken before any stall, so an entry tells when the call began and not when
        // it ended.
        bench->expiries.emplace_back(timer->name, dexi_get_tick());
        if(timer->stall_once) {
            dexi_delay_tick(timer->stall_once);
            // Cleared after the first stall, so later calls of the same timer return at once.
            timer->stall_once = 0;
        }
        // Compared with the total number of expiries of all timers in the bench, so whichever
        // timer brings the list to that length ends the run.
        if(bench->expiries.size() == bench->stop_after) {
            dexi_event_loop_stop(bench->loop);
        }
    }

    DexiEventLoopTimer* add(const std::string& name, DexiEventLoopTimerType type,
                            uint32_t stall_once = 0) {
        auto* timer = new Timer{this, name, nullptr, stall_once};
        // The Timer itself is the context, which lets the static callback find both its name and
        // the bench.
        timer->timer = dexi_event_loop_timer_alloc(loop, on_expiry, type, timer);
        timers.push_back(timer);
        return timer->timer;
    }

    // Runs the loop until `count` expiries have been seen; returns the tick the run began at.
    uint32_t run_until(size_t count) {
        // The count runs from the creation of the bench and not from this call: after
        // run_until(1), run_until(2) waits for one more expiry.
        stop_after = count;
        const uint32_t start = dexi_get_tick();
        dexi_event_loop_run(loop);
        return start;
    }

    ~TimerBench() {
        // Timers are freed before the loop they were allocated on, whether or not they are still
        // running.
        for(Timer* timer : timers) {
            dexi_event_loop_timer_free(timer->timer);
            delete timer;
        }
        dexi_event_loop_free(loop);
    }
};

using Expiries = std::vector<std::pair<std::string, uint32_t>>;

TEST(EventLoopTimer, EqualTimersExpireInStartOrderAndLaterRequestsReplaceEarlierOnes) {
    firmware_test_run([] {
        TimerBench bench;
        DexiEventLoopTimer* a = bench.add("a", DexiEventLoopTimerTypeOnce);
        DexiEventLoopTimer* b = bench.add("b", DexiEventLoopTimerTypeOnce);
        DexiEventLoopTimer* cancelled = bench.add("cancelled", DexiEventLoopTimerTypeOnce);
        DexiEventLoopTimer* moved = bench.add("moved", DexiEventLoopTimerTypeOnce);
        // b is started before a although a was allocated first, so the expected order can only
        // come from the order of the starts.
        dexi_event_loop_timer_start(b, 10);
        dexi_event_loop_timer_start(a, 10);
        dexi_event_loop_timer_start(cancelled, 5);
        dexi_event_loop_timer_stop(cancelled);
        dexi_event_loop_timer_start(moved, 5);
        // The second start replaces the first: one expiry at 30 and none at 5.
        dexi_event_loop_timer_start(moved, 30);

        // Only b, a and moved should expire. A call from the cancelled timer, or from the replaced
        // request at 5, would take one of the three places and break the comparison.
        const uint32_t start = bench.run_until(3);

        EXPECT_EQ(bench.expiries, (Expiries{{"b", start + 10}, {"a", start + 10},
                                            {"moved", start + 30}}));
        EXPECT_FALSE(dexi_event_loop_timer_is_running(a));
        EXPECT_FALSE(dexi_event_loop_timer_is_running(cancelled));
        EXPECT_EQ(dexi_event_loop_timer_get_remaining_time(moved), 0u);
        // The interval of the last start can still be read after a one-shot timer has expired,
        // while its remaining time is zero.
        EXPECT_EQ(dexi_event_loop_timer_get_interval(moved), 30u);
    });
}

TEST(EventLoopTimer, RestartBeginsTheCurrentIntervalAgain) {
    firmware_test_run([] {
        TimerBench bench;
        DexiEventLoopTimer* timer = bench.add("t", DexiEventLoopTimerTypeOnce);
        DexiEventLoopTimer* restarter = bench.add("restart", DexiEventLoopTimerTypeOnce);
        dexi_event_loop_timer_start(timer, 50);
        dexi_event_loop_timer_start(restarter, 40);
        const uint32_t start = dexi_get_tick();
        bench.run_until(1);  // "restart" at 40
        EXPECT_TRUE(dexi_event_loop_timer_is_running(timer));
        // 40 of the 50 ticks have passed, which leaves 10.
        EXPECT_EQ(dexi_event_loop_timer_get_remaining_time(timer), 10u);

        // Called at start + 40, this counts the full 50 ticks again, so the expiry moves from
        // start + 50 to start + 90.
        dexi_event_loop_timer_restart(timer);
        bench.run_until(2);

        EXPECT_EQ(bench.expiries, (Expiries{{"restart", start + 40}, {"t", start + 90}}));
    });
}

TEST(EventLoopTimer, LatePeriodicTimerSkipsMissedPeriods) {
    firmware_test_run([] {
        TimerBench bench;
        // The first call begins at 100 and blocks for 350 ticks, so the loop gets control back at
        // 450, with the periods at 200, 300 and 400 already gone by.
        DexiEventLoopTimer* timer = bench.add("p", DexiEventLoopTimerTypePeriodic, 350);
        dexi_event_loop_timer_start(timer, 100);

        const uint32_t start = bench.run_until(3);

        // Late by 350: one call at once, then back on the 100-tick grid.
        EXPECT_EQ(bench.expiries,
                  (Expiries{{"p", start + 100}, {"p", start + 450}, {"p", start + 500}}));
        // Stopping the loop does not stop a periodic timer; it stays armed until the bench frees
        // it.
        EXPECT_TRUE(dexi_event_loop_timer_is_running(timer));
    });
}

struct TickBench {
    DexiEventLoop* loop;
    std::vector<uint32_t> ticks;
    uint32_t stall_once;
    size_t stop_after;
};

// The tick's counterpart of the timer callback: it notes the tick first, then stalls once if
// asked, then stops the loop when the wanted number of calls is reached.
void on_tick(void* context) {
    auto* bench = static_cast<TickBench*>(context);
    bench->ticks.push_back(dexi_get_tick());
    if(bench->stall_once) {
        dexi_delay_tick(bench->stall_once);
        bench->stall_once = 0;
    }
    if(bench->ticks.size() == bench->stop_after) {
        dexi_event_loop_stop(bench->loop);
    }
}

TEST(EventLoopTimer, LateTickCatchesUpOneIntervalPerPass) {
    firmware_test_run([] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        TickBench bench{loop, {}, 350, 5};
        dexi_event_loop_tick_set(loop, 100, on_tick, &bench);
        const uint32_t start = dexi_get_tick();

        dexi_event_loop_run(loop);

        // The first call stalls from 100 to 450. The calls due at 200, 300 and 400 are each made
        // up for at 450, and the next one is on time at 500. A periodic timer with the same stall
        // gets a single late call instead.
        EXPECT_EQ(bench.ticks, (std::vector<uint32_t>{start + 100, start + 450, start + 450,
                                                      start + 450, start + 500}));
        // The tick is removed before the loop is freed; its context is a local of this scenario.
        dexi_event_loop_tick_set(loop, 0, nullptr, nullptr);
        dexi_event_loop_free(loop);
    });
}

TEST(EventLoopTimer, ExpiredTimerTakesThePassFromTheTick) {
    firmware_test_run([] {
        TimerBench bench;
        // With stop_after at zero the tick callback never stops the loop, so only the timer can
        // end the run.
        TickBench tick{bench.loop, {}, 0, 0};
        dexi_event_loop_tick_set(bench.loop, 10, on_tick, &tick);
        // Tick and timer are both due 10 ticks from now, which makes them compete for the same
        // pass of the loop.
        dexi_event_loop_timer_start(bench.add("t", DexiEventLoopTimerTypeOnce), 10);

        const uint32_t start = bench.run_until(1);
        // The stop raised by the timer ends the loop before another pass could run the tick.
        EXPECT_TRUE(tick.ticks.empty());
        EXPECT_EQ(bench.expiries, (Expiries{{"t", start + 10}}));
        // Has to come before the end of the scenario, where the bench frees the loop in its
        // destructor.
        dexi_event_loop_tick_set(bench.loop, 0, nullptr, nullptr);
    });
}

}  // namespace
