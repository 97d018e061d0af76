// The pause overlay: capture, blink and slide on show; fade out on hide.
#include "widgets/pause_overlay.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"

// Covers the screen with a blurred, dimmed snapshot of itself under a pause sign and the word
// PAUSED. Showing captures the snapshot, makes the base opaque and visible, then starts the blink,
// the row's slide and the mask; hiding fades the base and sets its hidden flag when the fade ends.
// Either call first stops the opacity animations left by the one before, so show and hide may
// follow each other quickly.
#define PAUSE_IMAGE_PATH "/ext/apps_assets/kuvo/images/pause_5x5.bin"
#define PAUSE_MASK_PATH "/ext/apps_assets/kuvo/animations/transition_pause_72x16.anim"

namespace {
// Blur strength 255 of the snapshot widget is its strongest: three box passes on this panel.
constexpr uint32_t kBlurPasses = 3;
constexpr uint8_t kDim = 160;
constexpr uint32_t kBlinkDelayMs = 416;
constexpr uint32_t kBlinkMs = 666;
// Delay and slide add up to 416 ms, the same as kBlinkDelayMs: the sign starts to blink when the
// row has come to rest.
constexpr uint32_t kRowSlideDelayMs = 83;
constexpr uint32_t kRowSlideMs = 333;
constexpr uint32_t kFadeOutMs = 200;
}  // namespace

struct PauseOverlay {
    Widget* base;
    KuvoSnapshot snapshot;
    TkObject* row;
    TkObject* pause_image;
    AnimPlayer* mask;
    // The state last asked for; it turns false as soon as hiding starts, while the fade is still
    // on screen.
    bool is_shown;
};

namespace {

void fade_out_done(void* variable, void* user_data) {
    (void)user_data;
    tk_object_add_flag(static_cast<TkObject*>(variable), TkFlagHidden);
}

}  // namespace

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    auto* overlay = static_cast<PauseOverlay*>(calloc(1, sizeof(PauseOverlay)));
    overlay->base = kuvo_overlay_create(parent, &overlay->snapshot);
    TkObject* base = widget_get_object(overlay->base);
    overlay->row = kuvo_box_create(base);
    kuvo_box_set_flex(overlay->row, TkFlexFlowRow, 4);
    // The -1 is the row's resting offset from the centre and has to match the end value of the
    // slide in pause_overlay_show.
    tk_object_align(overlay->row, TkAlignCenter, 0, -1);
    overlay->pause_image = tk_image_create(overlay->row);
    tk_image_set_path(overlay->pause_image, PAUSE_IMAGE_PATH);
    kuvo_text_create(overlay->row, "PAUSED", GuiFontBf5x7, kTkColorWhite);
    overlay->mask = kuvo_anim_create(overlay->base, PAUSE_MASK_PATH, true);
    // Held still here; pause_overlay_show restarts it each time.
    anim_player_pause(overlay->mask);
    widget_set_blend_mode(anim_player_get_base(overlay->mask), WidgetBlendModeAdditive);
    return overlay;
}

void pause_overlay_free(PauseOverlay* overlay) {
    dexi_check(overlay != nullptr);
    TkObject* base = widget_get_object(overlay->base);
    // The fade runs on the base, the slide on the row and the blink on the image. All three stop
    // before the objects they write to are deleted, and the snapshot handed to the base is
    // released after the base.
    tk_animation_stop(base, nullptr);
    tk_animation_stop(overlay->row, nullptr);
    tk_animation_stop(overlay->pause_image, nullptr);
    widget_free(overlay->base);
    kuvo_snapshot_free(&overlay->snapshot);
    free(overlay);
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    dexi_check(overlay != nullptr);
    return overlay->base;
}

void pause_overlay_show(PauseOverlay* overlay, bool is_shown) {
    dexi_check(overlay != nullptr);
    TkObject* base = widget_get_object(overlay->base);
    overlay->is_shown = is_shown;
    // Ends a fade-out still under way, which would otherwise go on to hide an overlay that has
    // just been shown again.
    tk_animation_stop(base, kuvo_exec_opacity);
    tk_animation_stop(overlay->pause_image, kuvo_exec_opacity);
    if (!is_shown) {
        TkAnimationSpec fade = kuvo_animation(base, kuvo_exec_opacity, 255, 0, kFadeOutMs);
        fade.done = fade_out_done;
        tk_animation_start(&fade);
        return;
    }
    tk_animation_stop(overlay->row, nullptr);
    // Taken before the hidden flag is cleared, so that a hidden overlay does not end up in its own
    // picture.
    kuvo_snapshot_capture(&overlay->snapshot, kBlurPasses, kDim);
    // A finished fade leaves the base at opacity 0 and an interrupted one somewhere between, so
    // clearing the flag alone would not bring it back.
    kuvo_exec_opacity(base, 255);
    tk_object_clear_flag(base, TkFlagHidden);

    TkAnimationSpec blink = kuvo_animation(overlay->pause_image, kuvo_exec_opacity, 255, 0, kBlinkMs, kBlinkDelayMs);
    blink.path = TkAnimationPathEaseInOut;
    // Out in 666 ms and back in 666 ms, a period of 1332 ms that repeats until the next show or
    // hide call stops it.
    blink.playback_ms = kBlinkMs;
    blink.repeat_count = kTkAnimationRepeatForever;
    tk_animation_start(&blink);

    tk_object_set_y(overlay->row, -4);  // visible from the start, above its place
    TkAnimationSpec slide = kuvo_animation_bezier(overlay->row, kuvo_exec_y, -4, -1, kRowSlideMs, 614, 0, 307, 3072);
    slide.delay_ms = kRowSlideDelayMs;
    tk_animation_start(&slide);

    kuvo_anim_restart(overlay->mask, "default", true);
}

bool pause_overlay_is_shown(const PauseOverlay* overlay) {
    dexi_check(overlay != nullptr);
    return overlay->is_shown;
}
