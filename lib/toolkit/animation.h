// Animations: a value moved from start to end over a duration, after a delay, with playback and
// repeats, along a path (linear, ease in, ease out, ease in-out, step, cubic Bézier in 1/1024
// fixed point), applied by a function to a variable (an object's x, y, width, opacity, colour...).
// They run on the timer list in device time.
#pragma once

#include <cstdint>

typedef void (*TkAnimationExec)(void* variable, int32_t value);
typedef void (*TkAnimationDone)(void* variable, void* user_data);

constexpr uint32_t kTkAnimationRepeatForever = 0xFFFFFFFF;

enum TkAnimationPath : uint8_t {
    TkAnimationPathLinear,
    TkAnimationPathEaseIn,
    TkAnimationPathEaseOut,
    TkAnimationPathEaseInOut,
    TkAnimationPathStep,
    TkAnimationPathBezier,  // control points in `bezier`: x1, y1, x2, y2 (0..1024 is 0..1)
};

struct TkAnimationSpec {
    void* variable;
    TkAnimationExec exec;
    int32_t start;
    int32_t end;
    uint32_t duration_ms;
    uint32_t delay_ms;
    uint32_t playback_ms;   // 0: no way back
    uint32_t repeat_count;  // runs after the first; kTkAnimationRepeatForever
    TkAnimationPath path;
    int32_t bezier[4];
    TkAnimationDone done;
    void* user_data;
};

// A spec with linear path, no delay, no playback, no repeat.
TkAnimationSpec tk_animation_spec(void* variable, TkAnimationExec exec, int32_t start, int32_t end,
                                  uint32_t duration_ms);
// Starts (a copy of) the spec; an animation of the same variable and exec is replaced. The start
// value is applied at once unless there is a delay.
void tk_animation_start(const TkAnimationSpec* spec);
// Stops the animations of a variable (all when exec is null); false when none ran.
bool tk_animation_stop(void* variable, TkAnimationExec exec);
bool tk_animation_is_running(void* variable, TkAnimationExec exec);
uint32_t tk_animation_count(void);

// The path's value at `elapsed` of `duration` between start and end (exposed for tests).
int32_t tk_animation_path_value(const TkAnimationSpec* spec, uint32_t elapsed, int32_t start,
                                int32_t end, uint32_t duration);

// Runs every animation by the time since the last call (the toolkit's tick timer calls it).
void tk_animation_handler(uint32_t elapsed_ms);
