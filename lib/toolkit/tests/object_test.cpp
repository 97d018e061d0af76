// The object tree: classes and their tables, deletion order, deletes from inside events, focus
// groups and scrolling.
#include "screen_fixture.h"

#include <string>

#include "toolkit/group.h"
#include "toolkit/label.h"
#include "toolkit/qrcode.h"
#include "toolkit/snapshot.h"

namespace {

// Shared by the class functions and callbacks below, which have no captures. Each appends its
// mark, so the string records the order of calls; tests clear it to look at one phase alone.
std::string journal;

// The TkObject has to stay the first member: the toolkit hands out TkObject pointers, and the
// casts to Item work only if both start at the same address.
struct Item {
    TkObject object;
    int number;
};

// Its instance_size covers the whole Item, so there is room for number behind the object. The
// constructor writes the number it finds, which shows whether a derived constructor has run before
// it.
const TkClass kBase = {
    .name = "base",
    .base = &tk_object_class,
    .constructor = [](const TkClass*, TkObject* object) { journal += "+base" + std::to_string(reinterpret_cast<Item*>(object)->number); },
    .destructor = [](const TkClass*, TkObject*) { journal += "-base"; },
    .event = nullptr,
    .width_default = 4,
    .height_default = 2,
    .instance_size = sizeof(Item),
    .focusable = true,
    .editable = false,
};
// Zero for the default sizes means the base's values apply, as the width check in the first test
// shows. It uses number as well, so it depends on the base's Item layout.
const TkClass kDerived = {
    .name = "derived",
    .base = &kBase,
    .constructor = [](const TkClass*, TkObject* object) { reinterpret_cast<Item*>(object)->number = 7; journal += "+derived"; },
    .destructor = [](const TkClass*, TkObject*) { journal += "-derived"; },
    .event = [](const TkClass* klass, TkEvent* event) {
        if(event->code == TkEventDelete) journal += "(delete)";
        // The event goes on to the base classes; without this call a derived class would swallow
        // it. The class is passed along so that the search continues above this one, not from the
        // object's own class again.
        tk_event_call_base(klass, event);
    },
    .width_default = 0,
    .height_default = 0,
    .instance_size = 0,
    .focusable = true,
    .editable = false,
};

class Objects : public ScreenFixture {
protected:
    // The journal is global and would otherwise carry marks over from the test before.
    void SetUp() override {
        ScreenFixture::SetUp();
        journal.clear();
        display_ = make_display(20, 20, TkColorFormatL8);
        screen_ = tk_display_get_screen(display_);
    }
    TkDisplay* display_ = nullptr;
    TkObject* screen_ = nullptr;
};

TEST_F(Objects, ClassChainConstructsBaseFirstAndDestroysDerivedFirstChildrenBeforeParents) {
    TkObject* parent = tk_object_create(&kDerived, screen_);
    TkObject* child = tk_object_create(&kBase, parent);
    // The parent's base constructor runs while number is still 0, then the derived one sets it to
    // 7. The third mark is the child, which has only the base class.
    EXPECT_EQ(journal, "+base0+derived+base0");
    EXPECT_TRUE(tk_object_is_a(parent, &kBase));
    EXPECT_TRUE(tk_object_is_a(parent, &tk_object_class));
    EXPECT_FALSE(tk_object_is_a(child, &kDerived));
    EXPECT_EQ(reinterpret_cast<Item*>(parent)->number, 7);
    EXPECT_EQ(tk_object_get_width(parent), 4);  // default size from the base table
    journal.clear();
    tk_object_delete(parent);
    // The child goes completely before the parent gets its delete event. It leaves no "(delete)"
    // mark because its class has no event function.
    EXPECT_EQ(journal, "-base(delete)-derived-base");
    EXPECT_EQ(tk_object_get_child_count(screen_), 0u);
}

TEST_F(Objects, DeleteFromAnEventHandlerWaitsForTheHandlerToReturn) {
    TkObject* victim = tk_object_create(&kDerived, screen_);
    TkObject* other = tk_object_create_plain(victim);
    // The delete comes from a callback the victim itself is running, so destroying it at once
    // would leave the event code working on freed memory.
    tk_object_add_event_callback(victim, [](TkEvent* event) {
        tk_object_delete(event->target);
        journal += "after-delete;";
        EXPECT_EQ(reinterpret_cast<Item*>(event->target)->number, 7);  // still usable here
    }, TkEventFocused, nullptr);
    journal.clear();
    tk_event_send(victim, TkEventFocused, nullptr);
    // Even after the event has been sent no destructor has run; that waits for tk_handler().
    EXPECT_EQ(journal, "after-delete;");
    // Until then the object is already out of sight, and its child with it.
    EXPECT_FALSE(tk_object_is_visible(other));
    tk_handler();
    EXPECT_EQ(journal, "after-delete;(delete)-derived-base");
    EXPECT_EQ(tk_object_get_child_count(screen_), 0u);
}

TEST_F(Objects, FocusGroupsMoveWithoutWrapAndScrollFocusedRowsIntoView) {
    TkObject* list = tk_object_create_plain(screen_);
    tk_object_set_size(list, 20, 10);
    tk_object_add_flag(list, TkFlagScrollable);
    tk_object_set_style_number(list, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(list, TkStyleFlexFlow, TkFlexFlowColumn);
    TkGroup* group = tk_group_create();
    tk_group_set_wrap(group, false);
    std::vector<TkObject*> rows;
    for(int i = 0; i < 5; i++) {
        TkObject* row = tk_object_create_plain(list);
        tk_object_set_size(row, 20, 4);
        tk_object_add_flag(row, TkFlagScrollOnFocus);
        tk_group_add_object(group, row);
        rows.push_back(row);
    }
    // The first object added gets the focus without being asked for.
    EXPECT_TRUE(tk_object_has_state(rows[0], kTkStateFocused));
    EXPECT_FALSE(tk_group_focus_previous(group));  // no wrap at the start
    for(int i = 1; i < 5; i++) EXPECT_TRUE(tk_group_focus_next(group));
    EXPECT_FALSE(tk_group_focus_next(group));  // nor at the end
    EXPECT_EQ(tk_group_get_focused_index(group), 4);
    EXPECT_FALSE(tk_object_has_state(rows[3], kTkStateFocused));
    // The scrolling comes from the focus moves: each row carries TkFlagScrollOnFocus.
    EXPECT_EQ(list->scroll_y, 10);  // 20 pixels of rows in 10: the last row's bottom at the bottom
    EXPECT_EQ(tk_object_get_coords(rows[4]).y2, 9);
    tk_group_set_editing(group, true);
    EXPECT_TRUE(tk_object_has_state(rows[4], kTkStateEdited));
    // Editing belongs to the group, so the edited state moves to the newly focused row together
    // with the focus.
    tk_group_focus_object(rows[1]);
    // Row 1 starts at 4 in the content, and scrolling stops as soon as its top reaches the top of
    // the list.
    EXPECT_EQ(list->scroll_y, 4);
    EXPECT_TRUE(tk_object_has_state(rows[1], kTkStateFocused | kTkStateEdited));
    EXPECT_FALSE(tk_object_has_state(rows[4], kTkStateEdited));

    // Snapping to the middle puts even the first row in the middle.
    tk_object_add_flag(list, TkFlagSnapCenterY);
    // The first row has to move down by 3 to be in the middle, further than ordinary scrolling
    // allows, as the steps below show.
    tk_group_focus_object(rows[0]);
    TkArea first = tk_object_get_coords(rows[0]);
    EXPECT_EQ(first.y1 + 1, 4);  // rows 3 to 6: the middle of 10 rows

    // Scrolling by a step stays inside the content.
    tk_object_scroll_to_y(list, 0);
    tk_object_scroll_by(list, 0, -5);
    EXPECT_EQ(list->scroll_y, 0);
    tk_object_scroll_by(list, 0, 100);
    // The limit is the content less the view: 20 - 10 = 10.
    EXPECT_EQ(list->scroll_y, 10);
    tk_object_delete(rows[2]);  // a deleted object leaves its group
    EXPECT_EQ(tk_group_get_object_count(group), 4u);
    tk_group_delete(group);
}

TEST_F(Objects, ScrollbarShowsWhereTheViewIs) {
    TkObject* list = tk_object_create_plain(screen_);
    tk_object_set_size(list, 10, 10);
    tk_object_add_flag(list, TkFlagScrollable);
    // The last argument directs a style at the scrollbar part; without it the list itself would be
    // 2 pixels wide.
    tk_object_set_style_number(list, TkStyleWidth, 2, kTkPartScrollbar);
    tk_object_set_style_color(list, TkStyleBackgroundColor, kTkColorWhite, kTkPartScrollbar);
    tk_object_set_style_number(list, TkStyleBackgroundOpacity, kTkOpacityCover, kTkPartScrollbar);
    TkObject* content = tk_object_create_plain(list);
    tk_object_set_size(content, 4, 20);
    auto frame = rows(display_);
    // The bar covers the same share of the track as the view does of the content: 10 of 20 makes 5
    // rows, 0 to 4, in the two rightmost columns. Scrolled to the end it fills rows 5 to 9.
    EXPECT_EQ(frame[0].substr(0, 10), "........##");
    EXPECT_EQ(frame[4].substr(0, 10), "........##");
    EXPECT_EQ(frame[5].substr(0, 10), "..........");
    tk_object_scroll_by(list, 0, 10);
    frame = rows(display_);
    EXPECT_EQ(frame[4].substr(0, 10), "..........");
    EXPECT_EQ(frame[9].substr(0, 10), "........##");
    tk_object_set_scrollbar_mode(list, TkScrollbarOff);
    // The content still overflows, so it is the mode alone that hides the bar.
    EXPECT_EQ(rows(display_)[9].substr(0, 10), "..........");
}

TEST_F(Objects, QrCodesEncodeAndDrawTheirModules) {
    // 21 pixels for the 21 modules of the smallest code makes one pixel per module. The display is
    // 20 pixels wide, but only the finder pattern at the top left is read.
    TkObject* code = tk_qrcode_create(screen_, 21, kTkColorBlack, kTkColorWhite);
    ASSERT_TRUE(tk_qrcode_update(code, "HELLO", 5));
    EXPECT_EQ(tk_qrcode_get_modules(code), 21);  // version 1
    std::vector<std::string> expected_finder = {"#######", "#.....#", "#.###.#"};
    auto frame = rows(display_);
    for(int y = 0; y < 3; y++) {
        std::string finder = frame[y].substr(0, 7);
        // The frame marks bright pixels with "#", the expected pattern marks dark modules, so the
        // two characters are swapped before comparing.
        for(char& c : finder) c = c == '.' ? '#' : '.';  // dark modules on white
        EXPECT_EQ(finder, expected_finder[y]);
    }
    // More than the 2953 bytes the largest QR code can hold, so encoding must fail.
    std::string too_long(4000, 'x');
    EXPECT_FALSE(tk_qrcode_update(code, too_long.data(), too_long.size()));
    EXPECT_EQ(tk_qrcode_get_modules(code), 21);  // the old code stays
}

TEST_F(Objects, SnapshotBlurDividesByNineAndDarkenMixesTowardBlack) {
    TkDisplay* front = make_display(3, 3, TkColorFormatRgb888);
    // 3 × 3 pixels of three bytes are 27; all channels are equal, so it is enough to check the
    // first byte of a pixel.
    memset(front->buffer, 90, 27);
    std::vector<uint8_t> copy(27);
    tk_snapshot_take(front, copy.data(), uint32_t(copy.size()));
    tk_snapshot_box_blur(copy.data(), 3, 3, 1);
    // The sum is divided by nine even where neighbours are missing, so places beyond the edge
    // count as black and the border darkens: an edge gets 6 × 90 / 9 = 60.
    EXPECT_EQ(copy[4 * 3], 90);  // the middle sees all nine
    EXPECT_EQ(copy[0], 40);      // a corner sees four: 4 × 90 / 9
    EXPECT_EQ(copy[1 * 3], 60);  // an edge sees six
    // At the full strength of 255 nothing of the picture remains.
    tk_snapshot_darken(copy.data(), 3, 3, 255);
    EXPECT_EQ(copy[4 * 3], 0);
}

}  // namespace
