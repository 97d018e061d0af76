// The flex box: a row or column of widgets (`FlexLayout` is the one that stretches its children).
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

struct FlexBox;

enum FlexBoxFlow : uint8_t {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
};

enum FlexBoxAlign : uint8_t {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
};

extern const TkClass flex_box_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

// A row until told otherwise.
FlexBox* flex_box_alloc(Widget* parent);
void flex_box_free(FlexBox* box);
Widget* flex_box_get_base(FlexBox* box);
void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow);
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross);
// The gap between children along the flow.
void flex_box_set_spacing(FlexBox* box, int32_t spacing);

#ifdef __cplusplus
}
#endif
