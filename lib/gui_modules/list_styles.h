// The named styles of the list modules (menu, submenu, variable item list, dialog), one set per
// display theme, built the first time any list is created on that display. Each list module adds
// its own class rules over these styles; the two displays' contents differ (see list_styles.cpp).
#pragma once

#include "gui/gui_theme.h"
#include "gui/widget.h"
#include "toolkit/style.h"

enum ListStyle : uint8_t {
    ListStyleMenu,
    ListStyleMenuItem,
    ListStyleMenuIcon,
    ListStyleMenuIconAnimated,
    ListStyleMenuSublabel,
    ListStyleMenuArrow,
    ListStyleSubmenu,
    ListStyleSubmenuItem,  // also the variable item's
    ListStyleSubmenuCursor,
    ListStyleVarItemEditor,
    ListStyleDialog,
    ListStyleDialogTextMain,
    ListStyleDialogText,
    ListStyleDialogTextSub,
    ListStyleDialogOption,
    ListStyleDialogCursor,
    ListStyleMarginRight,
    ListStyleOpaqueText,  // back: what is transparent until focused shows when inverted
    ListStyleMAX,
};

struct ListStyles {
    TkStyle styles[ListStyleMAX];
    GuiTheme* theme;
    bool front;
};

// The list styles of a display's theme, built on first use.
ListStyles* list_styles_of(GuiTheme* theme);
TkStyle* list_style(ListStyles* styles, ListStyle style);
// One of the theme's common styles.
TkStyle* list_theme_style(ListStyles* styles, GuiThemeStyle style);
