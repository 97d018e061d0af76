// Labels and the objects around them, rendered on both pixel formats and compared pixel by pixel.
#include "screen_fixture.h"

#include <string>

#include "toolkit/label.h"
#include "toolkit/text.h"

namespace {

// Adds nothing to the fixture: gtest uses the class name as the suite name, which rows() puts into
// the names of saved frames.
class LabelRender : public ScreenFixture {};

TEST_F(LabelRender, TextOnBothFormatsIsTheSamePicture) {
    // An A is 4 columns of ink and 1 empty one, so the second starts at column 5. White on black
    // gives levels 0 and 255 in both formats, so one picture serves both.
    const std::vector<std::string> expected = {
        "..............",
        ".##...##......",
        "#..#.#..#.....",
        "#..#.#..#.....",
        "####.####.....",
        "#..#.#..#.....",
        "#..#.#..#.....",
        "..............",
    };
    for(TkColorFormat format : {TkColorFormatRgb888, TkColorFormatL8}) {
        SCOPED_TRACE(format);
        TkDisplay* display = make_display(14, 8, format);
        TkObject* label = tk_label_create(tk_display_get_screen(display));
        tk_object_set_style_font(label, &tk_font_tiny_5_8);
        tk_object_set_style_color(label, TkStyleTextColor, kTkColorWhite);
        tk_label_set_text(label, "AA");
        EXPECT_EQ(join_rows(rows(display)), join_rows(expected));
        tk_display_delete(display);
    }
}

}  // namespace

