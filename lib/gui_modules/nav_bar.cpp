// The navigation bar: a flex row of the header image, the header label and the breadcrumbs label
// (recolour runs on, so the last location can be white).
#include "gui_modules/module_class.h"
#include "gui_modules/nav_bar.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/string.h"
#include "toolkit/display.h"
#include "toolkit/image.h"
#include "toolkit/label.h"

// Shows either a header text or a path of locations in one row, beside an optional picture. The
// locations form a stack of pointers: push, pop and reset change it and then call show_path, which
// rebuilds the whole breadcrumbs text and decides which of the two labels is visible. The header
// text can change at any time and appears again once the stack is empty.
struct NavBar {
    Widget base;
    TkObject* header_image;
    TkObject* header_label;
    TkObject* breadcrumbs_label;
    // The bar owns this array but not the names in it. The constructor sets neither it nor the two
    // counts, so all three rely on a new instance starting out zeroed.
    const char** locations;
    size_t location_count;
    size_t location_capacity;
};

namespace {

constexpr TkColor kLabelColor = tk_color_hex(0x777777);
constexpr int32_t kColumnGap = 3;

NavBar* as_bar(NavBar* bar) {
    dexi_check(bar && tk_object_is_a(&bar->base.object, &nav_bar_lvgl_class));
    return bar;
}

// Both labels share this look. The grey is also what the breadcrumbs have outside the part
// recoloured to white.
TkObject* small_label(TkObject* parent) {
    TkObject* label = tk_label_create(parent);
    tk_object_set_style_font(label, parent->display->theme ? parent->display->theme->font_small
                                                           : tk_display_get_font(parent->display));
    tk_object_set_style_color(label, TkStyleTextColor, kLabelColor);
    tk_object_set_style_number(label, TkStyleTextOpacity, kTkOpacityCover);
    return label;
}

// A new bar shows just the header label, still empty; the picture waits for a path and the
// breadcrumbs for a first location.
void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* bar = reinterpret_cast<NavBar*>(object);
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, TkFlexFlowRow);
    tk_object_set_style_number(object, TkStyleFlexMainPlace, TkFlexAlignStart);
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    tk_object_set_style_number(object, TkStylePadColumn, kColumnGap);
    bar->header_image = tk_image_create(object);
    tk_object_add_flag(bar->header_image, TkFlagHidden);
    bar->header_label = small_label(object);
    tk_object_set_style_number(bar->header_label, TkStyleTextAlign, TkTextAlignCenter);
    tk_label_set_text(bar->header_label, "");
    bar->breadcrumbs_label = small_label(object);
    // Without this the colour marks that show_path writes would appear as plain text.
    tk_label_set_recolor(bar->breadcrumbs_label, true);
    tk_object_add_flag(bar->breadcrumbs_label, TkFlagHidden);
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* bar = reinterpret_cast<NavBar*>(object);
    free(bar->locations);
    bar->locations = nullptr;
}

// Must run after every change of the stack. With "Settings" and "Network" pushed the text becomes
// "> Settings > #FFFFFF Network #", where the marks colour the last name. An empty stack has no
// last name to read, so it is handled first and brings the header label back.
void show_path(NavBar* bar) {
    if(bar->location_count == 0) {
        tk_object_add_flag(bar->breadcrumbs_label, TkFlagHidden);
        tk_object_clear_flag(bar->header_label, TkFlagHidden);
        return;
    }
    DexiString* text = dexi_string_alloc_set_str(">");
    for(size_t i = 0; i + 1 < bar->location_count; i++) dexi_string_cat_printf(text, " %s >", bar->locations[i]);
    dexi_string_cat_printf(text, " #FFFFFF %s #", bar->locations[bar->location_count - 1]);
    tk_label_set_text(bar->breadcrumbs_label, dexi_string_get_cstr(text));
    dexi_string_free(text);
    tk_object_clear_flag(bar->breadcrumbs_label, TkFlagHidden);
    tk_object_add_flag(bar->header_label, TkFlagHidden);
}

}  // namespace

MODULE_CLASS(nav_bar_lvgl_class, "nav_bar", NavBar, constructor, destructor);

NavBar* nav_bar_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<NavBar*>(tk_object_create(&nav_bar_lvgl_class, widget_get_object(parent)));
}

void nav_bar_free(NavBar* bar) {
    tk_object_delete(&as_bar(bar)->base.object);
}

Widget* nav_bar_get_base(NavBar* bar) {
    return &as_bar(bar)->base;
}

// A picture is hidden as well as cleared, so that no empty item or column gap stays in the row.
void nav_bar_set_header_image(NavBar* bar, const char* file_path) {
    TkObject* image = as_bar(bar)->header_image;
    if(!file_path) {
        tk_image_clear(image);
        tk_object_add_flag(image, TkFlagHidden);
        return;
    }
    tk_image_set_path(image, file_path);
    tk_object_clear_flag(image, TkFlagHidden);
}

void nav_bar_set_header_text(NavBar* bar, const char* text) {
    tk_label_set_text(as_bar(bar)->header_label, text ? text : "");
}

// The name is not copied and is read again on each later rebuild, so it must live until it is
// popped or the path is reset.
void nav_bar_push_location(NavBar* bar, const char* location_name) {
    dexi_check(location_name);
    as_bar(bar);
    if(bar->location_count == bar->location_capacity) {
        // Room grows from 4 to 8 to 16 and so on. The old pointers are moved over before their
        // array is freed.
        size_t capacity = bar->location_capacity ? bar->location_capacity * 2 : 4;
        auto** locations = static_cast<const char**>(calloc(capacity, sizeof(const char*)));
        for(size_t i = 0; i < bar->location_count; i++) locations[i] = bar->locations[i];
        free(bar->locations);
        bar->locations = locations;
        bar->location_capacity = capacity;
    }
    bar->locations[bar->location_count++] = location_name;
    show_path(bar);
}

void nav_bar_pop_location(NavBar* bar) {
    // The count is unsigned, so taking one from 0 would wrap to a huge value and show_path would
    // read far outside the array.
    dexi_check(as_bar(bar)->location_count > 0);
    bar->location_count--;
    show_path(bar);
}

// The array and its capacity stay for the next pushes; the destructor frees them.
void nav_bar_reset_location(NavBar* bar) {
    as_bar(bar)->location_count = 0;
    show_path(bar);
}
