// Timers and animations in device time driven by the toolkit's tick.
#include "screen_fixture.h"

namespace {

class Timers : public ScreenFixture {
protected:
    void advance(uint32_t ms, uint32_t step = 8) {
        for(uint32_t t = 0; t < ms; t += step) {
            tk_tick_increase(step);
            tk_handler();
        }
    }
};

struct Runs {
    std::vector<uint32_t> at;
};

void record(TkTimer* timer) {
    static_cast<Runs*>(tk_timer_get_user_data(timer))->at.push_back(tk_tick_get());
}

TEST_F(Timers, PeriodRepeatPauseResumeAndRunNow) {
    Runs runs;
    TkTimer* timer = tk_timer_create(record, 100, &runs);
    advance(304);
    // Each run on the first tick once due; the next is due a period after the last was due.
    EXPECT_EQ(runs.at, (std::vector<uint32_t>{104, 200, 304}));
    tk_timer_pause(timer);
    advance(400);
    EXPECT_EQ(runs.at.size(), 3u);
    tk_timer_resume(timer);
    tk_timer_ready(timer);
    advance(8);
    EXPECT_EQ(runs.at.back(), 712u);  // at once after resume and run-now
    tk_timer_set_repeat_count(timer, 1);
    advance(200);
    EXPECT_EQ(runs.at.back(), 808u);  // a period after the run-now was asked for
    EXPECT_EQ(runs.at.size(), 5u);  // one more run, then the timer deleted itself
    advance(400);
    EXPECT_EQ(runs.at.size(), 5u);
}

TEST_F(Timers, PeriodsThatTheTickDoesNotDivideDoNotDrift) {
    struct Case {
        uint32_t period;
        uint32_t tick;
    };
    const Case cases[] = {{100, 8}, {83, 8}, {33, 7}, {400, 8}};
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period << " ms on a " << c.tick << " ms tick");
        Runs runs;
        TkTimer* timer = tk_timer_create(record, c.period, &runs);
        const uint32_t start = tk_tick_get();
        advance(100 * c.period + c.tick, c.tick);
        ASSERT_GE(runs.at.size(), 100u);
        // The 100th run is late by less than one tick, not by 100 ticks' worth of lateness.
        EXPECT_GE(runs.at[99] - start, 100 * c.period);
        EXPECT_LT(runs.at[99] - start, 100 * c.period + c.tick);
        tk_timer_delete(timer);
    }
}

TEST_F(Timers, ATimerFarBehindRunsOnceAndDoesNotBurst) {
    Runs runs;
    tk_timer_create(record, 100, &runs);
    advance(104);
    tk_tick_increase(1000);  // a stalled tick: ten periods missed
    tk_handler();
    advance(104);
    EXPECT_EQ(runs.at, (std::vector<uint32_t>{104, 1104, 1208}));
}

TEST_F(Timers, TimersDeletingThemselvesOrOthersFromACallback) {
    static TkTimer* other;
    static int runs;
    runs = 0;
    other = tk_timer_create([](TkTimer*) { runs++; }, 0, nullptr);
    tk_timer_create([](TkTimer* self) {
        tk_timer_delete(other);
        tk_timer_delete(self);
    }, 0, nullptr);
    advance(24);
    EXPECT_EQ(runs, 1);  // ran once before the second timer deleted it
}

struct Value {
    std::vector<int32_t> seen;
    bool done = false;
};

void apply(void* variable, int32_t value) {
    static_cast<Value*>(variable)->seen.push_back(value);
}

TEST_F(Timers, AnimationPathsDelayPlaybackAndRepeat) {
    struct Case {
        TkAnimationPath path;
        int32_t at_quarter;  // value at 25 % of 0 → 1000
        int32_t at_half;
    };
    const Case cases[] = {
        {TkAnimationPathLinear, 250, 500},
        {TkAnimationPathEaseIn, 93, 315},
        {TkAnimationPathEaseOut, 378, 684},
        {TkAnimationPathEaseInOut, 129, 499},
        {TkAnimationPathStep, 0, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.path));
        TkAnimationSpec spec = tk_animation_spec(nullptr, apply, 0, 1000, 400);
        spec.path = c.path;
        EXPECT_NEAR(tk_animation_path_value(&spec, 100, 0, 1000, 400), c.at_quarter, 2);
        EXPECT_NEAR(tk_animation_path_value(&spec, 200, 0, 1000, 400), c.at_half, 2);
        EXPECT_EQ(tk_animation_path_value(&spec, 400, 0, 1000, 400), 1000);
    }
    // An overshooting Bézier (control values 512, 0, 512, 2560) passes the end and comes back.
    TkAnimationSpec bezier = tk_animation_spec(nullptr, apply, 0, 100, 1000);
    bezier.path = TkAnimationPathBezier;
    int32_t controls[] = {512, 0, 512, 2560};
    std::copy(controls, controls + 4, bezier.bezier);
    EXPECT_GT(tk_animation_path_value(&bezier, 700, 0, 100, 1000), 100);

    Value value;
    TkAnimationSpec spec = tk_animation_spec(&value, apply, 0, 80, 80);
    spec.delay_ms = 16;
    spec.playback_ms = 80;
    spec.repeat_count = 1;
    spec.done = [](void* variable, void*) { static_cast<Value*>(variable)->done = true; };
    tk_animation_start(&spec);
    EXPECT_TRUE(value.seen.empty());  // the delay holds back even the start value
    advance(16);
    advance(80);
    EXPECT_EQ(value.seen.back(), 80);
    advance(80);
    EXPECT_EQ(value.seen.back(), 0);  // back again
    advance(160);
    EXPECT_TRUE(value.done);
    EXPECT_EQ(value.seen.back(), 0);
    EXPECT_EQ(tk_animation_count(), 0u);
}

TEST_F(Timers, AStalledTickCatchesUpInOneStep) {
    Value value;
    TkAnimationSpec spec = tk_animation_spec(&value, apply, 0, 1000, 1000);
    tk_animation_start(&spec);
    advance(8);
    tk_tick_increase(500);
    tk_handler();
    EXPECT_NEAR(value.seen.back(), 508, 1);
    // A new animation of the same variable replaces the running one.
    TkAnimationSpec other = tk_animation_spec(&value, apply, 5, 6, 100);
    tk_animation_start(&other);
    EXPECT_EQ(tk_animation_count(), 1u);
    EXPECT_TRUE(tk_animation_stop(&value, nullptr));
    EXPECT_FALSE(tk_animation_is_running(&value, apply));
}

}  // namespace
