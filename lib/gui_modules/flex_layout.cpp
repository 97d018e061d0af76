// The flex layout: hears of each child created in it and stretches it across the flow.
#include "gui_modules/flex_layout.h"

#include "dexi/core/check.h"
#include "gui_modules/flex_common.h"

// Sizes children across the flow by listening for the toolkit's child-created event.
// flex_layout_alloc sets the flow before it returns, so children added afterwards are stretched in
// the right direction. The direction is read once per child, at its creation; the setters only
// write styles.
struct FlexLayout {
    Widget base;
};

namespace {

FlexLayout* as_layout(FlexLayout* layout) {
    dexi_check(layout && tk_object_is_a(&layout->base.object, &flex_layout_lvgl_class));
    return layout;
}

void layout_event(const TkClass* klass, TkEvent* event) {
    tk_event_call_base(klass, event);
    // A child created deeper in the tree has another target and is left alone.
    if(event->code != TkEventChildCreated || event->target != event->current) return;
    auto* child = static_cast<TkObject*>(event->param);
    if(flex_common_is_column(event->target)) {
        // Only the size across the flow is set; the size along it stays the child's own.
        tk_object_set_width(child, tk_percent(100));
    } else {
        tk_object_set_height(child, tk_percent(100));
    }
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    // The flow is not known here; flex_layout_alloc sets it from its type.
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
}

}  // namespace

const TkClass flex_layout_lvgl_class = {
    .name = "flex_layout",
    .base = &widget_lvgl_class,
    .constructor = constructor,
    .destructor = nullptr,
    .event = layout_event,
    .width_default = 0,
    .height_default = 0,
    .instance_size = sizeof(FlexLayout),
    .focusable = false,
    .editable = false,
};

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    dexi_check(parent && type <= FlexLayoutTypeColumn);
    auto* layout =
        reinterpret_cast<FlexLayout*>(tk_object_create(&flex_layout_lvgl_class, widget_get_object(parent)));
    flex_common_set_flow(&layout->base.object, type == FlexLayoutTypeColumn);
    return layout;
}

void flex_layout_free(FlexLayout* layout) {
    tk_object_delete(&as_layout(layout)->base.object);
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    return &as_layout(layout)->base;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    flex_common_set_spacing(&as_layout(layout)->base.object, spacing);
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross) {
    // The range checks rest on the enum order: Center is 2, so a cross value of 3 (SpaceEvenly)
    // fails while main and track_cross accept it.
    dexi_check(main <= FlexLayoutAlignSpaceBetween && cross <= FlexLayoutAlignCenter &&
               track_cross <= FlexLayoutAlignSpaceBetween);
    TkObject* object = &as_layout(layout)->base.object;
    tk_object_set_style_number(object, TkStyleFlexMainPlace, TkFlexAlign(main));
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, TkFlexAlign(cross));
    tk_object_set_style_number(object, TkStyleFlexTrackPlace, TkFlexAlign(track_cross));
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    dexi_check(child);
    TkObject* object = widget_get_object(child);
    if(object->parent != &as_layout(layout)->base.object) return;
    // Growing children share the space left along the flow by factor: 1 and 2 get one third and
    // two thirds.
    tk_object_set_style_number(object, TkStyleFlexGrow, grow);
}
