// The shipped fonts as the displays show them at 1x: letters that must not read as others, the
// countdown's colon on the digits' middle, and the symbols and Latin-1 letters the screens use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/font.h"

namespace {

// A glyph as rows of '#' and '.' in the font's full cell (line height rows, advance columns).
std::vector<std::string> cell_of(const TkFont* font, uint32_t code) {
    const TkFont* owner = nullptr;
    const TkGlyph* glyph = tk_font_find_glyph(font, code, &owner);
    if (glyph == nullptr || owner != font) return {};
    std::vector<std::string> rows(font->line_height, std::string(glyph->advance, '.'));
    for (int y = 0; y < glyph->height; ++y) {
        for (int x = 0; x < glyph->width; ++x) {
            const uint32_t bit = y * glyph->width + x;
            if (!(font->bitmap[glyph->bitmap_index + bit / 8] >> (7 - bit % 8) & 1)) continue;
            const int row = font->line_height - font->base_line - glyph->offset_y - glyph->height + y;
            const int column = glyph->offset_x + x;
            if (row >= 0 && row < int(rows.size()) && column >= 0 && column < int(rows[row].size())) rows[row][column] = '#';
        }
    }
    return rows;
}

struct NamedFont {
    const char* name;
    const TkFont* font;
};

const NamedFont kTextFonts[] = {
    {"ark_regular_10", &tk_font_ark_regular_10}, {"ark_regular_12", &tk_font_ark_regular_12},
    {"ark_regular_20", &tk_font_ark_regular_20}, {"bf_4x5", &tk_font_bf_4x5},
    {"bf_5x7", &tk_font_bf_5x7},                 {"bf_7x10", &tk_font_bf_7x10},
    {"cubic_12", &tk_font_cubic_12},             {"somybmp_7", &tk_font_somybmp_7},
    {"tiny_6", &tk_font_tiny_6},                 {"tiny_5_8", &tk_font_tiny_5_8},
};

std::string picture(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& row : rows) all += "\n" + row;
    return all;
}

// What makes a letter read as itself at 1x, where the source faces fall short: W and M have no row
// inked across their whole width (H's crossbar, and what made "Well" read "Hell") and a middle
// stroke, a W's from below, an M's from above; a zero is narrower than the O or marked inside.
struct Ink {
    std::vector<std::string> rows;  // the inked rows only, cut to the inked columns
};

Ink ink_of(const std::vector<std::string>& cell) {
    Ink ink;
    size_t left = std::string::npos, right = 0;
    for (const std::string& row : cell) {
        const size_t first = row.find('#');
        if (first == std::string::npos) continue;
        left = std::min(left, first);
        right = std::max(right, row.rfind('#'));
    }
    for (const std::string& row : cell) {
        if (row.find('#') != std::string::npos) ink.rows.push_back(row.substr(left, right - left + 1));
    }
    return ink;
}

bool has_full_row(const Ink& ink) {
    for (const std::string& row : ink.rows) {
        if (row.find('.') == std::string::npos) return true;
    }
    return false;
}

// Whether the middle column is inked somewhere in the upper (or lower) half, outer rows left out.
bool middle_inked(const Ink& ink, bool upper) {
    const size_t middle = ink.rows[0].size() / 2;
    const size_t half = ink.rows.size() / 2;
    for (size_t y = upper ? 1 : half; y < (upper ? half + 1 : ink.rows.size() - 1); ++y) {
        if (ink.rows[y][middle] == '#') return true;
    }
    return false;
}

// Ink inside the counter: a pixel of the middle row between its outer strokes.
bool marked_inside(const Ink& ink) {
    const std::string& row = ink.rows[ink.rows.size() / 2];
    return row.size() > 2 && row.substr(1, row.size() - 2).find('#') != std::string::npos;
}

TEST(Fonts, LettersReadAsThemselves) {
    for (const NamedFont& entry : kTextFonts) {
        SCOPED_TRACE(entry.name);
        const bool three_columns = entry.font == &tk_font_bf_4x5 || entry.font == &tk_font_tiny_6;
        const Ink w = ink_of(cell_of(entry.font, 'W'));
        const Ink m = ink_of(cell_of(entry.font, 'M'));
        const Ink zero = ink_of(cell_of(entry.font, '0'));
        const Ink o = ink_of(cell_of(entry.font, 'O'));
        ASSERT_FALSE(w.rows.empty() || m.rows.empty() || zero.rows.empty() || o.rows.empty());
        if (!three_columns) {  // 3-pixel letters cannot hold a middle stroke
            EXPECT_TRUE(!has_full_row(w) && middle_inked(w, false)) << picture(w.rows);
            EXPECT_TRUE(!has_full_row(m) && middle_inked(m, true)) << picture(m.rows);
        }
        EXPECT_TRUE(zero.rows[0].size() < o.rows[0].size() || marked_inside(zero))
            << picture(zero.rows) << "\n" << picture(o.rows);
    }
}

// The fonts that show a given symbol on some screen have it themselves (no replacement box, no
// fallback to another face): the theme picker's triangles, the arrows, the ellipsis, infinity, and
// the Latin-1 letters owners type into names.
TEST(Fonts, TheSymbolsAndLettersTheScreensShowArePresent) {
    const uint32_t symbols[] = {0x25C3, 0x25B9, 0x25B6, 0x25C0, 0x2190, 0x2191, 0x2192, 0x2193,
                                0x2026, 0x2022, 0x221E, 0xC4, 0xD6, 0xDC, 0xE4, 0xE9, 0xF6, 0xFC, 0xDF};
    for (const NamedFont& entry : kTextFonts) {
        for (uint32_t code : symbols) {
            const TkFont* owner = nullptr;
            EXPECT_TRUE(tk_font_find_glyph(entry.font, code, &owner) != nullptr && owner == entry.font)
                << entry.name << " lacks U+" << std::hex << code;
        }
    }
}

// The countdown's colon: its ink sits on the middle row of the digits' ink, to the row.
TEST(Fonts, TheCountdownColonIsCentredOnTheDigits) {
    const NamedFont numerals[] = {{"ark_numerals_regular_10", &tk_font_ark_numerals_regular_10},
                                  {"ark_numerals_condensed_10", &tk_font_ark_numerals_condensed_10},
                                  {"ark_numerals_small_10", &tk_font_ark_numerals_small_10},
                                  {"bf_5x7_condensed_numerals", &tk_font_bf_5x7_condensed_numerals}};
    auto inked_rows = [](const std::vector<std::string>& rows, int* top, int* bottom) {
        *top = -1;
        for (int y = 0; y < int(rows.size()); ++y) {
            if (rows[y].find('#') == std::string::npos) continue;
            if (*top < 0) *top = y;
            *bottom = y;
        }
    };
    for (const NamedFont& entry : numerals) {
        SCOPED_TRACE(entry.name);
        int digit_top = 0, digit_bottom = 0, colon_top = 0, colon_bottom = 0;
        inked_rows(cell_of(entry.font, '0'), &digit_top, &digit_bottom);
        inked_rows(cell_of(entry.font, ':'), &colon_top, &colon_bottom);
        ASSERT_GE(digit_top, 0);
        ASSERT_GE(colon_top, 0);
        EXPECT_LE(std::abs((digit_top + digit_bottom) - (colon_top + colon_bottom)), 1)
            << picture(cell_of(entry.font, '0')) << "\n" << picture(cell_of(entry.font, ':'));
    }
}

}  // namespace
