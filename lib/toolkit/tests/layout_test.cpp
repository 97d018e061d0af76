// Layout: sizes (pixels, percent, content, maximum), alignment inside the parent, outside it and to
// another object, translation, flex flows and placements with gaps, margins and grow.
#include "screen_fixture.h"

#include "toolkit/label.h"

namespace {

class Layout : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        display_ = make_display(40, 20, TkColorFormatL8);
        screen_ = tk_display_get_screen(display_);
    }
    // A plain object of a given size with nothing in it, so each position in the tests comes from
    // the layout rules alone.
    TkObject* box(TkObject* parent, TkCoord width, TkCoord height) {
        TkObject* object = tk_object_create_plain(parent);
        tk_object_set_size(object, width, height);
        return object;
    }
    // Gives "x,y widthxheight" in display coordinates, not relative to the parent. Asking for the
    // coordinates runs any layout still pending, so the tests can change a style and check at once
    // without drawing.
    static std::string where(TkObject* object) {
        TkArea area = tk_object_get_coords(object);
        return std::to_string(area.x1) + "," + std::to_string(area.y1) + " " +
               std::to_string(tk_area_width(area)) + "x" + std::to_string(tk_area_height(area));
    }
    TkDisplay* display_ = nullptr;
    TkObject* screen_ = nullptr;
};

TEST_F(Layout, AlignmentInsideOutsideAndToAnotherObject) {
    struct Case {
        TkAlign align;
        TkCoord x, y;
        const char* expected;  // of a 6 × 4 box in a 20 × 10 parent at (10, 5) with padding 1
    };
    // Inside alignments use the area within the padding, 18 × 8 pixels from (11, 6): centred gives
    // x = 11 + (18 - 6) / 2 = 17 and y = 6 + (8 - 4) / 2 = 8. Outside alignments ignore the
    // padding and use the parent's own edges: below it is y = 5 + 10 = 15, left of it is x = 10 -
    // 6 = 4. The offsets are added last, so -1 at the top right moves 23 to 22.
    const Case cases[] = {
        {TkAlignDefault, 2, 1, "13,7 6x4"},
        {TkAlignTopMid, 0, 0, "17,6 6x4"},
        {TkAlignTopRight, -1, 0, "22,6 6x4"},
        {TkAlignBottomLeft, 0, 0, "11,10 6x4"},
        {TkAlignBottomMid, 0, 0, "17,10 6x4"},
        {TkAlignBottomRight, 0, 0, "23,10 6x4"},
        {TkAlignLeftMid, 0, 0, "11,8 6x4"},
        {TkAlignRightMid, 0, 0, "23,8 6x4"},
        {TkAlignCenter, 0, 0, "17,8 6x4"},
        {TkAlignOutTopMid, 0, 0, "17,1 6x4"},
        {TkAlignOutBottomLeft, 0, 0, "10,15 6x4"},
        {TkAlignOutLeftMid, 0, 0, "4,8 6x4"},
        {TkAlignOutRightMid, 0, 0, "30,8 6x4"},
    };
    TkObject* parent = box(screen_, 20, 10);
    tk_object_set_pos(parent, 10, 5);
    for(auto side : {TkStylePadLeft, TkStylePadRight, TkStylePadTop, TkStylePadBottom}) {
        tk_object_set_style_number(parent, side, 1);
    }
    TkObject* child = box(parent, 6, 4);
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.align));
        // The same child is aligned again each time, so a new alignment must replace the old one
        // together with its offsets.
        tk_object_align(child, c.align, c.x, c.y);
        EXPECT_EQ(where(child), c.expected);
    }
    // Aligned to a sibling instead of the parent, and moved by translation afterwards.
    TkObject* anchor = box(screen_, 4, 4);
    tk_object_set_pos(anchor, 2, 2);
    TkObject* label = box(screen_, 3, 2);
    // The anchor ends before x = 6, and the offset of 1 gives 7. Vertically the middles match: 2 +
    // (4 - 2) / 2 = 3.
    tk_object_align_to(label, anchor, TkAlignOutRightMid, 1, 0);
    EXPECT_EQ(where(label), "7,3 3x2");
    // Translation is added after alignment and does not replace it: y goes from 3 to 5.
    tk_object_set_style_number(label, TkStyleTranslateY, 2);
    EXPECT_EQ(where(label), "7,5 3x2");
    tk_object_set_pos(anchor, 10, 0);  // follows its anchor
    // The alignment is worked out again with both shifts kept: x = 10 + 4 + 1 = 15, y = 0 + 1 + 2
    // = 3.
    EXPECT_EQ(where(label), "15,3 3x2");
}

