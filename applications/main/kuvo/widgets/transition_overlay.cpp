// The transition overlay: a frozen snapshot, a full-size colour box and the mask player, with the
// timings of the preset (snapshot hidden after `in_ms`, overlay gone after `out_ms` more).
#include "widgets/transition_overlay.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"

namespace {
// Covers a change of screen by freezing the old picture on top, then fading a colour or playing a
// mask over it while the new screen takes its place. The caller sets the preset, calls
// transition_overlay_show while the old screen is still drawn, changes the screen underneath, and
// then calls transition_overlay_start. Animation steps hide the snapshot at the midpoint, and the
// done callback hides the whole overlay. All the animations use the overlay as their variable,
// which lets one call stop them together.
constexpr int32_t kPressDepthPx = 3;
}  // namespace

struct TransitionOverlay {
    Widget* base;
    KuvoSnapshot snapshot;
    TkObject* color_box;
    AnimPlayer* mask;
    // Borrowed and may be null. Both transition_overlay_show and the press animation use it, so it
    // must be cleared or replaced before that widget is freed.
    Widget* pressed_widget;
    TransitionOverlayPreset preset;
    bool is_shown;
};

namespace {

// Both tables are indexed by `preset.blend`, so their order has to follow that enum.
constexpr TkBlendMode kBlendModes[] = {TkBlendNormal, TkBlendMultiply, TkBlendAdditive};
constexpr WidgetBlendMode kMaskBlendModes[] = {WidgetBlendModeNormal, WidgetBlendModeMultiply,
                                               WidgetBlendModeAdditive};

void hide_overlay(TransitionOverlay* overlay) {
    overlay->is_shown = false;
    tk_object_add_flag(widget_get_object(overlay->base), TkFlagHidden);
}

void overlay_done(void* variable, void* user_data) {
    (void)variable;
    hide_overlay(static_cast<TransitionOverlay*>(user_data));
}

// The colour box at full cover: from here on the new screen shows under the colour.
void exec_colour_cover(void* variable, int32_t value) {
    auto* overlay = static_cast<TransitionOverlay*>(variable);
    kuvo_exec_background_opacity(overlay->color_box, value);
    // 255 is the turning point of the fade. The snapshot stays hidden on the way back, so the
    // fading colour uncovers the new screen.
    if (value >= 255) tk_object_add_flag(overlay->snapshot.canvas, TkFlagHidden);
}

void exec_mask_progress(void* variable, int32_t value) {
    auto* overlay = static_cast<TransitionOverlay*>(variable);
    // The animation's range equals its length in milliseconds, so `value` can be compared with a
    // time: with 200 in and 200 out, the snapshot goes at 200 of 400.
    if (value >= static_cast<int32_t>(overlay->preset.in_ms)) tk_object_add_flag(overlay->snapshot.canvas, TkFlagHidden);
}

void exec_press(void* variable, int32_t value) {
    auto* overlay = static_cast<TransitionOverlay*>(variable);
    // The value is the y position itself, not an addition to the old one, so the snapshot and the
    // pressed widget both end at y 0.
    tk_object_set_y(overlay->snapshot.canvas, value);
    if (overlay->pressed_widget != nullptr) tk_object_set_y(widget_get_object(overlay->pressed_widget), value);
}

void stop_animations(TransitionOverlay* overlay) {
    tk_animation_stop(overlay, nullptr);
}

}  // namespace

TransitionOverlay* transition_overlay_alloc(Widget* parent) {
    auto* overlay = static_cast<TransitionOverlay*>(calloc(1, sizeof(TransitionOverlay)));
    overlay->base = kuvo_overlay_create(parent, &overlay->snapshot);
    TkObject* base = widget_get_object(overlay->base);
    overlay->color_box = kuvo_box_create(base);
    tk_object_set_size(overlay->color_box, kGuiFrontWidth, kGuiFrontHeight);
    tk_object_add_flag(overlay->color_box, TkFlagHidden);
    overlay->mask = anim_player_alloc(overlay->base);
    widget_set_visible(anim_player_get_base(overlay->mask), false);
    // Lets the overlay run without a preset from the caller: a plain fade to black and back, 200
    // ms each way.
    overlay->preset = {TransitionOverlayKindColor, TransitionOverlayBlendNormal, 200, 200, false, nullptr, {0, 0, 0, 255}};
    return overlay;
}

