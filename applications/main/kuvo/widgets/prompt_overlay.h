// The prompt overlay on the front display: an invitation wave every 3 s that nudges its target
// widget, and the press feedback of the Start key. GUI lock held for every call.
#pragma once

#include "gui/widget.h"

typedef struct PromptOverlay PromptOverlay;
typedef void (*PromptOverlayCallback)(void* context);

PromptOverlay* prompt_overlay_alloc(Widget* parent);
void prompt_overlay_free(PromptOverlay* overlay);
Widget* prompt_overlay_get_base(PromptOverlay* overlay);
void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* widget);
// Called once per 3 s cycle.
void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context);
// The Start key held (wave stopped, target held 2 px down) or released (cycle restarts).
void prompt_overlay_set_pressed(PromptOverlay* overlay, bool is_pressed);
