// The GUI service on the simulated board: both displays rendered on its tick, the layers and their
// roots, and key events routed System to Bottom (widgets first, then callbacks newest first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "back_display/back_display.h"
#include "dexi/core/thread.h"
#include "front_display/front_display.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "kernel/exit_status.h"
#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "power/tests/power_fixture.h"
#include "storage/tests/storage_fixture.h"
#include "toolkit/label.h"

namespace {

class GuiService : public StorageTest {
protected:
    // Runs `body` with both display services on their panel models, the GUI service up and an
    // "input_events" channel the test publishes on.
    static void run_gui(const std::function<void(Gui*, DexiPubSub*)>& body) {
        run([&](Storage*) {
            led_matrix_reset();
            oled_reset();
            start_power();
            dexi_thread_start(dexi_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr));
            dexi_thread_start(dexi_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr));
            DexiPubSub* events = dexi_pubsub_alloc();
            dexi_record_create(RECORD_INPUT_EVENTS, events);
            DexiThread* service = dexi_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
            dexi_thread_start(service);
            auto* gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
            body(gui, events);
            dexi_record_close(RECORD_GUI);
        });
    }
};

struct Journal {
    std::vector<std::string> calls;
};

struct Receiver {
    const char* name;
    bool consumes;
    Journal* journal;
};

bool receive(const InputEvent* event, void* context) {
    auto* receiver = static_cast<Receiver*>(context);
    receiver->journal->calls.push_back(std::string(receiver->name) + ":" + input_get_key_name(event->key));
    return receiver->consumes;
}
bool receive_again(const InputEvent* event, void* context) {
    return receive(event, context);
}

void publish(DexiPubSub* events, InputKey key, InputType type = InputTypeShort) {
    InputEvent event{key, type, 0, 1};
    dexi_pubsub_publish(events, &event);
    dexi_delay_ms(20);  // the GUI thread takes it from its queue
}

Widget* add_widget(Widget* parent, Receiver* receiver) {
    Widget* widget = widget_alloc(parent);
    // The test keeps its receiver next to the widget in the user data.
    tk_object_set_user_data(widget_get_object(widget), receiver);
    widget_set_input_feed_callback(widget, [](Widget* w, const InputEvent* event) {
        return receive(event, tk_object_get_user_data(widget_get_object(w)));
    });
    return widget;
}

TEST_F(GuiService, EventsGoDownTheLayersUntilOneConsumesThem) {
    run_gui([](Gui* gui, DexiPubSub* events) {
        Journal journal;
        Receiver system_widget{"system-widget", true, &journal};
        Receiver main_first{"main-first", true, &journal};
        Receiver main_second{"main-second", true, &journal};
        Receiver bottom{"bottom", true, &journal};
        gui_lock(gui);
        Widget* on_system = add_widget(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdBack),
                                       &system_widget);
        GuiLayer* main_layer = gui_get_layer(gui, GuiLayerIdMain);
        gui_layer_add_input_callback(main_layer, receive, &main_first);
        gui_layer_add_input_callback(main_layer, receive_again, &main_second);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdBottom), receive, &bottom);
        gui_unlock(gui);

        publish(events, InputKeyOk);
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"system-widget:InputKeyOk"}));

        // A hidden widget does not see events; both Main callbacks run, the newest first.
        journal.calls.clear();
        gui_lock(gui);
        widget_set_visible(on_system, false);
        gui_unlock(gui);
        publish(events, InputKeyBack);
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"main-second:InputKeyBack", "main-first:InputKeyBack"}));

        // Nobody on Main consumes: Bottom gets it.
        journal.calls.clear();
        main_first.consumes = main_second.consumes = false;
        gui_lock(gui);
        gui_layer_remove_input_callback(main_layer, receive_again);
        gui_layer_remove_input_callback(main_layer, receive_again);  // absent now: nothing happens
        gui_unlock(gui);
        publish(events, InputKeyStart);
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"main-first:InputKeyStart", "bottom:InputKeyStart"}));
    });
}

