// The slider: a row of the level pictures and a column of the bar over "<", value, ">".
#include "settings_helpers/slider_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "gui_modules/module_class.h"
#include "gui_modules/progress_bar.h"

namespace {

constexpr uint32_t kLevelImagesMax = 4;
// Seven characters and the terminator; a longer suffix is cut.
constexpr size_t kSuffixSize = 8;
constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};

struct LevelImage {
    int32_t level;
    Image* image;
};

}  // namespace

struct SliderView {
    // Must stay the first member: the code casts between TkObject, Widget and SliderView pointers
    // to the same address.
    Widget base;
    Widget* images;  // holds the level pictures
    Widget* column;
    ProgressBar* bar;
    Widget* row;
    Label* less;
    Label* value_label;
    Label* more;
    LevelImage levels[kLevelImagesMax];
    uint32_t level_count;
    int32_t min;
    int32_t max;
    int32_t step;
    // Kept within min..max: the range, value and input paths all pass it through clamp.
    int32_t value;
    char suffix[kSuffixSize];
    SliderViewCallback callback;
    void* context;
};

namespace {

// Guards the public functions: a null pointer or an object of another class stops here, before a
// member of the wrong layout is read.
SliderView* as_view(SliderView* view) {
    dexi_check(view && tk_object_is_a(&view->base.object, &slider_view_lvgl_class));
    return view;
}

Widget* plain(Widget* parent) {
    Widget* widget = widget_alloc(parent);
    TkObject* object = widget_get_object(widget);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(object, TkStyleBorderWidth, 0);
    tk_object_set_scrollbar_mode(object, TkScrollbarOff);
    return widget;
}

void set_flex(Widget* widget, TkFlexFlow flow, int32_t gap) {
    TkObject* object = widget_get_object(widget);
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, flow);
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    // The gap belongs to the axis the children run along: a row takes its spacing between columns,
    // a column between rows.
    tk_object_set_style_number(object, flow == TkFlexFlowRow ? TkStylePadColumn : TkStylePadRow, gap);
}

// Sets both the state and the opacity in either direction, so a mark dimmed at one end recovers
// fully once the value moves away.
void set_disabled(Label* mark, bool disabled) {
    TkObject* object = widget_get_object(label_get_base(mark));
    if (disabled) {
        tk_object_add_state(object, kTkStateDisabled);
        tk_object_set_style_number(object, TkStyleTextOpacity, 64);
    } else {
        tk_object_clear_state(object, kTkStateDisabled);
        tk_object_set_style_number(object, TkStyleTextOpacity, kTkOpacityCover);
    }
}

// Brings the text, bar, marks and pictures in line with the fields. It must follow each change of
// value, range, suffix or picture list, and needs the child widgets to exist.
void redraw(SliderView* view) {
    // The cast matches "%ld" whatever type int32_t is on the platform.
    label_set_text_fmt(view->value_label, "%ld%s", static_cast<long>(view->value), view->suffix);
    const int32_t span = view->max - view->min;
    // Whole percent, rounded down: value 25 in 10..50 gives 15 * 100 / 40 = 37. With min equal to
    // max the span is 0, and the test avoids dividing by it. The product is 32-bit, so value minus
    // min has to stay below about 21 million.
    progress_bar_set_value(view->bar, span > 0 ? (view->value - view->min) * 100 / span : 0);
    set_disabled(view->less, view->value <= view->min);
    set_disabled(view->more, view->value >= view->max);
    // The first match wins and hides the rest. With levels 66, 33, 0 and value 40, 66 is too high,
    // 33 shows and 0 is hidden although it matches too. A value below every level shows none.
    bool shown = false;
    for (uint32_t i = 0; i < view->level_count; ++i) {
        const bool show = !shown && view->levels[i].level <= view->value;
        widget_set_visible(image_get_base(view->levels[i].image), show);
        shown |= show;
    }
}

int32_t clamp(const SliderView* view, int32_t value) {
    if (value < view->min) return view->min;
    if (value > view->max) return view->max;
    return value;
}

bool input(Widget* widget, const InputEvent* event) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    // Other press types of Up and Down are passed on as well, so holding a key does not repeat the
    // step here.
    if (event->type != InputTypeShort || (event->key != InputKeyUp && event->key != InputKeyDown)) return false;
    const bool up = event->key == InputKeyUp;
    if (up ? view->value >= view->max : view->value <= view->min) return false;
    // A step may overshoot the end: 95 with step 10 and maximum 100 becomes 105 and is clamped to
    // 100. The next Down then gives 90, not 95.
    view->value = clamp(view, view->value + (up ? view->step : -view->step));
    redraw(view);
    // Called last, when the field and the widgets already hold the new value, so a callback that
    // reads the slider gets the same number.
    if (view->callback) view->callback(view->value, view->context);
    return true;
}

// Sets only the defaults that are not zero. The first redraw reads value, level_count and suffix
// before any setter has run, so it relies on the new object's memory being zeroed.
void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* view = reinterpret_cast<SliderView*>(object);
    view->base.input_feed_callback = input;
    view->step = 1;
    view->max = 100;
}

Label* white_label(Widget* parent, const char* text) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    label_set_text_color(label, kWhite);
    return label;
}

}  // namespace

MODULE_CLASS(slider_view_lvgl_class, "slider_view", SliderView, constructor, nullptr);

