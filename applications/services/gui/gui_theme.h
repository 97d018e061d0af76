// The two display themes: the common named styles, and rules that apply styles to objects by
// class when they are created. The modules add their own classes' rules with
// gui_theme_add_rules (a module's styles belong to the module).
#pragma once

#include <cstddef>

#include "gui/gui.h"
#include "toolkit/toolkit.h"

enum GuiThemeStyle : uint8_t {
    GuiThemeStyleScreen,
    GuiThemeStyleNormal,
    GuiThemeStyleFocused,
    GuiThemeStyleDisabled,
    GuiThemeStyleInverted,        // back display only (empty on the front)
    GuiThemeStyleTransparent,
    GuiThemeStyleTransparentAll,  // front display only (empty on the back)
    GuiThemeStyleScrollbar,
    GuiThemeStyleMAX,
};

// Applies `style` with `selector` to every new object of exactly `klass`.
struct GuiThemeRule {
    const TkClass* klass;
    TkStyle* style;
    TkSelector selector;
};

struct GuiTheme;

// Builds a display's theme (styles and base rules); stays for the life of the system.
GuiTheme* gui_theme_alloc(GuiDisplayId display_id);
void gui_theme_free(GuiTheme* theme);
const TkTheme* gui_theme_get_toolkit_theme(GuiTheme* theme);
TkStyle* gui_theme_get_style(GuiTheme* theme, GuiThemeStyle style);
// Rules are kept by pointer: the table must stay (module tables are constants or static).
void gui_theme_add_rules(GuiTheme* theme, const GuiThemeRule* rules, size_t count);

// The theme of the GUI display an object lives on; null for a display without a GUI theme.
GuiTheme* gui_theme_of_object(const TkObject* object);
GuiDisplayId gui_theme_get_display_id(const GuiTheme* theme);

// A module's own styles and rules, kept with the theme for the life of the system: the first call
// for `key` allocates `size` zeroed bytes and runs `build` on them (which builds the styles and
// adds the rules over them); later calls return the same block.
typedef void (*GuiThemeModuleBuild)(GuiTheme* theme, void* data);
void* gui_theme_module_data(GuiTheme* theme, const void* key, size_t size, GuiThemeModuleBuild build);
