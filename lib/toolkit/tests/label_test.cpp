// Labels and the objects around them, rendered on both pixel formats and compared pixel by pixel.
#include "screen_fixture.h"

#include "toolkit/label.h"

namespace {

class LabelRender : public ScreenFixture {};

TEST_F(LabelRender, TextOnBothFormatsIsTheSamePicture) {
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
