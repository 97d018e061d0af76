// Scenarios for the GUI modules: the storage service, both display services on their panel
// models and the GUI service run on a fresh device in virtual time; the body runs as the "Test"
// thread and takes the GUI lock around module calls as applications do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "back_display/back_display.h"
#include "dexi/core/kernel.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "front_display/front_display.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "input/input.h"
#include "kernel/exit_status.h"
#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "power/tests/power_fixture.h"
#include "storage/tests/storage_fixture.h"

class GuiScenario : public StorageTest {
protected:
    struct Device {
        Gui* gui;
        Storage* storage;
        DexiPubSub* input_events;  // publish here as the input service does

        Widget* root(GuiDisplayId display, GuiLayerId layer = GuiLayerIdMain) const {
            return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
        }
        // Runs `body` with the GUI lock held.
        void locked(const std::function<void()>& body) const {
            gui_lock(gui);
            body();
            gui_unlock(gui);
        }
        // Lets the GUI draw (two ticks) and copies the display's frame (front: blue, green, red;
        // back: one gray byte a pixel).
        std::vector<uint8_t> frame(GuiDisplayId display) const {
            dexi_delay_ms(3 * kGuiTickMs);
            gui_lock(gui);
            const uint8_t* buffer = gui_display_get_frame_buffer(gui, display);
            size_t size = display == GuiDisplayIdFront ? kGuiFrontBufferSize : 160 * 80;
            std::vector<uint8_t> copy(buffer, buffer + size);
            gui_unlock(gui);
            return copy;
        }
        void press(InputKey key, InputType type = InputTypeShort) const {
            InputEvent event{key, type, 0, 1};
            dexi_pubsub_publish(input_events, &event);
            dexi_delay_ms(2 * kGuiTickMs);
        }
    };

    static void run_gui(const std::function<void(const Device&)>& body) {
        run([&](Storage* storage) {
            led_matrix_reset();
            oled_reset();
            start_power();
            dexi_thread_start(dexi_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr));
            dexi_thread_start(dexi_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr));
            DexiPubSub* events = dexi_pubsub_alloc();
            dexi_record_create(RECORD_INPUT_EVENTS, events);
            dexi_thread_start(dexi_thread_alloc_service("Gui", 8192, gui_srv, nullptr));
            auto* gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
            body(Device{gui, storage, events});
            dexi_record_close(RECORD_GUI);
        });
    }

    // A front pixel (x, y) of a frame as 0xRRGGBB.
    static uint32_t front_pixel(const std::vector<uint8_t>& frame, int x, int y) {
        const uint8_t* p = &frame[size_t(y * 72 + x) * 3];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    static uint8_t back_pixel(const std::vector<uint8_t>& frame, int x, int y) { return frame[size_t(y * 160 + x)]; }
};
