// How a module gets its styles onto a display: each module keeps a block of styles and rules per
// display theme, built the first time the module is created on that display (gui_theme.h).
#pragma once

#include "gui/gui_theme.h"
#include "gui/widget.h"

// The module's block of type `Styles` for the display of `parent`, built by `build` on first use;
// null on a display without a GUI theme (a bare toolkit display in tools).
template <typename Styles>
Styles* module_theme_styles(Widget* parent, void (*build)(GuiTheme* theme, Styles* styles)) {
    GuiTheme* theme = gui_theme_of_object(widget_get_object(parent));
    if(!theme) return nullptr;
    // The build function itself tells one module's block from another's.
    return static_cast<Styles*>(gui_theme_module_data(theme, reinterpret_cast<const void*>(build),
                                                      sizeof(Styles), reinterpret_cast<GuiThemeModuleBuild>(build)));
}
