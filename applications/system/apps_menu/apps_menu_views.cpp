// The title screen: the animated icon and "APPS" on the front, the still icon and "APPS" on the
// back. The list: the offered applications on both displays, the back one under the navigation
// bar "APPS".
#include "apps_menu/apps_menu_views.h"

#include "apps_menu/apps_menu_app.h"
#include "gui/widget.h"

namespace {

constexpr const char* kTitle = "APPS";
constexpr const char* kNothingOffered = "No apps";
constexpr int32_t kNavBarHeight = 20;
constexpr int32_t kNavBarPadding = 2;
// With the bar 20 high, the window below it starts at row 20 + 2 = 22.
constexpr int32_t kBackSpacing = 2;

// Both screens hang from the main layer, the same one on which the application registers its key
// callback.
Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

// The card shrinks to its content first, so that the centring applies to the icon and title
// together and not to a larger empty area.
void centre(Widget* card) {
    widget_set_size_content(card);
    widget_set_align(card, AlignCenter);
}

// A full-size transparent column on the back: the navigation bar, then the window that fills
// the rest.
Widget* back_column(Gui* gui) {
    Widget* column = widget_alloc(main_root(gui, GuiDisplayIdBack));
    TkObject* object = widget_get_object(column);
    tk_object_set_size(object, tk_percent(100), tk_percent(100));
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, TkFlexFlowColumn);
    tk_object_set_style_number(object, TkStylePadRow, kBackSpacing);
    return column;
}

// Takes the height the navigation bar leaves, which works only inside a flex column such as
// back_column makes. The window has no pointer in the view; it lives and goes with its column.
Widget* filling_window(Widget* column) {
    Widget* window = widget_alloc(column);
    TkObject* object = widget_get_object(window);
    tk_object_set_width(object, tk_percent(100));
    tk_object_set_style_number(object, TkStyleFlexGrow, 1);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    return window;
}

}  // namespace

// Only sets the cards up. The icon and background animations are started by the application once
// this has returned, through view->front.
void apps_menu_title_view_build(AppsMenuTitleView* view, Gui* gui) {
    view->front = anim_title_card_alloc(main_root(gui, GuiDisplayIdFront));
    anim_title_card_set_icon(view->front, APPS_MENU_ASSETS "animations/apps_menu_front_13x13.anim");
    anim_title_card_set_title(view->front, kTitle);
    centre(anim_title_card_get_base(view->front));
    view->back = title_card_alloc(main_root(gui, GuiDisplayIdBack));
    title_card_set_icon(view->back, APPS_MENU_ASSETS "images/apps_menu_back_18x18.bin");
    title_card_set_title(view->back, kTitle);
    centre(title_card_get_base(view->back));
}

// Clearing the view also sets front to null, which play_icon checks before it touches the card.
void apps_menu_title_view_free(AppsMenuTitleView* view) {
    anim_title_card_free(view->front);
    title_card_free(view->back);
    *view = {};
}

// Each entry's position in the array is the index its menu item reports, so the caller must keep
// the same order when it looks the choice up. For the first entry, chosen gets 0, the application
// raises loop bit 2 << 0 = 2, and the scene receives custom event 1 + 0, which it turns back into
// index 0.
void apps_menu_list_view_build(AppsMenuListView* view, Gui* gui, const AppsMenuEntry* const* entries,
                               uint32_t count, MenuItemCallback chosen, void* context) {
    view->front = menu_alloc(main_root(gui, GuiDisplayIdFront));
    view->back = back_column(gui);
    view->nav_bar = nav_bar_alloc(view->back);
    nav_bar_set_header_image(view->nav_bar, "/ext/apps_assets/shared/images/apps_menu_back_12x12.bin");
    nav_bar_set_header_text(view->nav_bar, kTitle);
    Widget* bar = nav_bar_get_base(view->nav_bar);
    widget_set_height(bar, kNavBarHeight);
    widget_set_padding(bar, kNavBarPadding, kNavBarPadding, 0, 0);
    view->back_menu = menu_alloc(filling_window(view->back));
    // Both menus take the same keys and so keep the same focus; the back one reports the choice.
    for (uint32_t i = 0; i < count; ++i) {
        // No callback here: both menus act on the same Ok press, and a second one would report the
        // choice twice.
        menu_add_item(view->front, entries[i]->label, nullptr, entries[i]->front_icon, i, nullptr, nullptr);
        menu_add_item(view->back_menu, entries[i]->label, nullptr, entries[i]->back_icon, i, chosen, context);
    }
    // The placeholder goes into both menus, so that index 0 selected below exists even without
    // entries.
    if (count == 0) {
        menu_add_item(view->front, kNothingOffered, nullptr, APPS_MENU_ASSETS "animations/apps_menu_front_13x13.anim",
                      0, nullptr, nullptr);
        menu_add_item(view->back_menu, kNothingOffered, nullptr, "/ext/apps_assets/shared/images/apps_menu_back_12x12.bin",
                      0, nullptr, nullptr);
    }
    // The two menus move in step only if they start on the same item.
    menu_set_selected_item_index(view->front, 0);
    menu_set_selected_item_index(view->back_menu, 0);
}

// The menus and the bar are freed before the column that holds their widgets. Freeing the column
// first would take those widgets away while the modules still refer to them.
void apps_menu_list_view_free(AppsMenuListView* view) {
    menu_free(view->front);
    menu_free(view->back_menu);
    nav_bar_free(view->nav_bar);
    widget_free(view->back);
    *view = {};
}
