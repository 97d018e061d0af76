// The firmware's fonts by GuiFont, in the enumeration's order.
#include "dexi/core/check.h"
#include "gui/gui.h"

namespace {

// Looks fonts up by using the GuiFont value as an array index. gui_font_to_lvgl checks the range
// only, so a new font needs its enumerator and its entry at the same position.
const TkFont* const kFonts[GuiFontMAX] = {
    &tk_font_ark_numerals_condensed_10,
    &tk_font_ark_numerals_regular_10,
    &tk_font_ark_numerals_small_10,
    &tk_font_ark_regular_10,
    &tk_font_ark_regular_20,
    &tk_font_bf_4x5,
    &tk_font_bf_5x7_condensed_numerals,
    &tk_font_bf_5x7,
    &tk_font_bf_7x10,
    &tk_font_cubic_12,
    &tk_font_somybmp_7,
    &tk_font_tiny_6,
    &tk_font_tiny_5_8,
};

}  // namespace

const TkFont* gui_font_to_lvgl(GuiFont font) {
    dexi_check(font < GuiFontMAX);
    return kFonts[font];
}
