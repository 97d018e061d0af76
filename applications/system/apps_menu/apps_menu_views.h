// The applications menu's screens, drawn with the toolkit directly (stand-ins for the title card
// and menu modules). Every call needs the GUI lock.
#pragma once

#include "anim_view/anim_view.h"
#include "gui/gui.h"

struct AppsMenuTitleView {
    TkObject* front;
    TkObject* back;
    AnimView* icon;  // null when the card lacks the animation
};

struct AppsMenuListView {
    TkObject* front;
    TkObject* back;
};

void apps_menu_title_view_build(AppsMenuTitleView* view, Gui* gui);
void apps_menu_title_view_free(AppsMenuTitleView* view);
void apps_menu_list_view_build(AppsMenuListView* view, Gui* gui);
void apps_menu_list_view_free(AppsMenuListView* view);
