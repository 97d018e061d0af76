// Styles shared by the still and the animated title card.
#include "gui_modules/title_card_theme.h"

#include "gui_modules/anim_title_card.h"
#include "gui_modules/module_theme.h"
#include "gui_modules/title_card.h"
#include "toolkit/font.h"
#include "toolkit/label.h"

namespace {

// Fills two styles and a short rule table once the display's identity is known, then hands the
// rules to the theme. Both card kinds also get their row layout and their label from the helpers
// below, so a change there alters the two alike.
struct TitleCardTheme {
    TkStyle card;
    TkStyle label;
    GuiThemeRule rules[3];
};

void build_theme(GuiTheme* theme, TitleCardTheme* styles) {
    const bool back = gui_theme_get_display_id(theme) == GuiDisplayIdBack;
    // The gap and the font grow together: 6 with the size 20 font on the back display, 2 with the
    // size 10 font elsewhere.
    tk_style_set_number(&styles->card, TkStylePadColumn, back ? 6 : 2);
    tk_style_set_font(&styles->card, back ? &tk_font_ark_regular_20 : &tk_font_ark_regular_10);
    size_t count = 0;
    // Each rule points at a style in the same struct, so the struct must stay in place while the
    // rules are in use.
    styles->rules[count++] = {&title_card_lvgl_class, &styles->card, kTkPartMain};
    if(back) {
        tk_style_set_number(&styles->label, TkStyleTranslateY, 2);
        styles->rules[count++] = {&title_card_label_lvgl_class, &styles->label, kTkPartMain};
    } else {
        styles->rules[count++] = {&anim_title_card_lvgl_class, &styles->card, kTkPartMain};
    }
    gui_theme_add_rules(theme, styles->rules, count);
}

}  // namespace

void title_card_theme_apply(Widget* parent) {
    module_theme_styles(parent, build_theme);
}

void title_card_make_row(TkObject* card) {
    tk_object_set_style_number(card, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(card, TkStyleFlexFlow, TkFlexFlowRow);
    // Main centres the children along the row, cross centres them vertically within it.
    tk_object_set_style_number(card, TkStyleFlexMainPlace, TkFlexAlignCenter);
    tk_object_set_style_number(card, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    tk_object_set_style_number(card, TkStyleFlexTrackPlace, TkFlexAlignCenter);
}

TkObject* title_card_label_create(TkObject* card) {
    TkObject* label = tk_object_create(&title_card_label_lvgl_class, card);
    tk_object_set_style_color(label, TkStyleTextColor, kTkColorWhite);
    tk_object_set_style_number(label, TkStyleTextOpacity, kTkOpacityCover);
    tk_label_set_text(label, "");
    return label;
}
