// The desktop's transition overlay on the System layer of the front display: a black cover that
// fades in while one application replaces another, and a mask animation (multiplied over the
// picture) that wipes the next application in.
#pragma once

#include <cstdint>

#include "gui/gui.h"

typedef struct DesktopOverlay DesktopOverlay;

enum DesktopOverlayTransitionType : uint8_t {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2,
};

#define DESKTOP_MASK_ANIMATION_PATH "/ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim"

DesktopOverlay* desktop_overlay_alloc(Gui* gui);
void desktop_overlay_free(DesktopOverlay* overlay);

// Up and Down fade the cover in over 100 ms; None only marks the overlay as shown.
void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
// Removes the cover; Down wipes left to right, Up right to left, None plays nothing.
void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
bool desktop_overlay_is_shown(const DesktopOverlay* overlay);
