// Building blocks of the timer's widgets (see kuvo_widget_util.h).
#include "widgets/kuvo_widget_util.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// Transparent, without border or padding, sized to its content.
void make_bare(TkObject* object) {
    // Only the opacity is cleared, so a fill set later by kuvo_object_set_fill makes the
    // background visible again.
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(object, TkStyleBorderWidth, 0);
    for (TkStyleProperty pad : {TkStylePadLeft, TkStylePadRight, TkStylePadTop, TkStylePadBottom}) {
        tk_object_set_style_number(object, pad, 0);
    }
    tk_object_set_size(object, kTkSizeContent, kTkSizeContent);
}

}  // namespace

TkObject* kuvo_box_create(TkObject* parent) {
    TkObject* box = tk_object_create_plain(parent);
    make_bare(box);
    tk_object_set_style_number(box, TkStyleRadius, 0);
    // Keeps scrollbars from being drawn over a box whose content is larger than the size a caller
    // gives it.
    tk_object_set_scrollbar_mode(box, TkScrollbarOff);
    return box;
}

void kuvo_box_set_flex(TkObject* box, TkFlexFlow flow, int32_t gap) {
    tk_object_set_style_number(box, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(box, TkStyleFlexFlow, flow);
    tk_object_set_style_number(box, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    tk_object_set_style_number(box, TkStyleFlexTrackPlace, TkFlexAlignCenter);
    // The gap belongs to the axis the children run along: column padding separates the items of a
    // row, row padding those of any other flow. A gap of 4 in a row therefore leaves 4 pixels
    // between neighbours.
    tk_object_set_style_number(box, flow == TkFlexFlowRow ? TkStylePadColumn : TkStylePadRow, gap);
}

TkObject* kuvo_text_create(TkObject* parent, const char* text, GuiFont font, TkColor color) {
    TkObject* label = tk_label_create(parent);
    tk_object_set_style_font(label, gui_font_to_lvgl(font));
    tk_object_set_style_color(label, TkStyleTextColor, color);
    tk_label_set_text(label, text);
    return label;
}

void kuvo_object_set_fill(TkObject* object, TkColor color, TkColor gradient, uint8_t opacity) {
    tk_object_set_style_color(object, TkStyleBackgroundColor, color);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, opacity);
    // Equal colours mean a plain fill, so a caller without a gradient passes the same colour
    // twice.
    if (!tk_color_equal(color, gradient)) {
        tk_object_set_style_color(object, TkStyleBackgroundGradientColor, gradient);
        tk_object_set_style_number(object, TkStyleBackgroundGradientDirection, TkGradientVertical);
    } else {
        // The direction is reset explicitly, because an object filled with a gradient earlier
        // would otherwise keep it.
        tk_object_set_style_number(object, TkStyleBackgroundGradientDirection, TkGradientNone);
    }
}

Widget* kuvo_widget_create(Widget* parent) {
    Widget* widget = widget_alloc(parent);
    // Gives the widget's object the same bare style as a box, but leaves its radius and scrollbar
    // mode as they are.
    make_bare(widget_get_object(widget));
    return widget;
}

TkAnimationSpec kuvo_animation(void* variable, TkAnimationExec exec, int32_t start, int32_t end,
                               uint32_t duration_ms, uint32_t delay_ms) {
    TkAnimationSpec spec = tk_animation_spec(variable, exec, start, end, duration_ms);
    // The spec is only returned here, not started; the caller may still adjust it before use.
    spec.delay_ms = delay_ms;
    return spec;
}

TkAnimationSpec kuvo_animation_bezier(void* variable, TkAnimationExec exec, int32_t start, int32_t end,
                                      uint32_t duration_ms, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TkAnimationSpec spec = tk_animation_spec(variable, exec, start, end, duration_ms);
    // The four control values take effect through this path kind, so both have to be set together.
    // They are stored in the order x1, y1, x2, y2.
    spec.path = TkAnimationPathBezier;
    spec.bezier[0] = x1;
    spec.bezier[1] = y1;
    spec.bezier[2] = x2;
    spec.bezier[3] = y2;
    return spec;
}

// The setters take void* to fit TkAnimationExec. The animation's variable must therefore be a
// TkObject and not a Widget, since the cast is unchecked.
void kuvo_exec_x(void* object, int32_t value) {
    tk_object_set_x(static_cast<TkObject*>(object), value);
}

void kuvo_exec_y(void* object, int32_t value) {
    tk_object_set_y(static_cast<TkObject*>(object), value);
}

void kuvo_exec_width(void* object, int32_t value) {
    tk_object_set_width(static_cast<TkObject*>(object), value);
}

void kuvo_exec_opacity(void* object, int32_t value) {
    tk_object_set_style_number(static_cast<TkObject*>(object), TkStyleOpacity, value);
}

void kuvo_exec_background_opacity(void* object, int32_t value) {
    tk_object_set_style_number(static_cast<TkObject*>(object), TkStyleBackgroundOpacity, value);
}

void kuvo_snapshot_create(KuvoSnapshot* snapshot, TkObject* parent) {
    // Zeroed pixels make the picture black until the first capture. The buffer belongs to the
    // snapshot and the canvas draws straight from it, so it has to stay allocated while the canvas
    // can still be drawn.
    snapshot->buffer = static_cast<uint8_t*>(calloc(1, kGuiFrontBufferSize));
    snapshot->canvas = tk_canvas_create(parent);
    tk_canvas_set_buffer(snapshot->canvas, snapshot->buffer, kGuiFrontWidth, kGuiFrontHeight, TkColorFormatRgb888);
}

Widget* kuvo_overlay_create(Widget* parent, KuvoSnapshot* snapshot) {
    Widget* overlay = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(overlay);
    // Replaces the size-to-content setting from kuvo_widget_create, so the order of these two
    // steps matters.
    tk_object_set_size(base, kGuiFrontWidth, kGuiFrontHeight);
    // Hidden until the caller shows it; floating keeps it out of the parent's layout, so it does
    // not push other children aside.
    tk_object_add_flag(base, TkFlagHidden | TkFlagFloating);
    // Made before the caller adds anything, so the frozen picture is the first child and later
    // children are drawn on top of it.
    kuvo_snapshot_create(snapshot, base);
    return overlay;
}

void kuvo_snapshot_free(KuvoSnapshot* snapshot) {
    // The canvas goes with its parent; only the pixels are ours.
    free(snapshot->buffer);
    // Clearing the pointer makes a second free harmless.
    snapshot->buffer = nullptr;
}

void kuvo_snapshot_capture(KuvoSnapshot* snapshot, uint32_t blur_passes, uint8_t dim) {
    TkDisplay* display = snapshot->canvas->display;
    // A canvas without a display leaves the previous pixels as they were, and the caller is not
    // told.
    if (display == nullptr) return;
    // The effects work in place on the fresh copy, so each capture starts from an unblurred,
    // undarkened frame and repeated captures do not add up. Zero passes or zero dim skips that
    // step.
    tk_snapshot_take(display, snapshot->buffer, kGuiFrontBufferSize);
    if (blur_passes > 0) tk_snapshot_box_blur(snapshot->buffer, kGuiFrontWidth, kGuiFrontHeight, blur_passes);
    if (dim > 0) tk_snapshot_darken(snapshot->buffer, kGuiFrontWidth, kGuiFrontHeight, dim);
    // The pixels were changed behind the canvas's back, so it has to be marked for redrawing or
    // the old picture could stay on screen.
    tk_object_invalidate(snapshot->canvas);
}

AnimPlayer* kuvo_anim_create(Widget* parent, const char* path, bool once) {
    AnimPlayer* player = anim_player_alloc(parent);
    // With `once` false nothing more is called here, so looping relies on what setting the source
    // starts. The player is returned even when the source is refused, so callers get no sign of a
    // failed load.
    if (anim_player_set_source(player, path) && once) kuvo_anim_restart(player, "default", true);
    return player;
}

void kuvo_anim_restart(AnimPlayer* player, const char* section, bool once) {
    // Playing once is simply the absence of the loop flag. If the section cannot be set, the
    // player is not started.
    if (anim_player_set_section(player, once ? AnimFilePlayFlagNone : AnimFilePlayFlagLoop, section)) {
        anim_player_start(player);
    }
}