TEST_F(Layout, SizesInPercentContentAndMaximum) {
    TkObject* parent = box(screen_, 30, 10);
    // Percentages are of the parent: half of 30 is 15, all of 10 is 10.
    TkObject* half = box(parent, tk_percent(50), tk_percent(100));
    EXPECT_EQ(where(half), "0,0 15x10");
    TkObject* wrapper = box(screen_, kTkSizeContent, kTkSizeContent);
    tk_object_set_style_number(wrapper, TkStylePadLeft, 2);
    tk_object_set_style_number(wrapper, TkStylePadTop, 1);
    TkObject* inside = box(wrapper, 5, 3);
    tk_object_set_pos(inside, 1, 1);
    // Width is 2 of padding, 1 of the child's position and 5 of its width, 8 in all; height is 1 +
    // 1 + 3 = 5. Right and bottom padding were not set and add nothing.
    EXPECT_EQ(where(wrapper), "0,0 8x5");  // child's far edge plus padding
    TkObject* text = tk_label_create(screen_);
    tk_object_set_style_font(text, &tk_font_tiny_5_8);
    tk_label_set_text(text, "abcdef");
    EXPECT_EQ(where(text), "0,0 30x8");
    // The maximum wins over the 30 pixels the text asks for, while the height stays that of one
    // line.
    tk_object_set_style_number(text, TkStyleMaxWidth, 12);
    EXPECT_EQ(where(text), "0,0 12x8");
}