namespace {

class LabelModes : public ScreenFixture {
protected:
    // A 16 × 9 gray screen with one 11-pixel wide label in the 4x6 font.
    TkObject* make_label(TkDisplay* display, TkLabelLongMode mode, const char* text, TkCoord height) {
        TkObject* label = tk_label_create(tk_display_get_screen(display));
        tk_object_set_style_font(label, &tk_font_tiny_6);
        tk_object_set_style_color(label, TkStyleTextColor, kTkColorWhite);
        tk_object_set_width(label, 11);
        // A height of 0 means none is set, which leaves the label to size itself.
        if(height) tk_object_set_height(label, height);
        // The time of one scroll: the scrolling test moves the tick by 1000 ms for one way, or for
        // a full circular cycle.
        tk_object_set_style_number(label, TkStyleAnimationTime, 1000);
        tk_label_set_long_mode(label, mode);
        tk_label_set_text(label, text);
        return label;
    }
};

TEST_F(LabelModes, LongTextInEachMode) {
    struct Case {
        TkLabelLongMode mode;
        TkCoord height;
        std::vector<std::string> expected;
    };
    // Four 4-pixel characters fit in 16 pixels. Wrapping puts "WW" on a second line from row 6,
    // which the 9-row screen cuts after three rows. The dots take 3 * 4 = 12 pixels, so one W
    // stays: 4 + 12 = 16. Scrolling matches clipping because no time has passed yet.
    const Case cases[] = {
        {TkLabelLongWrap, 0,
         {"#.#.#.#.#.#.#.#.....", "#.#.#.#.#.#.#.#.....", "###.###.###.###.....", "###.###.###.###.....",
          "#.#.#.#.#.#.#.#.....", "....................", "#.#.#.#.............", "#.#.#.#.............",
          "###.###............."}},
        {TkLabelLongDots, 6,
         {"#.#.................", "#.#.................", "###.................", "###.................",
          "#.#..#...#...#......", "....................", "....................", "....................",
          "...................."}},
        {TkLabelLongClip, 6,
         {"#.#.#.#.#.#.#.#.....", "#.#.#.#.#.#.#.#.....", "###.###.###.###.....", "###.###.###.###.....",
          "#.#.#.#.#.#.#.#.....", "....................", "....................", "....................",
          "...................."}},
        {TkLabelLongScroll, 0,
         {"#.#.#.#.#.#.#.#.....", "#.#.#.#.#.#.#.#.....", "###.###.###.###.....", "###.###.###.###.....",
          "#.#.#.#.#.#.#.#.....", "....................", "....................", "....................",
          "...................."}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        TkDisplay* display = make_display(20, 9, TkColorFormatL8);
        TkObject* label = make_label(display, c.mode, "WWWW WW", c.height);
        tk_object_set_width(label, 16);
        EXPECT_EQ(join_rows(rows(display)), join_rows(c.expected));
        tk_display_delete(display);
    }
}

TEST_F(LabelModes, ScrollingMovesTheTextBackAndForthAndCircularRepeatsIt) {
    TkDisplay* display = make_display(16, 6, TkColorFormatL8);
    TkObject* label = make_label(display, TkLabelLongScroll, "123456", 0);
    // Returns the label's 11 columns of one row, not a single column. It goes through rows(), so
    // each call refreshes and sees the current scroll offset.
    auto first_column = [&](int row) { return rows(display)[row].substr(0, 11); };
    std::string start = first_column(1);
    // Raising the tick moves the clock and tk_handler() then applies the animation, so the two go
    // together in this order.
    tk_tick_increase(1000);
    tk_handler();
    std::string end = first_column(1);
    EXPECT_NE(start, end);  // 24 pixels of text in 11: moved by 13 to show the end
    tk_tick_increase(1000);
    tk_handler();
    EXPECT_EQ(first_column(1), start);  // and back
    EXPECT_EQ(tk_label_get_text_width(label), 24);

    tk_label_set_long_mode(label, TkLabelLongScrollCircular);
    // Called for its refresh, which draws a frame in the new mode before the clock moves on; the
    // returned rows are not used.
    rows(display);
    // A cycle is the text plus three spaces: half way, the text's start shows again at the right.
    tk_tick_increase(500);
    tk_handler();
    std::string half = rows(display)[1];
    EXPECT_NE(half.substr(0, 11), start);
    tk_tick_increase(500);
    tk_handler();
    EXPECT_EQ(first_column(1), start);
}

TEST_F(LabelModes, RecolourRunsUtf8AndMissingGlyphs) {
    TkDisplay* display = make_display(24, 8, TkColorFormatRgb888);
    TkObject* label = tk_label_create(tk_display_get_screen(display));
    tk_object_set_style_font(label, &tk_font_tiny_5_8);
    tk_object_set_style_color(label, TkStyleTextColor, tk_color_hex(0x0000FF));
    tk_label_set_recolor(label, true);
    tk_label_set_text(label, "I#FF0000 I#I");
    // pixel() reads the buffer as it stands, unlike rows(), so the frame has to be refreshed
    // first.
    tk_display_refresh(display);
    EXPECT_EQ(tk_object_get_width(label), 15);  // the markup takes no room
    auto column_color = [&](TkCoord x) {
        for(TkCoord y = 0; y < 8; y++) {
            TkColor color = pixel(display, x, y);
            if(color.red || color.blue) return color;
        }
        return kTkColorBlack;
    };
    EXPECT_EQ(column_color(2).blue, 0xFF);
    EXPECT_EQ(column_color(7).red, 0xFF);
    EXPECT_EQ(column_color(12).blue, 0xFF);

    // A doubled "#" is the character itself, in a run or outside one: the device name "#1#"
    // as a caption shows "#1#", not a run.
    struct {
        const char* text;
        const char* shown;
    } const escapes[] = {{"##1##", "#1#"}, {"#FF0000 a##b#", "a#b"}, {"##FF0000 x", "#FF0000 x"}};
    // Walks the text without a label until tk_text_next returns 0. In "#FF0000 a##b#" the first
    // '#' opens a run, the pair gives one '#', and the last closes the run without being shown.
    // The cast to char is enough because the expected texts are ASCII.
    for(const auto& escape : escapes) {
        TkTextCursor cursor{escape.text, 0, true, false, {}};
        std::string shown;
        while(uint32_t code = tk_text_next(&cursor)) shown += char(code);
        EXPECT_EQ(shown, escape.shown) << escape.text;
    }

    // "∞" is in the font; a code point no font has draws a box of the replacement's width;
    // malformed UTF-8 never stalls.
    tk_label_set_recolor(label, false);
    tk_label_set_text(label, "\xE2\x88\x9E");
    EXPECT_EQ(tk_object_get_width(label), 5);
    tk_label_set_text(label, "\xE4\xB8\xAD");
    EXPECT_EQ(tk_object_get_width(label), 4);
    // These are the first two bytes of a three-byte sequence. The width of 8 is two 4-pixel boxes,
    // one for each byte.
    tk_label_set_text(label, "\xE2\x88");
    EXPECT_EQ(tk_object_get_width(label), 8);
    tk_display_refresh(display);
}

}  // namespace
