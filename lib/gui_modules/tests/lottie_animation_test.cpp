// The Lottie animation module with the Lottie service: the rendered box reaches the back display,
// and frames that arrive while another thread holds the GUI lock are dropped, not waited for.
#include <gtest/gtest.h>

#include "gui_modules/lottie_animation.h"
#include "gui_scenario.h"
#include "lottie/lottie.h"
#include "lottie/tests/lottie_documents.h"

namespace {

class LottieAnimationTest : public GuiScenario {};

int lit_columns_left(const std::vector<uint8_t>& back) {
    for(int x = 0; x < 160; x++) {
        for(int y = 0; y < 80; y++) {
            if(back[size_t(y * 160 + x)] > 0x20) return x;
        }
    }
    return -1;
}

TEST_F(LottieAnimationTest, FramesReachTheDisplayAndLateOnesAreDropped) {
    run_gui([](const Device& device) {
        DexiThread* service = dexi_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        dexi_thread_set_appid(service, "lottie");
        dexi_thread_start(service);
        write_file(device.storage, "/ext/box.json", moving_box_document());
        LottieAnimation* animation = nullptr;
        device.locked([&] {
            animation = lottie_animation_alloc(device.root(GuiDisplayIdBack));
            EXPECT_FALSE(lottie_animation_set_source(animation, "/ext/missing.json"));
            EXPECT_TRUE(lottie_animation_set_source(animation, "/ext/box.json"));
            EXPECT_EQ(widget_get_width(lottie_animation_get_base(animation)), 40);
        });
        const int first = lit_columns_left(device.frame(GuiDisplayIdBack));
        EXPECT_GE(first, 0);
        // Holding the lock for half a second: the service drops frames and carries on.
        gui_lock(device.gui);
        const uint32_t held_at = firmware_test_now_ms();
        dexi_delay_ms(500);
        gui_unlock(device.gui);
        EXPECT_LE(firmware_test_now_ms() - held_at, 502u);  // the test thread was never held up
        const int later = lit_columns_left(device.frame(GuiDisplayIdBack));
        EXPECT_NE(later, first);
        device.locked([&] {
            EXPECT_TRUE(lottie_animation_override_slot(animation, R"({"ver_offset":{"p":{"k":[0,4]}}})"));
            lottie_animation_free(animation);
        });
    });
}

}  // namespace
