// The flex layout: a row or column that stretches each child across it (full width in a column,
// full height in a row). GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

struct FlexLayout;

enum FlexLayoutType : uint8_t {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
};

// The toolkit's flex alignments, in the same order.
enum FlexLayoutAlign : uint8_t {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
};

extern const TkClass flex_layout_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
// `cross` must be Start, End or Center.
void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross);
// Sets the child's grow factor when it is a child of this layout (another parent is ignored).
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);

#ifdef __cplusplus
}
#endif
