// The transition overlay on the front display: freezes the old screen on top ("prepare", show)
// and then lets the new one appear through a colour fade or a mask animation (start).
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"
#include "toolbox/color.h"

enum TransitionOverlayKind : uint8_t {
    TransitionOverlayKindColor = 0,
    TransitionOverlayKindMask = 1,
};

enum TransitionOverlayBlend : uint8_t {
    TransitionOverlayBlendNormal = 0,
    TransitionOverlayBlendMultiply = 1,
    TransitionOverlayBlendAdd = 2,
};

typedef struct {
    TransitionOverlayKind kind;
    TransitionOverlayBlend blend;
    uint32_t in_ms;
    uint32_t out_ms;
    bool press_effect;   // the old picture and the pressed widget dip by 3 px
    const char* mask_path;  // mask kind
    Color color;            // colour kind
} TransitionOverlayPreset;

typedef struct TransitionOverlay TransitionOverlay;

TransitionOverlay* transition_overlay_alloc(Widget* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset);
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget);
void transition_overlay_show(TransitionOverlay* overlay);
// Only while shown (after show); otherwise nothing happens.
void transition_overlay_start(TransitionOverlay* overlay);
bool transition_overlay_is_shown(const TransitionOverlay* overlay);