TEST_F(GuiService, WidgetsOfBothDisplaysAllSeeTheEventAndChildrenComeBeforeScrolling) {
    run_gui([](Gui* gui, DexiPubSub* events) {
        Journal journal;
        Receiver front{"front", false, &journal};
        Receiver back{"back", true, &journal};
        Receiver child{"child", false, &journal};
        GuiLayer* top = gui_get_layer(gui, GuiLayerIdTop);
        gui_lock(gui);
        add_widget(gui_layer_get_root_widget(top, GuiDisplayIdFront), &front);
        Widget* list = add_widget(gui_layer_get_root_widget(top, GuiDisplayIdBack), &back);
        add_widget(list, &child);
        gui_unlock(gui);
        publish(events, InputKeyOk);
        // The back widget consumed it; the front one was still asked first, the child never was.
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"front:InputKeyOk", "back:InputKeyOk"}));

        // A scrolling widget: its own callback and its children decline; Up and Down scroll it by
        // an eighth of the back display's 80 rows, within its content.
        back.consumes = false;
        gui_lock(gui);
        widget_set_height(list, 40);
        widget_set_width(list, 100);
        widget_set_scrollbar_mode(list, WidgetScrollBarModeAuto);
        Widget* tall = widget_alloc(list);
        widget_set_height(tall, 55);
        gui_unlock(gui);
        publish(events, InputKeyDown);
        gui_lock(gui);
        EXPECT_EQ(widget_get_object(list)->scroll_y, 10);
        gui_unlock(gui);
        publish(events, InputKeyDown);
        publish(events, InputKeyDown);
        gui_lock(gui);
        EXPECT_EQ(widget_get_object(list)->scroll_y, 15);  // bounded: 55 - 40
        gui_unlock(gui);
        publish(events, InputKeyUp, InputTypeLong);  // only Short scrolls
        gui_lock(gui);
        EXPECT_EQ(widget_get_object(list)->scroll_y, 15);
        gui_unlock(gui);
    });
}

TEST_F(GuiService, BothDisplaysRenderOnTheTickAndTheBackMainLayerLeavesTwelveColumns) {
    run_gui([](Gui* gui, DexiPubSub*) {
        gui_lock(gui);
        Widget* main_back = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        EXPECT_EQ(widget_get_width(main_back), 148);
        EXPECT_EQ(widget_get_height(main_back), 80);
        for(GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), id);
            Widget* fill = widget_alloc(root);
            widget_set_width(fill, 400);
            widget_set_height(fill, 4);
            widget_set_background_color(fill, Color{0xFF, 0xFF, 0xFF, 0xFF});
            // Text in a widget takes the theme's normal style from it.
            Widget* box = widget_alloc(root);
            widget_set_size_content(box);
            widget_set_pos(box, 0, 5);
            tk_label_set_text(tk_label_create(widget_get_object(box)), "Hi");
        }
        gui_unlock(gui);
        dexi_delay_ms(20);
        gui_lock(gui);
        const uint8_t* front = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
        const uint8_t* back = gui_display_get_frame_buffer(gui, GuiDisplayIdBack);
        EXPECT_EQ(front[0], 0xFF);            // blue, green, red of the white bar
        EXPECT_EQ(front[71 * 3 + 2], 0xFF);   // the whole front width
        EXPECT_EQ(back[147], 0xFF);           // the last column of the back Main layer
        EXPECT_EQ(back[148], 0x00);           // outside it
        // The theme's normal text: gray #666666 on the front, #AAAAAA on the back.
        bool front_text = false, back_text = false;
        for(uint32_t i = 5 * 72 * 3; i < 16 * 72 * 3; i++) front_text |= front[i] == 0x66;
        for(uint32_t i = 5 * 160; i < 80 * 160; i++) back_text |= back[i] == 0xAA;
        EXPECT_TRUE(front_text);
        EXPECT_TRUE(back_text);
        gui_unlock(gui);

        // The frames reach the panels: the white bar lights the LED matrix's top row and the back
        // panel's top rows up to the Main layer's edge.
        dexi_delay_ms(100);
        EXPECT_GT(led_matrix_image().at(0, 0)[0], 0);
        EXPECT_GT(led_matrix_image().at(71, 0)[2], 0);
        EXPECT_EQ(led_matrix_image().at(0, 15)[0], 0);
        OledImage panel = oled_image();
        EXPECT_EQ(panel.at(0, 0), 15);
        EXPECT_EQ(panel.at(147, 3), 15);
        EXPECT_EQ(panel.at(148, 0), 0);
    });
}

TEST_F(GuiService, MisuseIsAFailedCheck) {
    EXPECT_EXIT(run_gui([](Gui* gui, DexiPubSub*) {
                    GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
                    gui_layer_add_input_callback(layer, receive, nullptr);
                    gui_layer_add_input_callback(layer, receive, nullptr);
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
    EXPECT_EXIT(run_gui([](Gui* gui, DexiPubSub*) { gui_get_layer(gui, GuiLayerId(4)); }),
                testing::ExitedWithCode(kExitStatusHalt), "");
    EXPECT_EXIT(run_gui([](Gui*, DexiPubSub*) { widget_align_to_bitmask(Align(10)); }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

TEST(GuiWidget, AlignmentBitmasks) {
    const uint8_t expected[AlignMAX] = {9, 9, 10, 12, 33, 34, 36, 17, 20, 18};
    for(uint8_t align = 0; align < AlignMAX; align++) {
        EXPECT_EQ(widget_align_to_bitmask(Align(align)), expected[align]);
    }
}

}  // namespace
