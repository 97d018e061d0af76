// The animation list. Each animation keeps its own elapsed time so that a stalled tick catches up
// in one step (the value jumps to where it should be, it does not crawl behind).
#include "toolkit/animation.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "toolkit/toolkit_i.h"

// Keeps a linked list of running animations and moves each one forward by the time that passes
// between ticks. Starting copies a spec into a new node at the end of the list; each tick then
// goes through delay, forward phase, playback and repeats, and turns the elapsed time into a value
// for the exec callback. Nodes are not removed where they stop or finish: they are flagged deleted
// and swept later, so a callback may stop or start animations while the tick still walks the list.
struct TkAnimation {
    TkAnimation* next;
    TkAnimationSpec spec;
    uint32_t elapsed;       // in the current phase
    uint32_t delay_left;
    uint32_t repeats_left;
    bool backward;          // in the playback phase
    bool deleted;
};

namespace {

constexpr int32_t kScale = 1024;

// One coordinate of a cubic Bézier with ends 0 and 1024 at parameter t (0..1024).
int32_t bezier_coordinate(int32_t t, int32_t control1, int32_t control2) {
    // The products reach about 3 * 1024^4, far beyond 32 bits, hence the 64-bit arithmetic. The
    // first end point is 0, so its term is missing from the sum.
    int64_t u = kScale - t;
    int64_t value = 3 * u * u * t * control1 + 3 * u * t * t * control2 + int64_t(t) * t * t * kScale;
    return int32_t(value / (int64_t(kScale) * kScale * kScale));
}

// The Bézier's y where its x equals `x` (x increases with t for valid control points).
int32_t bezier_at(int32_t x, const int32_t* control) {
    // Bisects for the smallest t whose x is at least the wanted one, in about ten steps. This
    // needs x to rise with t; otherwise the search could settle on the wrong t.
    int32_t low = 0;
    int32_t high = kScale;
    while(low < high) {
        int32_t middle = (low + high) / 2;
        if(bezier_coordinate(middle, control[0], control[2]) < x) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return bezier_coordinate(low, control[1], control[3]);
}

// True while the handler walks the list. Stopping an animation then only flags it, since freeing a
// node would leave the walk with a dangling pointer.
bool running;

// Walks by the address of the incoming link, so the head and inner nodes unlink the same way. The
// link stays put after a removal because it already points at the next node.
void free_deleted(void) {
    TkAnimation** link = &tk_runtime()->animations;
    while(*link) {
        TkAnimation* animation = *link;
        if(animation->deleted) {
            *link = animation->next;
            free(animation);
        } else {
            link = &animation->next;
        }
    }
}

// The flag is set before the callback, so a done callback that starts the same variable and exec
// again gets a fresh node and this one no longer counts as running.
void finish(TkAnimation* animation) {
    animation->deleted = true;
    if(animation->spec.done) animation->spec.done(animation->spec.variable, animation->spec.user_data);
}

// Moves one animation on; returns the time left over after a phase ended, to carry on.
void advance(TkAnimation* animation, uint32_t elapsed) {
    TkAnimationSpec& spec = animation->spec;
    // A tick that just uses up the delay also returns here, so the first value comes with the
    // following tick.
    if(animation->delay_left >= elapsed) {
        animation->delay_left -= elapsed;
        return;
    }
    elapsed -= animation->delay_left;
    animation->delay_left = 0;
    for(;;) {
        uint32_t phase = animation->backward ? spec.playback_ms : spec.duration_ms;
        // Time beyond the end of a phase carries into the next one. With 100 ms forward, 50 ms
        // playback and 90 ms elapsed, a 30 ms tick gives 120: the 20 ms left over go to the
        // playback, and only its value at 20 ms is applied.
        animation->elapsed += elapsed;
        if(animation->elapsed < phase) {
            int32_t from = animation->backward ? spec.end : spec.start;
            int32_t to = animation->backward ? spec.start : spec.end;
            spec.exec(spec.variable, tk_animation_path_value(&spec, animation->elapsed, from, to, phase));
            return;
        }
        elapsed = animation->elapsed - phase;
        animation->elapsed = 0;
        if(!animation->backward && spec.playback_ms > 0) {
            animation->backward = true;
            continue;
        }
        bool again = animation->repeats_left > 0;
        // The resting value is applied on the last run: the start after a playback, otherwise the
        // end. When another run follows, the next pass applies a value itself, except for a cycle
        // of no length, which returns below.
        if(!again || phase == 0) {
            spec.exec(spec.variable, animation->backward ? spec.start : spec.end);
            if(!again) {
                finish(animation);
                return;
            }
        }
        if(animation->repeats_left != kTkAnimationRepeatForever) animation->repeats_left--;
        animation->backward = false;
        // A cycle of no length would spin: wait for the next tick instead.
        if(spec.duration_ms + spec.playback_ms == 0) return;
        // Whole cycles are dropped, so a long stall does not loop once for each of them. With a
        // 150 ms cycle, 400 ms left over become 100.
        elapsed %= spec.duration_ms + spec.playback_ms;
    }
}

}  // namespace

TkAnimationSpec tk_animation_spec(void* variable, TkAnimationExec exec, int32_t start, int32_t end,
                                  uint32_t duration_ms) {
    TkAnimationSpec spec{};
    spec.variable = variable;
    spec.exec = exec;
    spec.start = start;
    spec.end = end;
    spec.duration_ms = duration_ms;
    spec.path = TkAnimationPathLinear;
    return spec;
}

int32_t tk_animation_path_value(const TkAnimationSpec* spec, uint32_t elapsed, int32_t start,
                                int32_t end, uint32_t duration) {
    // Also keeps a zero duration away from the division below.
    if(duration == 0 || elapsed >= duration) return end;
    // Progress in 1/1024 steps, 0 to 1023 here; the 64-bit product keeps long durations from
    // overflowing.
    int32_t t = int32_t(uint64_t(elapsed) * kScale / duration);
    static constexpr int32_t kEaseIn[] = {430, 0, 1024, 1024};
    static constexpr int32_t kEaseOut[] = {0, 0, 594, 1024};
    static constexpr int32_t kEaseInOut[] = {430, 0, 594, 1024};
    int32_t progress = t;
    switch(spec->path) {
    case TkAnimationPathEaseIn: progress = bezier_at(t, kEaseIn); break;
    case TkAnimationPathEaseOut: progress = bezier_at(t, kEaseOut); break;
    case TkAnimationPathEaseInOut: progress = bezier_at(t, kEaseInOut); break;
    // Holds the start value for the whole phase; the jump to the end comes from the early return
    // above.
    case TkAnimationPathStep: progress = 0; break;
    case TkAnimationPathBezier: progress = bezier_at(t, spec->bezier); break;
    default: break;
    }
    // From 0 to 100 at 250 of 1000 ms, linear progress is 256 and the value is 100 * 256 / 1024 =
    // 25.
    return start + int32_t(int64_t(end - start) * progress / kScale);
}

void tk_animation_start(const TkAnimationSpec* spec) {
    dexi_check(spec && spec->exec);
    // Keeps at most one live animation per variable and exec, so two never fight over the same
    // value. The replaced one ends without its done callback.
    tk_animation_stop(spec->variable, spec->exec);
    auto* animation = static_cast<TkAnimation*>(calloc(1, sizeof(TkAnimation)));
    animation->spec = *spec;
    animation->delay_left = spec->delay_ms;
    animation->repeats_left = spec->repeat_count;
    TkAnimation** link = &tk_runtime()->animations;
    while(*link) link = &(*link)->next;
    *link = animation;
    if(spec->delay_ms == 0) spec->exec(spec->variable, spec->start);
}

bool tk_animation_stop(void* variable, TkAnimationExec exec) {
    bool found = false;
    for(TkAnimation* animation = tk_runtime()->animations; animation; animation = animation->next) {
        // Nodes already flagged are skipped, so they do not count as found.
        if(animation->deleted || animation->spec.variable != variable) continue;
        if(exec && animation->spec.exec != exec) continue;
        animation->deleted = true;
        found = true;
    }
    if(!running) free_deleted();
    return found;
}

bool tk_animation_is_running(void* variable, TkAnimationExec exec) {
    for(TkAnimation* animation = tk_runtime()->animations; animation; animation = animation->next) {
        if(!animation->deleted && animation->spec.variable == variable &&
           (!exec || animation->spec.exec == exec)) {
            return true;
        }
    }
    return false;
}

uint32_t tk_animation_count(void) {
    uint32_t count = 0;
    for(TkAnimation* animation = tk_runtime()->animations; animation; animation = animation->next) {
        if(!animation->deleted) count++;
    }
    return count;
}

void tk_animation_handler(uint32_t elapsed_ms) {
    running = true;
    // Animations started by exec or done callbacks join the end and begin on the next tick.
    TkAnimation* last = tk_runtime()->animations;
    while(last && last->next) last = last->next;
    for(TkAnimation* animation = tk_runtime()->animations; animation; animation = animation->next) {
        if(!animation->deleted) advance(animation, elapsed_ms);
        // Nodes are freed only after the walk, so the remembered last node is still in the list
        // even if a callback stopped it.
        if(animation == last) break;
    }
    running = false;
    free_deleted();
}

void tk_timer_forget_animations_of(TkObject* object) {
    // Matches by address: it reaches animations whose variable is the object itself, whatever
    // their exec.
    tk_animation_stop(object, nullptr);
}

void tk_animation_stop_all(void) {
    for(TkAnimation* animation = tk_runtime()->animations; animation; animation = animation->next) {
        animation->deleted = true;
    }
    free_deleted();
}