void transition_overlay_free(TransitionOverlay* overlay) {
    dexi_check(overlay != nullptr);
    // The callbacks receive the overlay as a bare pointer, so none may still be running when it is
    // freed.
    stop_animations(overlay);
    widget_free(overlay->base);
    kuvo_snapshot_free(&overlay->snapshot);
    free(overlay);
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    dexi_check(overlay != nullptr);
    return overlay->base;
}

void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset) {
    dexi_check(overlay != nullptr && preset != nullptr);
    overlay->preset = *preset;
}

void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget) {
    dexi_check(overlay != nullptr);
    overlay->pressed_widget = widget;
}

void transition_overlay_show(TransitionOverlay* overlay) {
    dexi_check(overlay != nullptr);
    stop_animations(overlay);
    // An interrupted press may have left an offset; it is cleared before the capture so that the
    // picture shows the widget at rest.
    exec_press(overlay, 0);
    // The mask waits at its first picture, out of sight.
    anim_player_pause(overlay->mask);
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    widget_set_visible(anim_player_get_base(overlay->mask), false);
    TkObject* base = widget_get_object(overlay->base);
    // The frozen picture must not contain the overlay itself.
    tk_object_add_flag(base, TkFlagHidden);
    kuvo_snapshot_capture(&overlay->snapshot, 0, 0);
    // The previous run hid the snapshot at its midpoint and left the colour box unhidden, so both
    // are put back here.
    tk_object_clear_flag(overlay->snapshot.canvas, TkFlagHidden);
    tk_object_add_flag(overlay->color_box, TkFlagHidden);
    tk_object_clear_flag(base, TkFlagHidden);
    // The last child is drawn on top, which keeps the overlay above siblings added since it was
    // created.
    tk_object_move_to_index(base, tk_object_get_child_count(base->parent) - 1);
    overlay->is_shown = true;
}

void transition_overlay_start(TransitionOverlay* overlay) {
    dexi_check(overlay != nullptr);
    // Without a transition_overlay_show first there is no frozen picture to leave, so nothing is
    // played.
    if (!overlay->is_shown) return;
    const TransitionOverlayPreset& preset = overlay->preset;
    if (preset.kind == TransitionOverlayKindColor) {
        TkColor colour{preset.color.b, preset.color.g, preset.color.r};
        // Starts at opacity 0, so unhiding the box below does not flash the colour before the
        // first step.
        kuvo_object_set_fill(overlay->color_box, colour, colour, 0);
        tk_object_set_style_number(overlay->color_box, TkStyleBlendMode, kBlendModes[preset.blend]);
        tk_object_clear_flag(overlay->color_box, TkFlagHidden);
        TkAnimationSpec fade = kuvo_animation(overlay, exec_colour_cover, 0, 255, preset.in_ms);
        fade.path = TkAnimationPathEaseInOut;
        fade.playback_ms = preset.out_ms;
        fade.done = overlay_done;
        fade.user_data = overlay;
        tk_animation_start(&fade);
    } else {
        if (preset.blend == TransitionOverlayBlendNormal) dexi_crash("Invalid TransitionOverlayBlend value");
        Widget* mask_base = anim_player_get_base(overlay->mask);
        widget_set_blend_mode(mask_base, kMaskBlendModes[preset.blend]);
        // If the source cannot be set, the mask stays invisible, but the timed animation below
        // still runs, so the snapshot and the overlay go away on schedule.
        if (anim_player_set_source(overlay->mask, preset.mask_path)) {
            widget_set_visible(mask_base, true);
            kuvo_anim_restart(overlay->mask, "default", true);
        }
        TkAnimationSpec mask = kuvo_animation(overlay, exec_mask_progress, 0,
                                              static_cast<int32_t>(preset.in_ms + preset.out_ms),
                                              preset.in_ms + preset.out_ms);
        mask.done = overlay_done;
        mask.user_data = overlay;
        tk_animation_start(&mask);
    }
    // Goes down 3 px in `in_ms` and back in the same time. The snapshot and the live widget move
    // together, so their offsets match when the snapshot is hidden. The overlay's end does not
    // stop this animation, so the widget still returns to 0 when `out_ms` is shorter than `in_ms`.
    if (preset.press_effect) {
        TkAnimationSpec press = kuvo_animation(overlay, exec_press, 0, kPressDepthPx, preset.in_ms);
        press.path = TkAnimationPathEaseIn;
        press.playback_ms = preset.in_ms;
        tk_animation_start(&press);
    }
}

bool transition_overlay_is_shown(const TransitionOverlay* overlay) {
    dexi_check(overlay != nullptr);
    return overlay->is_shown;
}
