// The title screen: the animated icon and "APPS" on the front, the still icon and "APPS" on the
// back. The list: the one entry "Clock" on both displays, under a navigation bar on the back.
#include "apps_menu/apps_menu_views.h"

#include <initializer_list>

#include "apps_menu/apps_menu_app.h"
#include "gui/widget.h"
#include "toolkit/image.h"
#include "toolkit/label.h"

namespace {

// Builds and deletes the menu's two screens as toolkit object trees, with one top object per
// display under the Main layer's root. The build functions assemble each tree from row, picture
// and text, and keep the tops in the view struct. The free functions delete just those tops and
// then clear the struct, so a view has to be built before it is freed.
Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

// A widget, so that modules can live in it.
Widget* row(Widget* parent, int32_t gap) {
    Widget* widget = widget_alloc(parent);
    TkObject* box = widget_get_object(widget);
    // The box shrinks to its content and has no background, border or padding, so its size comes
    // from the children and the gaps between them.
    tk_object_set_size(box, kTkSizeContent, kTkSizeContent);
    tk_object_set_style_number(box, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(box, TkStyleBorderWidth, 0);
    for (TkStyleProperty pad : {TkStylePadLeft, TkStylePadRight, TkStylePadTop, TkStylePadBottom}) {
        tk_object_set_style_number(box, pad, 0);
    }
    tk_object_set_style_number(box, TkStylePadColumn, gap);
    tk_object_set_style_number(box, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(box, TkStyleFlexFlow, TkFlexFlowRow);
    // The cross axis of a row is vertical, so icons and texts of different heights share one
    // middle line.
    tk_object_set_style_number(box, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    tk_object_set_scrollbar_mode(box, TkScrollbarOff);
    return widget;
}

TkObject* text(TkObject* parent, const char* content, GuiFont font) {
    TkObject* label = tk_label_create(parent);
    tk_object_set_style_font(label, gui_font_to_lvgl(font));
    tk_object_set_style_color(label, TkStyleTextColor, kTkColorWhite);
    // The static setter keeps the pointer, as LVGL's does, so content has to outlive the label;
    // the callers here pass string literals.
    tk_label_set_text_static(label, content);
    return label;
}

TkObject* picture(TkObject* parent, const char* path) {
    TkObject* image = tk_image_create(parent);
    tk_image_set_path(image, path);
    return image;
}

}  // namespace

void apps_menu_title_view_build(AppsMenuTitleView* view, Gui* gui) {
    Widget* front = row(main_root(gui, GuiDisplayIdFront), 4);
    view->front = widget_get_object(front);
    tk_object_align(view->front, TkAlignCenter, 0, 0);
    // Flex places children in the order they are created, so the icon has to come before the text
    // to stand on its left.
    view->icon = anim_player_alloc(front);
    anim_player_set_source(view->icon, APPS_MENU_ASSETS "animations/apps_menu_front_13x13.anim");
    text(view->front, "APPS", GuiFontBf7x10);

    view->back = widget_get_object(row(main_root(gui, GuiDisplayIdBack), 6));
    tk_object_align(view->back, TkAlignCenter, 0, 0);
    // Image paths carry a "C:" drive prefix, which the animation path above does without. The
    // literals join to "C:/ext/apps_assets/apps_menu/images/apps_menu_back_18x18.bin".
    picture(view->back, "C:" APPS_MENU_ASSETS "images/apps_menu_back_18x18.bin");
    text(view->back, "APPS", GuiFontArkRegular20);
}

void apps_menu_title_view_free(AppsMenuTitleView* view) {
    // The icon gets no call of its own here, as it lives in the front row.
    tk_object_delete(view->front);
    tk_object_delete(view->back);
    *view = {};
}

void apps_menu_list_view_build(AppsMenuListView* view, Gui* gui) {
    view->front = widget_get_object(row(main_root(gui, GuiDisplayIdFront), 4));
    tk_object_align(view->front, TkAlignLeftMid, 3, 0);
    picture(view->front, "C:" APPS_MENU_ASSETS "images/clock_front_8x8.bin");
    text(view->front, "Clock", GuiFontTiny5_8);

    Widget* back_widget = widget_alloc(main_root(gui, GuiDisplayIdBack));
    TkObject* back = widget_get_object(back_widget);
    // Filling the display makes the widths and offsets of the bar and the entry relative to the
    // whole screen, and gives both a single top object to delete.
    tk_object_set_size(back, tk_percent(100), tk_percent(100));
    tk_object_set_style_number(back, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(back, TkStyleBorderWidth, 0);
    tk_object_set_scrollbar_mode(back, TkScrollbarOff);
    view->back = back;
    TkObject* nav = widget_get_object(row(back_widget, 4));
    tk_object_align(nav, TkAlignTopLeft, 4, 3);
    picture(nav, "C:/ext/apps_assets/shared/images/apps_menu_back_12x12.bin");
    text(nav, "APPS", GuiFontBf7x10);
    // The one entry, framed as the chosen one.
    TkObject* entry = widget_get_object(row(back_widget, 6));
    // From here on the entry overrides what row() set: full width instead of content width, a
    // border, and padding on three sides. The right padding stays 0.
    tk_object_set_width(entry, tk_percent(100));
    tk_object_set_style_color(entry, TkStyleBorderColor, kTkColorWhite);
    tk_object_set_style_number(entry, TkStyleBorderOpacity, 255);
    tk_object_set_style_number(entry, TkStyleBorderWidth, 1);
    tk_object_set_style_number(entry, TkStyleRadius, 3);
    tk_object_set_style_number(entry, TkStylePadLeft, 4);
    tk_object_set_style_number(entry, TkStylePadTop, 2);
    tk_object_set_style_number(entry, TkStylePadBottom, 2);
    tk_object_align(entry, TkAlignTopLeft, 0, 22);
    picture(entry, "C:" APPS_MENU_ASSETS "images/clock_back_11x11.bin");
    text(entry, "Clock", GuiFontBf7x10);
}

void apps_menu_list_view_free(AppsMenuListView* view) {
    tk_object_delete(view->front);
    tk_object_delete(view->back);
    *view = {};
}
