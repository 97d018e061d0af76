// Shared pieces of the flex containers.
#include "gui_modules/flex_common.h"

#include "dexi/core/check.h"

// Reads and writes flow and gap directly in the object's styles, so no separate copy of the
// direction can fall out of step.
bool flex_common_is_flex(const TkObject* object) {
    return tk_object_get_style_number(object, TkStyleLayout) == TkLayoutFlex;
}

// Any flow other than the plain row counts as a column.
bool flex_common_is_column(const TkObject* object) {
    return tk_object_get_style_number(object, TkStyleFlexFlow) != TkFlexFlowRow;
}

void flex_common_set_flow(TkObject* object, bool column) {
    tk_object_set_style_number(object, TkStyleFlexFlow, column ? TkFlexFlowColumn : TkFlexFlowRow);
}

void flex_common_set_spacing(TkObject* object, int32_t spacing) {
    dexi_check(flex_common_is_flex(object));
    tk_object_set_style_number(object, flex_common_is_column(object) ? TkStylePadRow : TkStylePadColumn, spacing);
}
