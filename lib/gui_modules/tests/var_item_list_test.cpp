// The list of adjustable values on the running GUI: value texts of every row type, stepping within
// the range (also for ranges off the step grid), edit mode through the input path with its change
// callbacks, and the range checks that stop the system.
#include <gtest/gtest.h>

#include "gui_modules/var_item_editor.h"
#include "gui_modules/var_item_list.h"
#include "gui_scenario.h"
#include "list_probe.h"

namespace {

// Rows are added to a list and then driven in two ways: directly, through the item and editor
// functions, or by key presses, which step a value only in edit mode. Results are read from the
// editor's labels, from the stored value and from the change callback's record. The last part
// feeds invalid ranges to the add functions, one child process per case, since each of them stops
// the system.
class VarItemListTest : public GuiScenario {};

// Keeps the value at each callback in order, so that a test can tell a step from a report and spot
// one too many. It is passed as the context and must stay alive while keys are pressed.
struct Changes {
    std::vector<int32_t> values;
    static void record(VarItem* item, void* context) {
        static_cast<Changes*>(context)->values.push_back(var_item_get_value(item));
    }
};

// Reads what the user sees, which can differ from the number: 60 may read as "1 h" or "∞".
std::string value_text(VarItem* item) {
    return tk_label_get_text(item->editor->text);
}
// An arrow is disabled when the value is at that end of the range and cannot go further.
bool left_disabled(VarItem* item) {
    return tk_object_has_state(item->editor->arrow_left, kTkStateDisabled);
}
bool right_disabled(VarItem* item) {
    return tk_object_has_state(item->editor->arrow_right, kTkStateDisabled);
}

// A plain selector's value is the position in this array, so 1 means "Dark".
const char* const kThemes[] = {"Light", "Dark", "Auto"};
const VarItemKeyValue kVolumes[] = {{"Low", 10}, {"Mid", 50}, {"High", 90}};

TEST_F(VarItemListTest, EachRowTypeShowsItsValueText) {
    // The add functions differ in their parameters, so each case wraps its call in a lambda. These
    // capture nothing and therefore convert to a plain function pointer.
    struct Case {
        const char* name;
        VarItem* (*add)(VarItemList* list);
        int32_t value;
        uint32_t flags;
        const char* text;
    };
    const Case cases[] = {
        {"spinbox", [](VarItemList* l) { return var_item_list_add_spinbox(l, "Count", nullptr, -10, 10, 1, nullptr, nullptr); }, -3, 0, "-3"},
        {"spinbox with suffix", [](VarItemList* l) { return var_item_list_add_spinbox(l, "Volume", "%", 0, 100, 10, nullptr, nullptr); }, 40, 0, "40 %"},
        {"timebox under an hour", [](VarItemList* l) { return var_item_list_add_timebox(l, "Work", 5, 120, 5, nullptr, nullptr); }, 45, 0, "45 m"},
        {"timebox whole hour", [](VarItemList* l) { return var_item_list_add_timebox(l, "Work", 5, 120, 5, nullptr, nullptr); }, 60, 0, "1 h"},
        {"timebox hours and minutes", [](VarItemList* l) { return var_item_list_add_timebox(l, "Work", 5, 120, 5, nullptr, nullptr); }, 90, 0, "1:30"},
        {"timebox at zero", [](VarItemList* l) { return var_item_list_add_timebox(l, "Rest", 0, 30, 5, nullptr, nullptr); }, 0, 0, "0 m"},
        {"selector", [](VarItemList* l) { return var_item_list_add_selector(l, "Theme", nullptr, kThemes, 3, nullptr, nullptr); }, 1, 0, "Dark"},
        {"selector with suffix", [](VarItemList* l) { return var_item_list_add_selector(l, "Theme", "mode", kThemes, 3, nullptr, nullptr); }, 2, 0, "Auto mode"},
        {"key-value selector", [](VarItemList* l) { return var_item_list_add_selector_key_value(l, "Volume", nullptr, kVolumes, 3, nullptr, nullptr); }, 2, 0, "High"},
        {"switch off", [](VarItemList* l) { return var_item_list_add_switch(l, "Sound", nullptr, nullptr); }, 0, 0, "Off"},
        {"switch on", [](VarItemList* l) { return var_item_list_add_switch(l, "Sound", nullptr, nullptr); }, 1, 0, "On"},
        {"infinite maximum", [](VarItemList* l) { return var_item_list_add_spinbox(l, "Rounds", nullptr, 0, 60, 5, nullptr, nullptr); }, 60, VarItemFlagMaxIsInf, "∞"},
        {"infinite maximum below it", [](VarItemList* l) { return var_item_list_add_spinbox(l, "Rounds", nullptr, 0, 60, 5, nullptr, nullptr); }, 55, VarItemFlagMaxIsInf, "55"},
        {"infinite minimum", [](VarItemList* l) { return var_item_list_add_timebox(l, "Limit", 0, 60, 5, nullptr, nullptr); }, 0, VarItemFlagMinIsInf, "∞"},
        {"value beyond the range is clamped", [](VarItemList* l) { return var_item_list_add_spinbox(l, "Count", nullptr, 0, 9, 1, nullptr, nullptr); }, 99, 0, "9"},
    };
    run_gui([&](const Device& device) {
        device.locked([&] {
            VarItemList* list = var_item_list_alloc(device.root(GuiDisplayIdBack));
            // All cases share one list; each is checked through its own item, so the rows already
            // there do not matter.
            for(const Case& c : cases) {
                VarItem* item = c.add(list);
                var_item_set_flags(item, c.flags);
                var_item_set_value(item, c.value);
                EXPECT_EQ(value_text(item), c.text) << c.name;
            }
        });
    });
}

TEST_F(VarItemListTest, EditingStepsTheValueWithinItsRangeAndBackReportsOnce) {
    run_gui([](const Device& device) {
        Changes changes;
        Unconsumed unconsumed;
        VarItem* rounds = nullptr;
        device.locked([&] {
            unconsumed.install(device.gui);
            VarItemList* list = var_item_list_alloc(device.root(GuiDisplayIdBack));
            rounds = var_item_list_add_spinbox(list, "Rounds", nullptr, 0, 60, 5, Changes::record, &changes);
            var_item_set_flags(rounds, VarItemFlagMaxIsInf);
            // The new row stands at its minimum, 0, so only the way up is open.
            EXPECT_TRUE(left_disabled(rounds));
            EXPECT_FALSE(right_disabled(rounds));
        });
        device.press(InputKeyOk);  // edit mode
        // 60 / 5 = 12 steps reach the maximum. The thirteenth press changes nothing and must not
        // call back, so twelve values are expected, 5 to 60.
        for(int i = 0; i < 13; i++) device.press(InputKeyUp);  // the thirteenth is at the end
        std::vector<int32_t> expected;
        for(int32_t v = 5; v <= 60; v += 5) expected.push_back(v);
        EXPECT_EQ(changes.values, expected);
        device.locked([&] {
            EXPECT_EQ(value_text(rounds), "∞");
            EXPECT_TRUE(right_disabled(rounds));
            EXPECT_FALSE(left_disabled(rounds));
        });
        std::vector<uint8_t> editing = device.frame(GuiDisplayIdBack);
        dump_frame("var_item_list_editing_back", editing, false);

        // Cleared so that the report made on leaving is seen by itself.
        changes.values.clear();
        // Back belongs to the list while editing: it is consumed and reports the current value,
        // 60, though nothing has changed since the last step.
        device.press(InputKeyBack);  // leaves edit mode and reports once
        EXPECT_EQ(changes.values, (std::vector<int32_t>{60}));
        EXPECT_EQ(unconsumed.take(), 0u);
        device.press(InputKeyBack);  // browsing: the application's
        EXPECT_EQ(unconsumed.take(), 1u);

        device.press(InputKeyOk);
        device.press(InputKeyDown);
        device.press(InputKeyOk);  // leaves edit mode without a report
        // The step down reported 60 - 5 = 55. Leaving with Ok added nothing, unlike leaving with
        // Back.
        EXPECT_EQ(changes.values, (std::vector<int32_t>{60, 55}));
        device.press(InputKeyDown);  // browsing again: moves the focus (first row: nothing), no step
        device.locked([&] { EXPECT_EQ(var_item_get_value(rounds), 55); });
        EXPECT_EQ(unconsumed.take(), 0u);
    });
}

TEST_F(VarItemListTest, BrowsingKeysMoveBetweenRowsAndOnlyShortEventsCount) {
    run_gui([](const Device& device) {
        // One record per row, so a change sent to the wrong row can be told apart.
        Changes work_changes, sound_changes;
        Unconsumed unconsumed;
        VarItem* work = nullptr;
        VarItem* sound = nullptr;
        device.locked([&] {
            unconsumed.install(device.gui);
            VarItemList* list = var_item_list_alloc(device.root(GuiDisplayIdFront));
            work = var_item_list_add_timebox(list, "Work", 5, 120, 5, Changes::record, &work_changes);
            sound = var_item_list_add_switch(list, "Sound", Changes::record, &sound_changes);
        });
        device.press(InputKeyUp);
        device.press(InputKeyUp);  // the last row: consumed, nothing moves
        EXPECT_EQ(unconsumed.take(), 0u);
        device.press(InputKeyUp, InputTypeLong);
        device.press(InputKeyOk, InputTypeLong);
        device.press(InputKeyUp, InputTypeRepeat);
        EXPECT_EQ(unconsumed.take(), 3u);

        // Start enters and leaves edit mode just as Ok does. The focus is on the second row, the
        // switch.
        device.press(InputKeyStart);
        device.press(InputKeyUp, InputTypeRepeat);  // not a step even in edit mode
        device.press(InputKeyUp);
        device.press(InputKeyUp);  // a switch stops at On
        std::vector<uint8_t> front = device.frame(GuiDisplayIdFront);
        dump_frame("var_item_list_editing_front", front, true);
        device.press(InputKeyStart);
        // One value only: the first Short Up turned the switch from 0 to 1, the second found it at
        // its end, and leaving with Start does not report.
        EXPECT_EQ(sound_changes.values, (std::vector<int32_t>{1}));
        EXPECT_TRUE(work_changes.values.empty());
        device.locked([&] {
            EXPECT_EQ(value_text(sound), "On");
            // Still the minimum it began with, so none of the keys reached the unfocused row.
            EXPECT_EQ(var_item_get_value(work), 5);
            // The front matrix's tiny font carries the small triangles.
            EXPECT_STREQ(tk_label_get_text(sound->editor->arrow_left), "◃");
        });
    });
}

TEST_F(VarItemListTest, ValuesOffTheStepGridMoveToTheNeighbouringMultipleAndStayInTheRange) {
    run_gui([](const Device& device) {
        device.locked([&] {
            VarItemList* list = var_item_list_alloc(device.root(GuiDisplayIdBack));
            // The span, 13 - (-7) = 20, is divisible by 5 although neither end is a multiple of 5.
            VarItem* item = var_item_list_add_spinbox(list, "Offset", nullptr, -7, 13, 5, nullptr, nullptr);
            VarItemEditor* editor = item->editor;
            // The list starts with the value before any step; each further entry is a step that
            // succeeded, and the loop ends when the editor reports that it cannot move.
            std::vector<int32_t> up{var_item_get_value(item)};
            while(var_item_editor_increment(editor)) up.push_back(var_item_get_value(item));
            // From -7 the next multiple is -5, not -7 + 5 = -2. From 10 the next would be 15, so
            // the value stops at 13.
            EXPECT_EQ(up, (std::vector<int32_t>{-7, -5, 0, 5, 10, 13}));
            std::vector<int32_t> down{var_item_get_value(item)};
            while(var_item_editor_decrement(editor)) down.push_back(var_item_get_value(item));
            // The way back uses the same multiples: 13 goes to 10, not 8, and -5 stops at -7
            // because -10 is out of range.
            EXPECT_EQ(down, (std::vector<int32_t>{13, 10, 5, 0, -5, -7}));
        });
    });
}

TEST_F(VarItemListTest, KeyValueSelectionFindsTheEntryOrTakesTheLastChoice) {
    run_gui([](const Device& device) {
        device.locked([&] {
            VarItemList* list = var_item_list_alloc(device.root(GuiDisplayIdBack));
            VarItem* volume = var_item_list_add_selector_key_value(list, "Volume", nullptr, kVolumes, 3, nullptr, nullptr);
            var_item_set_value_key_value(volume, kVolumes, 50);
            EXPECT_EQ(value_text(volume), "Mid");
            var_item_set_value_key_value(volume, kVolumes, 10);
            EXPECT_EQ(value_text(volume), "Low");
            // No entry has 33, so the last one is taken. The stored value is its position, 2, not
            // its 90.
            var_item_set_value_key_value(volume, kVolumes, 33);
            EXPECT_EQ(value_text(volume), "High");
            EXPECT_EQ(var_item_get_value(volume), 2);
        });
    });
}

// One forbidden call and the text expected on the error output before the process ends.
struct Misuse {
    const char* name;
    void (*add)(VarItemList* list);
    const char* message;
};

// GoogleTest finds this overload through the namespace of Misuse; without it, it would print the
// struct's raw bytes.
void PrintTo(const Misuse& misuse, std::ostream* out) {
    *out << misuse.name;
}

class VarItemListMisuse : public VarItemListTest, public testing::WithParamInterface<Misuse> {};

TEST_P(VarItemListMisuse, StopsTheSystemWithItsMessage) {
    // The list is created inside the child process too, so a stop leaves nothing behind for the
    // next case.
    EXPECT_EXIT(run_gui([](const Device& device) {
        device.locked([&] { GetParam().add(var_item_list_alloc(device.root(GuiDisplayIdBack))); });
    }),
                testing::ExitedWithCode(4), GetParam().message);
}

// The cases are a minimum of 10 above a maximum of 0, a span of 60 that a step of 7 leaves with a
// rest of 4, and a selector with no choices. The names become part of the test names, so they must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Ranges, VarItemListMisuse,
    testing::Values(
        Misuse{"SpinboxMaxBelowMin", [](VarItemList* l) { var_item_list_add_spinbox(l, "A", nullptr, 10, 0, 1, nullptr, nullptr); },
               "Range error: min > max"},
        Misuse{"TimeboxUnevenStep", [](VarItemList* l) { var_item_list_add_timebox(l, "A", 0, 60, 7, nullptr, nullptr); },
               "Step error: range must be evenly divisible"},
        Misuse{"SelectorWithoutChoices", [](VarItemList* l) { var_item_list_add_selector(l, "A", nullptr, kThemes, 0, nullptr, nullptr); },
               "dexi_check failed"}),
    [](const testing::TestParamInfo<Misuse>& param_info) { return param_info.param.name; });

}  // namespace
