// The pause overlay on the front display: the frozen, blurred and dimmed screen with a blinking
// pause sign and "PAUSED". GUI lock held for every call.
#pragma once

#include "gui/widget.h"

typedef struct PauseOverlay PauseOverlay;

PauseOverlay* pause_overlay_alloc(Widget* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);
void pause_overlay_show(PauseOverlay* overlay, bool is_shown);
bool pause_overlay_is_shown(const PauseOverlay* overlay);
