// The prompt overlay: the wave's player, the cycle timer, the target's offsets frame by frame while
// the wave plays, and the pressed hold.
#include "widgets/prompt_overlay.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"

#define PROMPT_WAVE_PATH "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"

namespace {
constexpr uint32_t kFirstDelayMs = 1000;
constexpr uint32_t kCycleMs = 3000;
// The wave file plays 12 display frames per second.
constexpr uint32_t kFrameMs = 83;
// Downward shift of the target in pixels, one entry per wave frame. The 30 entries at 83 ms last
// 2490 ms, which leaves about half a second of rest in each 3000 ms cycle.
constexpr int8_t kTargetOffsets[] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
// The byte size equals the entry count only because the entries are int8_t; a wider type would
// need a division.
constexpr int32_t kFrameCount = sizeof(kTargetOffsets);
constexpr int32_t kPressedOffset = 2;
}  // namespace

// The overlay is both the animation variable and the timer's user data. It owns the base, the wave
// and the timer, while the target is borrowed and never freed here.
struct PromptOverlay {
    Widget* base;
    Widget* target;
    AnimPlayer* wave;
    TkTimer* cycle_timer;
    PromptOverlayCallback callback;
    void* context;
    bool is_pressed;
};

namespace {

// The target is moved down from where its scene placed it: a translation, which leaves the
// target's own position (its alignment and y) alone.
void move_target(PromptOverlay* overlay, int32_t offset) {
    if (overlay->target == nullptr) return;
    tk_object_set_style_number(widget_get_object(overlay->target), TkStyleTranslateY, offset);
}

void exec_wave(void* variable, int32_t frame) {
    auto* overlay = static_cast<PromptOverlay*>(variable);
    // The animation ends on 30, one past the table, and that value puts the target back at 0
    // although the last entry is 1.
    move_target(overlay, frame < kFrameCount ? kTargetOffsets[frame] : 0);
}

void cycle(TkTimer* timer) {
    auto* overlay = static_cast<PromptOverlay*>(tk_timer_get_user_data(timer));
    // The first tick comes after 1000 ms and later ones every 3000 ms, so at 1, 4 and 7 s. Setting
    // it on each tick also covers the short period that restart_cycle puts back.
    tk_timer_set_period(timer, kCycleMs);
    TkAnimationSpec wave = kuvo_animation(overlay, exec_wave, 0, kFrameCount, kFrameCount * kFrameMs);
    tk_animation_start(&wave);
    kuvo_anim_restart(overlay->wave, "default", true);
    // Called last, once the nudge and the wave have started; the overlay is not touched
    // afterwards.
    if (overlay->callback != nullptr) overlay->callback(overlay->context);
}

void restart_cycle(PromptOverlay* overlay) {
    tk_timer_set_period(overlay->cycle_timer, kFirstDelayMs);
    // The reset drops time already counted, so the next wave comes a full second from now; the
    // resume undoes the pause made by a press.
    tk_timer_reset(overlay->cycle_timer);
    tk_timer_resume(overlay->cycle_timer);
}

}  // namespace

PromptOverlay* prompt_overlay_alloc(Widget* parent) {
    auto* overlay = static_cast<PromptOverlay*>(calloc(1, sizeof(PromptOverlay)));
    overlay->base = kuvo_widget_create(parent);
    tk_object_add_flag(widget_get_object(overlay->base), TkFlagFloating);
    overlay->wave = kuvo_anim_create(overlay->base, PROMPT_WAVE_PATH, true);
    // Holds the wave still until the first tick of the cycle timer restarts it.
    anim_player_pause(overlay->wave);
    widget_set_blend_mode(anim_player_get_base(overlay->wave), WidgetBlendModeAdditive);
    overlay->cycle_timer = tk_timer_create(cycle, kFirstDelayMs, overlay);
    return overlay;
}

void prompt_overlay_free(PromptOverlay* overlay) {
    dexi_check(overlay != nullptr);
    // The animation and the timer both reach the overlay through its pointer, so they go before
    // the widgets and the memory.
    tk_animation_stop(overlay, nullptr);
    tk_timer_delete(overlay->cycle_timer);
    widget_free(overlay->base);
    free(overlay);
}

Widget* prompt_overlay_get_base(PromptOverlay* overlay) {
    dexi_check(overlay != nullptr);
    return overlay->base;
}

// The widget must stay alive while it is set, since each wave frame and press moves it. Null turns
// the movement off.
void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* widget) {
    dexi_check(overlay != nullptr);
    overlay->target = widget;
}

void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context) {
    dexi_check(overlay != nullptr);
    overlay->callback = callback;
    overlay->context = context;
}

void prompt_overlay_set_pressed(PromptOverlay* overlay, bool is_pressed) {
    dexi_check(overlay != nullptr);
    // A repeated state changes nothing, so a second release does not push the next wave back.
    if (overlay->is_pressed == is_pressed) return;
    overlay->is_pressed = is_pressed;
    // Stopped before the offset is set, or the next wave frame would overwrite it.
    tk_animation_stop(overlay, exec_wave);
    if (is_pressed) {
        // Keeps a new wave, and its callback, from starting while the key is held.
        tk_timer_pause(overlay->cycle_timer);
        kuvo_anim_restart(overlay->wave, "idle", false);
        move_target(overlay, kPressedOffset);
    } else {
        move_target(overlay, 0);
        restart_cycle(overlay);
    }
}
