// The progress bar: the widget is the track, its one child the fill, both styled by the theme.
#include "gui_modules/progress_bar.h"

#include "dexi/core/check.h"
#include "gui_modules/module_class.h"
#include "gui_modules/module_theme.h"

// Builds a bar from two nested toolkit objects and leaves their looks to theme rules.
// progress_bar_alloc registers the rules with the parent's theme, then creates the track, whose
// constructor puts the fill inside it. After that a value is nothing more than the fill's width in
// percent: no number is stored, and the toolkit turns it into pixels. Calls that take a bar go
// through as_bar, which fails a check on null or on an object of another class.
struct ProgressBar {
    Widget base;
    TkObject* bar;
};

namespace {

struct ProgressBarTheme {
    TkStyle track;
    TkStyle fill;
    GuiThemeRule rules[2];
};

// The rules keep pointers to the styles beside them, so the struct has to stay in place while the
// theme uses it. On the back display track and fill are both white and only the opacity tells them
// apart; elsewhere the fill is a green gradient on a dark gray track.
void build_theme(GuiTheme* theme, ProgressBarTheme* styles) {
    if(gui_theme_get_display_id(theme) == GuiDisplayIdBack) {
        tk_style_set_color(&styles->track, TkStyleBackgroundColor, kTkColorWhite);
        tk_style_set_number(&styles->track, TkStyleBackgroundOpacity, 51);
        tk_style_set_number(&styles->track, TkStyleRadius, 3);
        tk_style_set_color(&styles->fill, TkStyleBackgroundColor, kTkColorWhite);
        tk_style_set_number(&styles->fill, TkStyleBackgroundOpacity, kTkOpacityCover);
        tk_style_set_number(&styles->fill, TkStyleRadius, 3);
    } else {
        tk_style_set_color(&styles->track, TkStyleBackgroundColor, tk_color_hex(0x333333));
        tk_style_set_number(&styles->track, TkStyleBackgroundOpacity, kTkOpacityCover);
        tk_style_set_color(&styles->fill, TkStyleBackgroundColor, tk_color_hex(0x104224));
        tk_style_set_color(&styles->fill, TkStyleBackgroundGradientColor, tk_color_hex(0x16A34A));
        tk_style_set_number(&styles->fill, TkStyleBackgroundGradientDirection, TkGradientHorizontal);
        tk_style_set_number(&styles->fill, TkStyleBackgroundGradientStartOpacity, kTkOpacityCover);
        tk_style_set_number(&styles->fill, TkStyleBackgroundGradientEndOpacity, kTkOpacityCover);
        tk_style_set_number(&styles->fill, TkStyleBackgroundOpacity, kTkOpacityCover);
    }
    styles->rules[0] = {&progress_bar_lvgl_class, &styles->track, kTkPartMain};
    styles->rules[1] = {&progress_bar_fill_lvgl_class, &styles->fill, kTkPartMain};
    gui_theme_add_rules(theme, styles->rules, 2);
}

ProgressBar* as_bar(ProgressBar* bar) {
    dexi_check(bar && tk_object_is_a(&bar->base.object, &progress_bar_lvgl_class));
    return bar;
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* bar = reinterpret_cast<ProgressBar*>(object);
    bar->bar = tk_object_create(&progress_bar_fill_lvgl_class, object);
    // The fill starts at zero width, so a new bar looks empty until a value is set.
    tk_object_set_size(bar->bar, tk_percent(0), tk_percent(100));
}

}  // namespace

MODULE_CLASS(progress_bar_lvgl_class, "progress_bar", ProgressBar, constructor, nullptr);

MODULE_PART_CLASS(progress_bar_fill_lvgl_class, "progress_bar_fill", tk_object_class);

ProgressBar* progress_bar_alloc(Widget* parent) {
    dexi_check(parent);
    module_theme_styles(parent, build_theme);
    return reinterpret_cast<ProgressBar*>(tk_object_create(&progress_bar_lvgl_class, widget_get_object(parent)));
}

void progress_bar_free(ProgressBar* bar) {
    tk_object_delete(&as_bar(bar)->base.object);
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    return &as_bar(bar)->base;
}

void progress_bar_set_value(ProgressBar* bar, int32_t value) {
    // On a track 200 pixels wide inside, 40 gives a fill of 80 pixels; 150 asks for 300, wider
    // than the track.
    tk_object_set_width(as_bar(bar)->bar, tk_percent(value));
}
