// The whole image booted in-process in virtual time with the timer application on screen: a card
// of its own (set up already, so no unboxing), a board with its charger and battery, the owner's
// keys through the input service, and the device log printed when a test fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "boot/orvex.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/rtc.h"
#include "firmware_test.h"
#include "input/input.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo_timer/kuvo_timer.h"
#include "models/backup_domain.h"
#include "models/coprocessor/coprocessor.h"
#include "models/power/power_board.h"

class KuvoImageTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kuvo-image-XXXXXX";
        folder_ = mkdtemp(pattern);
        backup_domain_set_folder(folder_);
        std::filesystem::create_directories(folder_ + "/bkp");
        std::filesystem::create_directories(folder_ + "/ext/apps_data/power_on");
        std::ofstream(folder_ + "/ext/apps_data/power_on/done.txt") << "done";  // set up already
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "---- device log ----\n%s\n", firmware_test_log().c_str());
        std::filesystem::remove_all(folder_);
    }

    // The card as the factory leaves it: the build's artwork.
    void put_factory_artwork_on_the_card() {
        std::filesystem::copy(ORVEX_ASSET_BUNDLE_DIR "/apps_assets", folder_ + "/ext/apps_assets",
                              std::filesystem::copy_options::recursive);
    }

    // Boots the image, starts the timer application with `args` and runs `body` with it on screen.
    void run_app(const char* args, const std::function<void(KuvoApp*)>& body) {
        firmware_test_run([&] {
            dexi_hal_nvm_init();
            dexi_hal_rtc_init();
            power_board_attach();  // charger and battery: the front panel starts once it is ready
            if (with_coprocessor_) coprocessor_attach();  // its radios answer: the Matter switch
            run_all_services();  // the start-up hooks (network, console) are not needed here
            input_ = static_cast<Input*>(dexi_record_open(RECORD_INPUT));
            timer_ = static_cast<KuvoTimer*>(dexi_record_open(RECORD_KUVO_TIMER));
            // As the mode switch does: the desktop replaces what runs (the power-on screen).
            auto* desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
            while (!desktop_replace_current_app(desktop, "kuvo", args)) dexi_delay_ms(10);
            auto* app = static_cast<KuvoApp*>(dexi_record_open(RECORD_KUVO_APP));
            dexi_delay_ms(500);
            body(app);
            dexi_record_close(RECORD_KUVO_APP);
            dexi_record_close(RECORD_DESKTOP);
        });
    }

    // A short press of `key`, held 100 ms.
    void press_and_release(InputKey key) {
        input_key_press(input_, key);
        dexi_delay_ms(100);
        input_key_release(input_, key);
    }

    std::string folder_;
    // A co-processor model on the link. Without one the link never comes up, which the supervisor
    // shows as an intercom error that locks the keys.
    bool with_coprocessor_ = true;
    Input* input_ = nullptr;
    KuvoTimer* timer_ = nullptr;
};
