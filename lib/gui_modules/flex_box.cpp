// The flex box: a widget with the toolkit's flex layout; alignment and spacing only make sense
// (and are only allowed) while its layout is flex.
#include "gui_modules/flex_box.h"

#include "dexi/core/check.h"
#include "gui_modules/flex_common.h"
#include "gui_modules/module_class.h"

struct FlexBox {
    Widget base;
};

namespace {

FlexBox* as_box(FlexBox* box) {
    dexi_check(box && tk_object_is_a(&box->base.object, &flex_box_lvgl_class));
    return box;
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, TkFlexFlowRow);
}

}  // namespace

MODULE_CLASS(flex_box_lvgl_class, "flex_box", FlexBox, constructor, nullptr);

FlexBox* flex_box_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<FlexBox*>(tk_object_create(&flex_box_lvgl_class, widget_get_object(parent)));
}

void flex_box_free(FlexBox* box) {
    tk_object_delete(&as_box(box)->base.object);
}

Widget* flex_box_get_base(FlexBox* box) {
    return &as_box(box)->base;
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    dexi_check(flow <= FlexBoxFlowColumn);
    flex_common_set_flow(&as_box(box)->base.object, flow == FlexBoxFlowColumn);
}

void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    dexi_check(main <= FlexBoxAlignCenter && cross <= FlexBoxAlignCenter);
    TkObject* object = &as_box(box)->base.object;
    dexi_check(flex_common_is_flex(object));
    // Start, End, Center are the toolkit's first three flex alignments, in that order.
    tk_object_set_style_number(object, TkStyleFlexMainPlace, TkFlexAlign(main));
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, TkFlexAlign(cross));
}

void flex_box_set_spacing(FlexBox* box, int32_t spacing) {
    flex_common_set_spacing(&as_box(box)->base.object, spacing);
}
