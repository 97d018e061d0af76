// The snapshot image: a frozen copy of its display's last frame, optionally blurred and dimmed
// (the pause overlay). The effects work on the 24-bit front format only.
//
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

struct SnapImage;

enum SnapImageEffect : uint8_t {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
};

extern const TkClass snap_image_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

SnapImage* snap_image_alloc(Widget* parent);
void snap_image_free(SnapImage* snap);
Widget* snap_image_get_base(SnapImage* snap);
// Strength 0 turns the effect off. Blur runs strength / 127 passes (none below 127, two from 254);
// dim mixes toward black by strength / 255. An effect above Dim is a failed check.
void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength);
// Copies the display's frame, applies blur then dim, and redraws. An effect on a format other than
// 24-bit is a failed check.
void snap_image_capture_display(SnapImage* snap);

#ifdef __cplusplus
}
#endif
