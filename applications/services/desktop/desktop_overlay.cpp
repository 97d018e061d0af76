// The transition overlay. The mask animation sits on top of the cover; it is visible only while a
// wipe plays and hides itself on the section's last frame.
#include "desktop/desktop_overlay.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "gui/widget.h"
#include "gui_modules/anim_player.h"
#include "toolkit/animation.h"

namespace {

constexpr const char* kTag = "Desktop";
constexpr uint32_t kFadeMs = 100;

}  // namespace

// The widgets are touched under the GUI lock. The flag is atomic because desktop_overlay_is_shown
// reads it without taking that lock.
struct DesktopOverlay {
    Gui* gui;
    TkObject* fade_out_widget;
    AnimPlayer* mask_anim;  // null when the card lacks the animation: wipes are then skipped
    std::atomic<bool> show_requested;
};

namespace {

void set_cover_opacity(void* variable, int32_t value) {
    tk_object_set_style_number(static_cast<TkObject*>(variable), TkStyleBackgroundOpacity, value);
}

// Called for the mask's frames. Hiding the mask after the last one matters because a visible mask
// would go on being multiplied over the application's picture.
void on_mask_frame(AnimPlayer* player, AnimFileFrameInfo frame, void*) {
    if (frame.flags & AnimFileFrameFlagFinished) {
        anim_player_pause(player);
        widget_set_visible(anim_player_get_base(player), false);
    }
}

// Expects the caller to hold the GUI lock. The mask is made visible only after the section was
// accepted; otherwise it stays hidden and the next application simply appears when the cover goes.
void play_mask(DesktopOverlay* overlay, const char* section) {
    if (overlay->mask_anim == nullptr) return;
    if (anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, section)) {
        widget_set_visible(anim_player_get_base(overlay->mask_anim), true);
        anim_player_start(overlay->mask_anim);
    }
}

}  // namespace

DesktopOverlay* desktop_overlay_alloc(Gui* gui) {
    auto* overlay = new (calloc(1, sizeof(DesktopOverlay))) DesktopOverlay{};  // on the device heap
    overlay->gui = gui;
    gui_lock(gui);
    Widget* root_widget = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
    overlay->fade_out_widget = tk_object_create_plain(widget_get_object(root_widget));
    tk_object_set_size(overlay->fade_out_widget, tk_percent(100), tk_percent(100));
    // Black at opacity 0 and hidden as well, so the overlay leaves the picture alone until the
    // first show.
    tk_object_set_style_color(overlay->fade_out_widget, TkStyleBackgroundColor, kTkColorBlack);
    tk_object_set_style_number(overlay->fade_out_widget, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(overlay->fade_out_widget, TkStyleBorderWidth, 0);
    tk_object_add_flag(overlay->fade_out_widget, TkFlagHidden);
    overlay->mask_anim = anim_player_alloc(root_widget);
    Widget* mask = anim_player_get_base(overlay->mask_anim);
    widget_set_visible(mask, false);
    // The mask stays hidden whether or not the file loads. On failure the player is freed and the
    // pointer set to null, which play_mask and desktop_overlay_free both test for.
    if (anim_player_set_source(overlay->mask_anim, DESKTOP_MASK_ANIMATION_PATH)) {
        widget_set_blend_mode(mask, WidgetBlendModeMultiply);
        anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, "default");
        anim_player_pause(overlay->mask_anim);
        anim_player_set_frame_callback(overlay->mask_anim, on_mask_frame, overlay);
    } else {
        anim_player_free(overlay->mask_anim);
        overlay->mask_anim = nullptr;
        dexi_log_print_format(DexiLogLevelWarn, kTag, "No mask animation: transitions end without a wipe");
    }
    gui_unlock(gui);
    return overlay;
}

void desktop_overlay_free(DesktopOverlay* overlay) {
    gui_lock(overlay->gui);
    // The fade holds a pointer to the cover as its variable, so it has to stop before the cover is
    // deleted.
    tk_animation_stop(overlay->fade_out_widget, nullptr);
    tk_object_delete(overlay->fade_out_widget);
    if (overlay->mask_anim != nullptr) anim_player_free(overlay->mask_anim);
    gui_unlock(overlay->gui);
    // The object was built with placement new on calloc memory, so the destructor is called by
    // hand and the memory goes back through free, not delete.
    overlay->~DesktopOverlay();
    free(overlay);
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    dexi_check(type <= DesktopOverlayTransitionTypeNone);
    if (type != DesktopOverlayTransitionTypeNone) {
        gui_lock(overlay->gui);
        tk_object_clear_flag(overlay->fade_out_widget, TkFlagHidden);
        // Runs from 0 to 255 in 100 ms through set_cover_opacity. The call only starts the fade
        // and does not wait for it; the desktop's own timers allow for that time.
        TkAnimationSpec fade = tk_animation_spec(overlay->fade_out_widget, set_cover_opacity, 0, 255, kFadeMs);
        fade.path = TkAnimationPathEaseInOut;
        tk_animation_start(&fade);
        gui_unlock(overlay->gui);
    }
    overlay->show_requested = true;
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    dexi_check(type <= DesktopOverlayTransitionTypeNone);
    gui_lock(overlay->gui);
    // A fade may still be running when the next application starts early, so it is stopped before
    // the cover is hidden. Cover and mask change under one lock, so no other holder of the lock
    // sees the step between them.
    tk_animation_stop(overlay->fade_out_widget, nullptr);
    tk_object_add_flag(overlay->fade_out_widget, TkFlagHidden);
    if (type == DesktopOverlayTransitionTypeDown) play_mask(overlay, "left_to_right");
    if (type == DesktopOverlayTransitionTypeUp) play_mask(overlay, "right_to_left");
    gui_unlock(overlay->gui);
    // Cleared while the wipe may still be playing, so a new transition can begin before the mask
    // has finished.
    overlay->show_requested = false;
}

// True from show to hide, even when the show was of type None and drew no cover.
bool desktop_overlay_is_shown(const DesktopOverlay* overlay) { return overlay->show_requested; }
