// Shared pieces of the text modules.
#include "gui_modules/module_text.h"

void module_text_theme_rules(GuiTheme* theme, const TkClass* klass, GuiThemeRule rules[2], bool scrollbar_on_front) {
    size_t count = 0;
    rules[count++] = {klass, gui_theme_get_style(theme, GuiThemeStyleFocused), kTkPartMain};
    if(scrollbar_on_front || gui_theme_get_display_id(theme) == GuiDisplayIdBack) {
        rules[count++] = {klass, gui_theme_get_style(theme, GuiThemeStyleScrollbar), kTkPartScrollbar};
    }
    gui_theme_add_rules(theme, rules, count);
}

void module_text_fit_inner(TkObject* widget, TkObject* inner) {
    const TkStyleProperty sizes[] = {TkStyleWidth, TkStyleHeight};
    bool changed = false;
    for(TkStyleProperty property : sizes) {
        const bool content = tk_object_get_style_number(widget, property) == kTkSizeContent;
        const TkCoord wanted = content ? kTkSizeContent : tk_percent(100);
        // Setting only on a change keeps the layout pass from running again for nothing.
        if(tk_object_get_style_number(inner, property) == wanted) continue;
        tk_object_set_style_number(inner, property, wanted);
        changed = true;
    }
    // A widget sized to content in the other direction measures the inner label again (wrapped
    // text grows taller as it gets narrower).
    if(changed) tk_object_mark_layout(widget);
}

void module_text_set_color(TkObject* object, Color color) {
    tk_object_set_style_color(object, TkStyleTextColor, TkColor{color.b, color.g, color.r});
    tk_object_set_style_number(object, TkStyleTextOpacity, color.a);
}
