// Style properties and their cascade, rendered into small screens and checked pixel by pixel.
#include "screen_fixture.h"

#include <functional>

#include "toolkit/label.h"

namespace {

// Each test builds a display in memory through the fixture, styles objects on its screen and
// compares the outcome with fixed expectations. Box styles and corner clipping are compared as
// text pictures from rows(), which refreshes the display itself, while blend modes are read as
// single pixels after an explicit refresh. The cascade test compares no pixels and asks the
// objects for their resolved style values. Every test deletes the displays it made, and the
// fixture keeps their pixel buffers alive until after that.
class StyleRender : public ScreenFixture {};

// A 8 × 6 gray screen with one box; each case styles the box and shows the expected picture.
TEST_F(StyleRender, BoxProperties) {
    struct Case {
        const char* name;
        std::function<void(TkObject*)> style;
        std::vector<std::string> expected;
    };
    // The shared starting point of most cases. It has to run first in a case, because a later call
    // for the same property replaces what it set.
    auto white = [](TkObject* box) {
        tk_object_set_style_color(box, TkStyleBackgroundColor, kTkColorWhite);
        tk_object_set_style_number(box, TkStyleBackgroundOpacity, kTkOpacityCover);
    };
    // rows() picks a digit by '1' + level * 9 / 256. White at opacity 128 over black gives level
    // 128, and 128 * 9 / 256 is 4, so the half-covered boxes read as 5.
    const Case cases[] = {
        {"plain white", white,
         {"........", ".######.", ".######.", ".######.", ".######.", "........"}},
        {"half opacity", [&](TkObject* box) { white(box); tk_object_set_style_number(box, TkStyleBackgroundOpacity, 128); },
         {"........", ".555555.", ".555555.", ".555555.", ".555555.", "........"}},
        {"object opacity scales", [&](TkObject* box) { white(box); tk_object_set_style_number(box, TkStyleOpacity, 128); },
         {"........", ".555555.", ".555555.", ".555555.", ".555555.", "........"}},
        {"radius 2 clips corners", [&](TkObject* box) { white(box); tk_object_set_style_number(box, TkStyleRadius, 2); },
         {"........", "..####..", ".######.", ".######.", "..####..", "........"}},
        {"border 1 without background", [](TkObject* box) {
             // No background opacity is set here, so only the one-pixel outline is painted and the
             // inside stays black.
             tk_object_set_style_color(box, TkStyleBorderColor, kTkColorWhite);
             tk_object_set_style_number(box, TkStyleBorderWidth, 1);
         },
         {"........", ".######.", ".#....#.", ".#....#.", ".######.", "........"}},
        {"horizontal gradient black to white", [&](TkObject* box) {
             white(box);
             // Replaces the white start colour but keeps the full opacity. Six columns step by 255
             // / 5 = 51, giving levels 0, 51, 102, 153, 204 and 255, which print as ".2468#"; the
             // leading dot of the gradient is its black first column.
             tk_object_set_style_color(box, TkStyleBackgroundColor, kTkColorBlack);
             tk_object_set_style_color(box, TkStyleBackgroundGradientColor, kTkColorWhite);
             tk_object_set_style_number(box, TkStyleBackgroundGradientDirection, TkGradientHorizontal);
         },
         {"........", "..2468#.", "..2468#.", "..2468#.", "..2468#.", "........"}},
        {"vertical gradient with opacity 0 to 255", [&](TkObject* box) {
             white(box);
             // Both ends are white, so opacity alone makes the picture. It runs from 0 to the full
             // cover set by white(): four rows get 0, 85, 170 and 255, printed as '.', '3', '6'
             // and '#'.
             tk_object_set_style_color(box, TkStyleBackgroundGradientColor, kTkColorWhite);
             tk_object_set_style_number(box, TkStyleBackgroundGradientDirection, TkGradientVertical);
             tk_object_set_style_number(box, TkStyleBackgroundGradientStartOpacity, 0);
         },
         {"........", "........", ".333333.", ".666666.", ".######.", "........"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new display per case keeps the styles of one case from reaching the next.
        TkDisplay* display = make_display(8, 6, TkColorFormatL8);
        TkObject* box = tk_object_create_plain(tk_display_get_screen(display));
        tk_object_set_pos(box, 1, 1);
        tk_object_set_size(box, 6, 4);
        c.style(box);
        // Joined into one string, a mismatch prints as two whole pictures instead of a list of
        // rows.
        EXPECT_EQ(join_rows(rows(display)), join_rows(c.expected));
        tk_display_delete(display);
    }
}

// Blend modes over a mid-gray screen: a box of gray 0x60 drawn with each mode.
TEST_F(StyleRender, BlendModes) {
    struct Case {
        TkBlendMode mode;
        uint8_t expected;
    };
    // With the box at 0x60 and the screen at 0x80, the sum is 0xE0, the product 96 * 128 / 255 is
    // 48 or 0x30, and screen minus box is 0x20. The difference is also 0x20 because the screen is
    // the brighter of the two.
    const Case cases[] = {
        {TkBlendNormal, 0x60},     {TkBlendAdditive, 0xE0},   {TkBlendSubtractive, 0x20},
        {TkBlendMultiply, 0x30},   {TkBlendDifference, 0x20},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        TkDisplay* display = make_display(4, 4, TkColorFormatRgb888);
        TkObject* screen = tk_display_get_screen(display);
        tk_object_set_style_color(screen, TkStyleBackgroundColor, tk_color_hex(0x808080));
        tk_object_set_style_number(screen, TkStyleBackgroundOpacity, kTkOpacityCover);
        TkObject* box = tk_object_create_plain(screen);
        tk_object_set_size(box, 2, 2);
        tk_object_set_style_color(box, TkStyleBackgroundColor, tk_color_hex(0x606060));
        tk_object_set_style_number(box, TkStyleBackgroundOpacity, kTkOpacityCover);
        tk_object_set_style_number(box, TkStyleBlendMode, c.mode);
        // pixel() only reads the buffer, so the frame has to be drawn first.
        tk_display_refresh(display);
        TkColor inside = pixel(display, 0, 0);
        EXPECT_EQ(inside.red, c.expected);
        EXPECT_EQ(inside.green, c.expected);
        // A pixel outside the 2 × 2 box must keep the screen's gray, whatever the mode.
        EXPECT_EQ(pixel(display, 3, 3).red, 0x80);
        tk_display_delete(display);
    }
}

TEST_F(StyleRender, CascadeLocalThenNewestStyleThenBestStateThenInheritance) {
    TkDisplay* display = make_display(8, 8, TkColorFormatRgb888);
    TkObject* parent = tk_object_create_plain(tk_display_get_screen(display));
    TkObject* child = tk_label_create(parent);
    TkStyle older{};
    TkStyle newer{};
    TkStyle focused{};
    tk_style_set_color(&older, TkStyleBackgroundColor, tk_color_hex(0x111111));
    tk_style_set_color(&newer, TkStyleBackgroundColor, tk_color_hex(0x222222));
    tk_style_set_color(&focused, TkStyleBackgroundColor, tk_color_hex(0x333333));
    tk_object_add_style(child, &older, kTkPartMain);
    // Added between the other two on purpose for the checks below: as it is not the newest style,
    // its later win can only come from the state match.
    tk_object_add_style(child, &focused, kTkPartMain | kTkStateFocused);
    tk_object_add_style(child, &newer, kTkPartMain);
    // Resolves the style anew on each call, so it sees every change of state. One channel is
    // enough because the test colours are grays.
    auto background = [&] { return tk_object_get_style_color(child, TkStyleBackgroundColor).red; };
    EXPECT_EQ(background(), 0x22);  // newest added style wins in the default state
    tk_object_add_state(child, kTkStateFocused);
    EXPECT_EQ(background(), 0x33);  // a state match beats the default state
    tk_object_set_style_color(child, TkStyleBackgroundColor, tk_color_hex(0x444444));
    EXPECT_EQ(background(), 0x33);  // a local default value loses to a focused style
    tk_object_clear_state(child, kTkStateFocused);
    EXPECT_EQ(background(), 0x44);  // and wins over added styles otherwise

    // Text properties come from the parent when unset; others do not.
    tk_object_set_style_color(parent, TkStyleTextColor, tk_color_hex(0x00FF00));
    tk_object_set_style_number(parent, TkStyleRadius, 5);
    EXPECT_EQ(tk_object_get_style_color(child, TkStyleTextColor).green, 0xFF);
    EXPECT_EQ(tk_object_get_style_number(child, TkStyleRadius), 0);
    // The scroll bar part has its own values.
    tk_object_set_style_number(child, TkStyleWidth, 3, kTkPartScrollbar);
    EXPECT_EQ(tk_object_get_style_number(child, TkStyleWidth, kTkPartScrollbar), 3);
    // The 3 set for the scroll bar must not show up in the main part, which is still sized by its
    // content.
    EXPECT_EQ(tk_object_get_style_number(child, TkStyleWidth), kTkSizeContent);
    tk_display_delete(display);
    // The styles are reset only after the display is gone, so they stay intact for as long as the
    // label may refer to them.
    for(TkStyle* style : {&older, &newer, &focused}) tk_style_reset(style);
}

TEST_F(StyleRender, CornerClippingCutsChildren) {
    TkDisplay* display = make_display(6, 6, TkColorFormatL8);
    TkObject* card = tk_object_create_plain(tk_display_get_screen(display));
    tk_object_set_size(card, 6, 6);
    // The card paints no background of its own, so the missing corner pixels can only come from
    // its radius cutting the square child that covers it completely.
    tk_object_set_style_number(card, TkStyleRadius, 2);
    tk_object_set_style_number(card, TkStyleClipCorner, 1);
    TkObject* fill = tk_object_create_plain(card);
    tk_object_set_size(fill, 6, 6);
    tk_object_set_style_color(fill, TkStyleBackgroundColor, kTkColorWhite);
    tk_object_set_style_number(fill, TkStyleBackgroundOpacity, kTkOpacityCover);
    EXPECT_EQ(join_rows(rows(display)),
              join_rows({".####.", "######", "######", "######", "######", ".####."}));
    tk_display_delete(display);
}

}  // namespace
