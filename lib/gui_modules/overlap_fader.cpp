// The overlap fader: a two-stop black gradient outside the layout, aligned outside its target.
#include "gui_modules/module_class.h"
#include "gui_modules/overlap_fader.h"

#include "dexi/core/check.h"

// Draws a black fade that runs from solid at the edge of a target widget to transparent away from
// it. The constructor makes the object independent of its parent's layout, and
// overlap_fader_align_to then picks a row of the placement table by side, writes the gradient into
// the local style and places the object against the target. Until that call the fader has no
// gradient or position of its own.
struct OverlapFader {
    Widget base;
    // The gradient lives in the object's local style; this keeps the side it was made for.
    OverlapFaderSide side;
};

namespace {

struct Placement {
    TkAlign align;
    TkGradientDirection direction;
    TkOpacity first;
    TkOpacity second;
};

// Indexed by OverlapFaderSide, so the rows must keep the order of its values. The solid stop is
// the one that touches the target: a fader on the left goes from transparent at its left edge to
// solid at its right edge, and one on the right is the reverse.
constexpr Placement kPlacements[] = {
    {TkAlignOutLeftMid, TkGradientHorizontal, kTkOpacityTransparent, kTkOpacityCover},
    {TkAlignOutRightMid, TkGradientHorizontal, kTkOpacityCover, kTkOpacityTransparent},
    {TkAlignOutTopMid, TkGradientVertical, kTkOpacityTransparent, kTkOpacityCover},
    {TkAlignOutBottomMid, TkGradientVertical, kTkOpacityCover, kTkOpacityTransparent},
};

OverlapFader* as_fader(OverlapFader* fader) {
    dexi_check(fader && tk_object_is_a(&fader->base.object, &overlap_fader_lvgl_class));
    return fader;
}

// The overall opacity is full, so the two gradient stops alone shape the fade.
void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    tk_object_add_flag(object, TkFlagIgnoreLayout);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, kTkOpacityCover);
}

}  // namespace

MODULE_CLASS(overlap_fader_lvgl_class, "overlap_fader", OverlapFader, constructor, nullptr);

OverlapFader* overlap_fader_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<OverlapFader*>(tk_object_create(&overlap_fader_lvgl_class, widget_get_object(parent)));
}

void overlap_fader_free(OverlapFader* fader) {
    tk_object_delete(&as_fader(fader)->base.object);
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    return &as_fader(fader)->base;
}

// The check on the side keeps the index within the table. Each call writes every property that
// depends on the side, so the same fader can be moved to another side or target. Its size is not
// set here.
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    dexi_check(target && side <= OverlapFaderSideBottom);
    TkObject* object = &as_fader(fader)->base.object;
    fader->side = side;
    const Placement& placement = kPlacements[side];
    tk_object_set_style_color(object, TkStyleBackgroundColor, kTkColorBlack);
    tk_object_set_style_color(object, TkStyleBackgroundGradientColor, kTkColorBlack);
    tk_object_set_style_number(object, TkStyleBackgroundGradientDirection, placement.direction);
    tk_object_set_style_number(object, TkStyleBackgroundGradientStartOpacity, placement.first);
    tk_object_set_style_number(object, TkStyleBackgroundGradientEndOpacity, placement.second);
    tk_object_align_to(object, widget_get_object(target), placement.align, 0, 0);
}
