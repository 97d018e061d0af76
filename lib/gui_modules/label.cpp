// The label module: the widget holds the style (theme, colour, font, alignment), which the inner
// toolkit label inherits; the inner label follows the widget's size except where the widget sizes
// to its content.
#include "gui_modules/label.h"

#include <cstdarg>

#include "dexi/core/check.h"
#include "dexi/core/string.h"
#include "gui_modules/module_theme.h"
#include "gui_modules/module_text.h"
#include "toolkit/display.h"
#include "toolkit/font.h"
#include "toolkit/label.h"

// Shows text that the widget owns as a string, with the inner toolkit label pointing at that
// string's characters. Each text change therefore rewrites the string and then hands its pointer
// to the label again. Colour, font, spacing and alignment are set on the outer object and reach
// the inner label by inheritance, while long mode, recolouring and scroll time go straight to the
// inner label. A resize of the widget refits the inner label.
struct Label {
    Widget base;
    TkObject* label;
    DexiString* text;
    GuiFont font;
};

namespace {

constexpr uint32_t kMsPerMinute = 60000;
constexpr int kScrollGapSpaces = 3;

struct LabelTheme {
    GuiThemeRule rules[2];
};

void build_theme(GuiTheme* theme, LabelTheme* styles) {
    module_text_theme_rules(theme, &label_lvgl_class, styles->rules, false);
}

Label* as_label(Label* label) {
    dexi_check(label && tk_object_is_a(&label->base.object, &label_lvgl_class));
    return label;
}

void label_event(const TkClass* klass, TkEvent* event) {
    tk_event_call_base(klass, event);
    // Acts only where the event is handled by the object it was sent to, so a size event from
    // another object does not refit this label.
    if(event->code != TkEventSizeChanged || event->target != event->current) return;
    auto* label = reinterpret_cast<Label*>(event->target);
    module_text_fit_inner(&label->base.object, label->label);
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* label = reinterpret_cast<Label*>(object);
    // The string has to exist before the inner label is given a pointer into it.
    label->text = dexi_string_alloc();
    label->label = tk_label_create(object);
    tk_label_set_text_static(label->label, dexi_string_get_cstr(label->text));
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* label = reinterpret_cast<Label*>(object);
    // The inner label is gone already (children first), so the string it showed can go.
    dexi_string_free(label->text);
    label->text = nullptr;
}

void show_text(Label* label) {
    // A write to the string may move its characters, so the pointer is fetched again after each
    // change and never kept from before.
    tk_label_set_text_static(label->label, dexi_string_get_cstr(label->text));
}

}  // namespace

const TkClass label_lvgl_class = {
    .name = "label",
    .base = &widget_lvgl_class,
    .constructor = constructor,
    .destructor = destructor,
    .event = label_event,
    .width_default = 0,
    .height_default = 0,
    .instance_size = sizeof(Label),
    .focusable = false,
    .editable = false,
};

Label* label_alloc(Widget* parent) {
    dexi_check(parent);
    // The class rules are in place before the object is created, so the new label can be styled by
    // them from the start.
    module_theme_styles(parent, build_theme);
    return reinterpret_cast<Label*>(tk_object_create(&label_lvgl_class, widget_get_object(parent)));
}

void label_free(Label* label) {
    tk_object_delete(&as_label(label)->base.object);
}

Widget* label_get_base(Label* label) {
    return &as_label(label)->base;
}

void label_set_text(Label* label, const char* text) {
    dexi_check(text);
    dexi_string_set_str(as_label(label)->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    dexi_check(format);
    va_list args;
    va_start(args, format);
    dexi_string_vprintf(as_label(label)->text, format, args);
    va_end(args);
    show_text(label);
}

void label_set_text_color(Label* label, Color color) {
    module_text_set_color(&as_label(label)->base.object, color);
}

void label_set_inline_text_color_formatting(Label* label, bool enable) {
    tk_label_set_recolor(as_label(label)->label, enable);
}

void label_set_text_font_size(Label* label, LabelFontSize size) {
    dexi_check(size <= LabelFontSizeLarge);
    TkObject* object = &as_label(label)->base.object;
    const TkTheme* theme = object->display->theme;
    dexi_check(theme);
    // The table follows the order of LabelFontSize, so the size is the index: LabelFontSizeLarge
    // is 2 and picks font_large. The check above keeps the index inside the three entries.
    const TkFont* fonts[] = {theme->font_small, theme->font_normal, theme->font_large};
    tk_object_set_style_font(object, fonts[size]);
}

void label_set_font(Label* label, GuiFont font) {
    as_label(label)->font = font;
    tk_object_set_style_font(&label->base.object, gui_font_to_lvgl(font));
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    tk_object_set_style_number(&as_label(label)->base.object, TkStyleTextLineSpace, spacing);
}

void label_set_text_align(Label* label, TextAlign align) {
    dexi_check(align <= TextAlignRight);
    // The module's alignments are the toolkit's, in the same order.
    tk_object_set_style_number(&as_label(label)->base.object, TkStyleTextAlign, TkTextAlign(align));
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration) {
    dexi_check(mode <= LabelLongContentModeClip);
    TkObject* inner = as_label(label)->label;
    tk_object_set_style_number(inner, TkStyleAnimationTime, int32_t(duration));
    // The cast relies on both enums listing the modes in the same order; the check above bounds
    // the value at Clip.
    tk_label_set_long_mode(inner, TkLabelLongMode(mode));
}

uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate_ppm) {
    // The rate is the divisor below, so zero has to stop here.
    dexi_check(rate_ppm);
    TkObject* inner = as_label(label)->label;
    // Pending layout work is done first, so that the width is read from an up-to-date label.
    tk_display_update_layout(inner->display);
    // Measured in the font the label is drawn in (the remembered GuiFont once one was set).
    const TkFont* font = tk_object_get_style_font(inner);
    const uint32_t width = uint32_t(tk_label_get_text_width(inner) + kScrollGapSpaces * tk_font_advance(font, ' '));
    // A text of 110 pixels with spaces of 5 gives 110 + 3 * 5 = 125 pixels, and at 3000 pixels per
    // minute 125 * 60000 / 3000 = 2500 ms. The remainder is dropped. The 32-bit product holds
    // widths up to 71582 pixels.
    return width * kMsPerMinute / rate_ppm;
}
