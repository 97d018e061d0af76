// The list modules' named styles. On the back panel the focused row is drawn inverted inside a
// rounded box, so rows carry padding and a radius; on the front matrix every list snaps its focused
// row to the middle and the rows go without padding.
#include "gui_modules/list_styles.h"

#include "dexi/core/check.h"

namespace {

// Fills one block of named styles per display theme, with a back or a front set chosen by the
// theme's display id. The theme keeps the block under the address of the build function, so the
// list modules on one display share it and later requests get the same block. Each set writes only
// some properties, and one left unset leaves the value to other styles or the defaults. Callers
// then pick a style by its index, or reach the theme's common styles through the same block.
void set_padding(TkStyle* style, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    tk_style_set_number(style, TkStylePadLeft, left);
    tk_style_set_number(style, TkStylePadRight, right);
    tk_style_set_number(style, TkStylePadTop, top);
    tk_style_set_number(style, TkStylePadBottom, bottom);
}

void set_margin(TkStyle* style, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    tk_style_set_number(style, TkStyleMarginLeft, left);
    tk_style_set_number(style, TkStyleMarginRight, right);
    tk_style_set_number(style, TkStyleMarginTop, top);
    tk_style_set_number(style, TkStyleMarginBottom, bottom);
}

// Padding left and right 3, top 2, bottom 1, column gap 3, radius 4.
void set_row_box(TkStyle* style) {
    set_padding(style, 3, 3, 2, 1);
    tk_style_set_number(style, TkStylePadColumn, 3);
    tk_style_set_number(style, TkStyleRadius, 4);
}

void build_back(ListStyles* list, const TkTheme* toolkit_theme) {
    TkStyle* s = list->styles;
    set_padding(&s[ListStyleMenu], 2, 8, 2, 0);
    tk_style_set_number(&s[ListStyleMenu], TkStylePadRow, 2);

    set_row_box(&s[ListStyleMenuItem]);
    // Has to follow set_row_box, which has just set a column gap of 3. The menu icon brings its
    // own right margin of 6, and with the gap left in the two would add up to 9.
    tk_style_remove(&s[ListStyleMenuItem], TkStylePadColumn);
    tk_style_set_number(&s[ListStyleMenuItem], TkStyleFlexCrossPlace, TkFlexAlignCenter);

    tk_style_set_number(&s[ListStyleMenuIcon], TkStyleMarginRight, 6);
    tk_style_set_color(&s[ListStyleMenuIcon], TkStyleImageRecolor, tk_color_hex(0xAAAAAA));
    // The recolour shows only as far as this opacity lets it, so the colour above needs it; at
    // full cover the icon turns wholly grey.
    tk_style_set_number(&s[ListStyleMenuIcon], TkStyleImageRecolorOpacity, kTkOpacityCover);

    tk_style_set_number(&s[ListStyleMenuArrow], TkStylePadLeft, 1);
    tk_style_set_font(&s[ListStyleMenuArrow], toolkit_theme->font_small);

    set_row_box(&s[ListStyleSubmenuItem]);

    tk_style_set_number(&s[ListStyleSubmenuCursor], TkStyleWidth, 0);
    // With no width, the cursor would still cost the row its column gap of 3. The margin of -3
    // cancels that, 0 - 3 + 3 = 0, so the text starts at the row's padding as if there were no
    // cursor.
    tk_style_set_number(&s[ListStyleSubmenuCursor], TkStyleMarginRight, -3);

    tk_style_set_number(&s[ListStyleVarItemEditor], TkStylePadColumn, 4);
    // These are the paddings of set_row_box negated (3, 3, 2, 1), so the editor reaches out to the
    // edges of its row. The two sets of numbers have to change together.
    set_margin(&s[ListStyleVarItemEditor], -3, -3, -2, -1);

    TkStyle* dialog = &s[ListStyleDialog];
    tk_style_set_number(dialog, TkStyleLayout, TkLayoutFlex);
    tk_style_set_number(dialog, TkStyleFlexFlow, TkFlexFlowColumn);
    tk_style_set_number(dialog, TkStyleFlexMainPlace, TkFlexAlignStart);
    tk_style_set_number(dialog, TkStyleFlexCrossPlace, TkFlexAlignStart);
    tk_style_set_number(dialog, TkStyleFlexTrackPlace, TkFlexAlignStart);
    set_padding(dialog, 2, 2, 2, 2);
    tk_style_set_number(dialog, TkStylePadRow, 2);

    // Growing by 1 gives the main text the free space along its parent's flow, while the sub text
    // with 0 keeps its own size, up to 60 percent of the width.
    tk_style_set_number(&s[ListStyleDialogTextMain], TkStyleFlexGrow, 1);
    tk_style_set_number(&s[ListStyleDialogTextSub], TkStyleFlexGrow, 0);
    tk_style_set_number(&s[ListStyleDialogTextSub], TkStyleMaxWidth, tk_percent(60));
    tk_style_set_number(&s[ListStyleDialogOption], TkStyleWidth, tk_percent(100));
    // Width and margin here take back the 0 and -3 of ListStyleSubmenuCursor for a cursor that
    // carries both styles, which works only where this style has precedence.
    tk_style_set_number(&s[ListStyleDialogCursor], TkStyleWidth, kTkSizeContent);
    tk_style_set_number(&s[ListStyleDialogCursor], TkStyleMarginRight, 0);
    // The back panel's normal font has no "▶"; its small font has.
    tk_style_set_font(&s[ListStyleDialogCursor], toolkit_theme->font_small);
    tk_style_set_number(&s[ListStyleOpaqueText], TkStyleTextOpacity, kTkOpacityCover);
}

void build_front(ListStyles* list) {
    TkStyle* s = list->styles;
    // Explicit zeros override padding from a style of lower precedence, which unset properties
    // would not do.
    set_padding(&s[ListStyleMenuItem], 0, 0, 0, 0);
    tk_style_set_number(&s[ListStyleMenuIcon], TkStyleImageOpacity, kTkOpacityCover);
    tk_style_set_number(&s[ListStyleMenuIconAnimated], TkStyleOpacity, kTkOpacityCover);
    tk_style_set_number(&s[ListStyleMenuSublabel], TkStyleMaxWidth, 26);
    tk_style_set_number(&s[ListStyleMenuArrow], TkStylePadLeft, 1);
    tk_style_set_number(&s[ListStyleSubmenu], TkStylePadRow, 1);
    tk_style_set_number(&s[ListStyleSubmenuCursor], TkStylePadLeft, 2);
    tk_style_set_number(&s[ListStyleSubmenuCursor], TkStylePadRight, 1);
    tk_style_set_number(&s[ListStyleVarItemEditor], TkStylePadColumn, 2);

    TkStyle* dialog = &s[ListStyleDialog];
    tk_style_set_number(dialog, TkStyleLayout, TkLayoutFlex);
    // On this display the dialog runs sideways with its children pushed apart, where the back
    // panel stacks them. The text's 60 percent width below leaves 40 percent for the rest.
    tk_style_set_number(dialog, TkStyleFlexFlow, TkFlexFlowRow);
    tk_style_set_number(dialog, TkStyleFlexMainPlace, TkFlexAlignSpaceBetween);
    tk_style_set_number(dialog, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    tk_style_set_number(dialog, TkStyleFlexTrackPlace, TkFlexAlignCenter);

    tk_style_set_number(&s[ListStyleDialogText], TkStylePadTop, 0);
    tk_style_set_number(&s[ListStyleDialogText], TkStylePadBottom, 0);
    tk_style_set_number(&s[ListStyleDialogText], TkStyleWidth, tk_percent(60));
    tk_style_set_number(&s[ListStyleMarginRight], TkStyleMarginRight, 2);
}

void build(GuiTheme* theme, void* data) {
    auto* list = static_cast<ListStyles*>(data);
    // Kept so that list_theme_style can find the theme from the block alone.
    list->theme = theme;
    // list_create reads this flag as well, to decide on centre snapping.
    list->front = gui_theme_get_display_id(theme) == GuiDisplayIdFront;
    if(list->front) {
        build_front(list);
    } else {
        build_back(list, gui_theme_get_toolkit_theme(theme));
    }
}

}  // namespace

ListStyles* list_styles_of(GuiTheme* theme) {
    // The build function tells this block from the other modules' ones.
    return static_cast<ListStyles*>(
        gui_theme_module_data(theme, reinterpret_cast<const void*>(build), sizeof(ListStyles), build));
}

TkStyle* list_style(ListStyles* styles, ListStyle style) {
    // ListStyleMAX is the size of the array and not a style, so it fails here too.
    dexi_check(styles && style < ListStyleMAX);
    // Class rules hold on to this pointer, so the block must stay in place for as long as the
    // theme uses them.
    return &styles->styles[style];
}

TkStyle* list_theme_style(ListStyles* styles, GuiThemeStyle style) {
    dexi_check(styles);
    return gui_theme_get_style(styles->theme, style);
}
