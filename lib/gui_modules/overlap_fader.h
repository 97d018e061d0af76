// The overlap fader: a black fade placed outside one edge of another widget, black where it
// touches it and transparent away from it (the clock's edges). Its size is the caller's.
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

struct OverlapFader;

enum OverlapFaderSide : uint8_t {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
};

extern const TkClass overlap_fader_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

OverlapFader* overlap_fader_alloc(Widget* parent);
void overlap_fader_free(OverlapFader* fader);
Widget* overlap_fader_get_base(OverlapFader* fader);
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);

#ifdef __cplusplus
}
#endif