TEST_F(Layout, FlexPlacesChildren) {
    struct Case {
        const char* name;
        TkFlexFlow flow;
        TkFlexAlign main;
        TkFlexAlign cross;
        TkCoord gap;
        std::vector<std::string> expected;  // three boxes of 4 × 2 in a 30 × 12 parent
    };
    // Three boxes leave 30 - 12 = 18 pixels free in a row, less the gaps. At the end with gap 1
    // the first box starts at 18 - 2 = 16. Evenly means four equal spaces of 18 / 4, rounded down
    // to 4. Around gives each box 6, half on either side, so the first starts at 3. Between puts 9
    // in each of the two inner spaces. Reversed, the last child comes first, at the top.
    const Case cases[] = {
        {"row start", TkFlexFlowRow, TkFlexAlignStart, TkFlexAlignStart, 2, {"0,0 4x2", "6,0 4x2", "12,0 4x2"}},
        {"row end, cross centred", TkFlexFlowRow, TkFlexAlignEnd, TkFlexAlignCenter, 1, {"16,5 4x2", "21,5 4x2", "26,5 4x2"}},
        {"row centred", TkFlexFlowRow, TkFlexAlignCenter, TkFlexAlignEnd, 0, {"9,10 4x2", "13,10 4x2", "17,10 4x2"}},
        {"row space evenly", TkFlexFlowRow, TkFlexAlignSpaceEvenly, TkFlexAlignStart, 0, {"4,0 4x2", "12,0 4x2", "20,0 4x2"}},
        {"row space around", TkFlexFlowRow, TkFlexAlignSpaceAround, TkFlexAlignStart, 0, {"3,0 4x2", "13,0 4x2", "23,0 4x2"}},
        {"row space between", TkFlexFlowRow, TkFlexAlignSpaceBetween, TkFlexAlignStart, 0, {"0,0 4x2", "13,0 4x2", "26,0 4x2"}},
        {"column", TkFlexFlowColumn, TkFlexAlignStart, TkFlexAlignCenter, 1, {"13,0 4x2", "13,3 4x2", "13,6 4x2"}},
        {"column reversed", TkFlexFlowColumnReverse, TkFlexAlignStart, TkFlexAlignStart, 0, {"0,4 4x2", "0,2 4x2", "0,0 4x2"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TkObject* parent = box(screen_, 30, 12);
        tk_object_set_style_number(parent, TkStyleLayout, TkLayoutFlex);
        tk_object_set_style_number(parent, TkStyleFlexFlow, c.flow);
        tk_object_set_style_number(parent, TkStyleFlexMainPlace, c.main);
        tk_object_set_style_number(parent, TkStyleFlexCrossPlace, c.cross);
        // The gap along the flow has its own style for each direction: a row is spaced by the
        // column gap, the column flows by the row gap.
        tk_object_set_style_number(parent, c.flow == TkFlexFlowRow ? TkStylePadColumn : TkStylePadRow, c.gap);
        std::vector<std::string> got;
        TkObject* children[3];
        // All children are made before any is measured, because under centred, end or spaced
        // placement a further child moves the earlier ones.
        for(auto& child : children) child = box(parent, 4, 2);
        for(auto* child : children) got.push_back(where(child));
        EXPECT_EQ(got, c.expected);
        tk_object_delete(parent);
    }
}

TEST_F(Layout, FlexGrowMarginsHiddenAndIgnoredChildren) {
    TkObject* row = box(screen_, 30, 6);
    tk_object_set_style_number(row, TkStyleLayout, TkLayoutFlex);
    TkObject* fixed = box(row, 6, 6);
    TkObject* grows = box(row, 2, 6);
    // A growing child's own width of 2 no longer counts; it takes what the others leave.
    tk_object_set_style_number(grows, TkStyleFlexGrow, 1);
    TkObject* margined = box(row, 4, 6);
    // A negative margin pulls the child over its neighbour and gives room back to the row: this
    // one uses -2 + 4 + 3 = 5 pixels.
    tk_object_set_style_number(margined, TkStyleMarginLeft, -2);
    tk_object_set_style_number(margined, TkStyleMarginRight, 3);
    TkObject* ignored = box(row, 5, 5);
    // Out of the flow: it takes no room and keeps the position set on it.
    tk_object_add_flag(ignored, TkFlagIgnoreLayout);
    tk_object_set_pos(ignored, 1, 1);
    TkObject* hidden = box(row, 5, 5);
    tk_object_add_flag(hidden, TkFlagHidden);
    EXPECT_EQ(where(fixed), "0,0 6x6");
    EXPECT_EQ(where(grows), "6,0 19x6");  // 30 - 6 - (4 - 2 + 3)
    // The growing child ends at 6 + 19 = 25 and the margin of -2 brings this one to 23,
    // overlapping it by two pixels.
    EXPECT_EQ(where(margined), "23,0 4x6");
    EXPECT_EQ(where(ignored), "1,1 5x5");
    tk_object_clear_flag(hidden, TkFlagHidden);  // takes its room from the growing child
    // The child that is shown again is 5 wide, so 19 becomes 14.
    EXPECT_EQ(where(grows), "6,0 14x6");
}

TEST_F(Layout, SizeChangedFiresAfterLayoutAndMovesAreRedrawn) {
    TkObject* text = tk_label_create(screen_);
    tk_object_set_style_font(text, &tk_font_tiny_5_8);
    tk_object_set_style_color(text, TkStyleTextColor, kTkColorWhite);
    tk_label_set_text(text, "1");
    int changes = 0;
    // The callback is a plain function pointer and cannot capture, so the counter travels as user
    // data and must outlive the label.
    tk_object_add_event_callback(text, [](TkEvent* event) { ++*static_cast<int*>(event->user_data); },
                                 TkEventSizeChanged, &changes);
    // The first drawing lays the label out, which is the first size change. It also puts the "1"
    // on the screen that the move below has to erase.
    rows(display_);
    EXPECT_EQ(changes, 1);
    tk_label_set_text(text, "22");
    EXPECT_EQ(changes, 1);  // lazily: nothing until layout runs
    // Asking for the width runs the pending layout, and the event fires within this call. Two
    // characters of 5 pixels make 10.
    EXPECT_EQ(tk_object_get_width(text), 10);
    EXPECT_EQ(changes, 2);
    tk_object_set_pos(text, 20, 10);
    auto frame = rows(display_);
    for(TkCoord y = 0; y < 8; y++) EXPECT_EQ(frame[y].substr(0, 10), "..........");  // old place erased
    // Row 12 is the third row of the text at its new place, where the digits have pixels.
    EXPECT_NE(frame[12].substr(20, 10), "..........");
}

}  // namespace
