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
    EXPECT_EQ(runs.at, (std::vector<uint32_t>{104, 208}));  // due at the first tick past 100 ms
    tk_timer_pause(timer);
    advance(400);
    EXPECT_EQ(runs.at.size(), 2u);
    tk_timer_resume(timer);
    tk_timer_ready(timer);
    advance(8);
    EXPECT_EQ(runs.at.back(), 712u);  // at once after resume and run-now
    tk_timer_set_repeat_count(timer, 1);
    advance(200);
    EXPECT_EQ(runs.at.size(), 4u);  // one more run, then the timer deleted itself
    advance(400);
    EXPECT_EQ(runs.at.size(), 4u);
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
