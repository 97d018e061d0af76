// The applications menu's screens, built from the GUI modules: the title (an animated title card
// on the front, a title card on the back) and the list (a menu on each display, under a
// navigation bar on the back). Every call needs the GUI lock.
#pragma once

#include <cstdint>

#include "gui/gui.h"
#include "gui_modules/anim_title_card.h"
#include "gui_modules/menu.h"
#include "gui_modules/nav_bar.h"
#include "gui_modules/title_card.h"

struct AppsMenuTitleView {
    AnimTitleCard* front;
    TitleCard* back;
};

// One application the menu offers.
struct AppsMenuEntry {
    const char* label;
    const char* appid;
    const char* front_icon;
    const char* back_icon;
};

struct AppsMenuListView {
    Menu* front;
    Widget* back;  // the navigation bar and the menu below it
    NavBar* nav_bar;
    Menu* back_menu;
};

void apps_menu_title_view_build(AppsMenuTitleView* view, Gui* gui);
void apps_menu_title_view_free(AppsMenuTitleView* view);
// Without entries the list shows one row saying so, which does nothing when chosen. The back
// menu reports the chosen entry's index to `chosen` (in the GUI thread).
void apps_menu_list_view_build(AppsMenuListView* view, Gui* gui, const AppsMenuEntry* const* entries,
                               uint32_t count, MenuItemCallback chosen, void* context);
void apps_menu_list_view_free(AppsMenuListView* view);
