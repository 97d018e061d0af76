// The applications menu's screens, drawn with the toolkit and the animation player (stand-ins for
// the title card, menu and navigation bar modules). Every call needs the GUI lock.
#pragma once

#include "gui/gui.h"
#include "gui_modules/anim_player.h"

struct AppsMenuTitleView {
    TkObject* front;
    TkObject* back;
    AnimPlayer* icon;
};

struct AppsMenuListView {
    TkObject* front;
    TkObject* back;
};

void apps_menu_title_view_build(AppsMenuTitleView* view, Gui* gui);
void apps_menu_title_view_free(AppsMenuTitleView* view);
void apps_menu_list_view_build(AppsMenuListView* view, Gui* gui);
void apps_menu_list_view_free(AppsMenuListView* view);
