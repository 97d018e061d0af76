// What the text modules (label, countdown) share: their theme rules, the inner toolkit label that
// follows the widget's size, and a text colour whose alpha byte is the opacity.
#pragma once

#include "gui/gui_theme.h"
#include "toolbox/color.h"
#include "toolkit/object.h"

// Fills `rules` (two entries) for `klass`: `focused`, and `scrollbar` on the scroll bar part on the
// back display (on the front too when `scrollbar_on_front`), then adds them to the theme.
void module_text_theme_rules(GuiTheme* theme, const TkClass* klass, GuiThemeRule rules[2], bool scrollbar_on_front);
// The inner label takes the widget's whole size, except in a direction the widget sizes to content.
void module_text_fit_inner(TkObject* widget, TkObject* inner);
void module_text_set_color(TkObject* object, Color color);