SliderView* slider_view_alloc(Widget* parent) {
    dexi_check(parent);
    auto* view = reinterpret_cast<SliderView*>(tk_object_create(&slider_view_lvgl_class, widget_get_object(parent)));
    Widget* base = &view->base;
    TkObject* object = widget_get_object(base);
    tk_object_set_size(object, tk_percent(100), tk_percent(100));
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_scrollbar_mode(object, TkScrollbarOff);
    set_flex(base, TkFlexFlowRow, 3);
    tk_object_set_style_number(object, TkStylePadLeft, 2);
    tk_object_set_style_number(object, TkStylePadRight, 2);
    view->images = plain(base);
    widget_set_size_content(view->images);
    view->column = plain(base);
    set_flex(view->column, TkFlexFlowColumn, 1);
    // The column takes the width that the pictures leave, so the bar grows or shrinks with the
    // picture box.
    tk_object_set_style_number(widget_get_object(view->column), TkStyleFlexGrow, 1);
    tk_object_set_style_number(widget_get_object(view->column), TkStyleFlexMainPlace, TkFlexAlignCenter);
    tk_object_set_height(widget_get_object(view->column), tk_percent(100));
    view->bar = progress_bar_alloc(view->column);
    tk_object_set_size(widget_get_object(progress_bar_get_base(view->bar)), tk_percent(100), 3);
    view->row = plain(view->column);
    set_flex(view->row, TkFlexFlowRow, 0);
    tk_object_set_width(widget_get_object(view->row), tk_percent(100));
    widget_set_height_content(view->row);
    // Pushes "<" and ">" to the two edges and leaves the value between them.
    tk_object_set_style_number(widget_get_object(view->row), TkStyleFlexMainPlace, TkFlexAlignSpaceBetween);
    view->less = white_label(view->row, "<");
    view->value_label = white_label(view->row, "");
    view->more = white_label(view->row, ">");
    // Comes after all children are made, since it writes to each of them. With the defaults it
    // shows "0", an empty bar and a dimmed "<".
    redraw(view);
    return view;
}

void slider_view_free(SliderView* view) {
    tk_object_delete(&as_view(view)->base.object);
}

Widget* slider_view_get_base(SliderView* view) {
    return &as_view(view)->base;
}

void slider_view_set_range(SliderView* view, int32_t min, int32_t max) {
    // Equal ends are allowed: the bar stays empty, both marks are dimmed and the keys pass on.
    dexi_check(as_view(view) && min <= max);
    view->min = min;
    view->max = max;
    // A value outside the new range moves to its nearest end, 80 in 0..50 becoming 50, without the
    // callback being told.
    view->value = clamp(view, view->value);
    redraw(view);
}

void slider_view_set_step(SliderView* view, int32_t step) {
    // Zero would consume keys without changing anything, and a negative step would swap Up and
    // Down.
    dexi_check(as_view(view) && step > 0);
    view->step = step;
}

void slider_view_set_value(SliderView* view, int32_t value) {
    as_view(view)->value = clamp(view, value);
    redraw(view);
}

int32_t slider_view_get_value(SliderView* view) {
    return as_view(view)->value;
}

void slider_view_set_suffix(SliderView* view, const char* suffix) {
    as_view(view);
    // Copies the text, so the caller's string may go away afterwards. Printing through "%s" keeps
    // a suffix such as "%" from being read as a format.
    std::snprintf(view->suffix, sizeof(view->suffix), "%s", suffix ? suffix : "");
    redraw(view);
}

void slider_view_set_bar_gradient(SliderView* view, Color from, Color to) {
    // Takes the bar's first child to be its filled part, so this depends on how the progress bar
    // builds its children.
    TkObject* fill = tk_object_get_child(widget_get_object(progress_bar_get_base(as_view(view)->bar)), 0);
    // Packs the colour as 0xRRGGBB, so red 0x11, green 0x22, blue 0x33 become 0x112233; alpha is
    // dropped.
    tk_object_set_style_color(fill, TkStyleBackgroundColor, tk_color_hex(uint32_t(from.r) << 16 | from.g << 8 | from.b));
    tk_object_set_style_color(fill, TkStyleBackgroundGradientColor, tk_color_hex(uint32_t(to.r) << 16 | to.g << 8 | to.b));
    tk_object_set_style_number(fill, TkStyleBackgroundGradientDirection, TkGradientHorizontal);
}

void slider_view_add_level_image(SliderView* view, int32_t level, const char* file_path) {
    dexi_check(as_view(view) && file_path && view->level_count < kLevelImagesMax);
    Image* image = image_alloc(view->images);
    image_set_source(image, file_path);
    // Out of the layout and centred, the pictures lie over one another, so switching between them
    // moves nothing.
    widget_set_ignore_layout(image_get_base(image), true);
    widget_set_align(image_get_base(image), AlignCenter);
    view->levels[view->level_count++] = {level, image};
    // The box takes the size of the largest picture.
    int32_t width = 0, height = 0;
    // Measures all the pictures, including hidden ones, so the box keeps its size when another
    // shows: 16x16 and 20x12 give 20x16.
    for (uint32_t i = 0; i < view->level_count; ++i) {
        Widget* base = image_get_base(view->levels[i].image);
        width = std::max(width, int32_t(tk_object_get_width(widget_get_object(base))));
        height = std::max(height, int32_t(tk_object_get_height(widget_get_object(base))));
    }
    widget_set_width(view->images, width);
    widget_set_height(view->images, height);
    // Decides at once whether the new picture shows or an earlier one keeps the place.
    redraw(view);
}

// A null callback is allowed; input tests for it before calling.
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context) {
    as_view(view)->callback = callback;
    view->context = context;
}
