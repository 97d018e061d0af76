// The co-processor's reset line: a plain restart and the start into firmware-download mode.
#include <gtest/gtest.h>

#include "dexi/core/kernel.h"
#include "dexi_hal/power_917.h"
#include "firmware_test.h"
#include "models/coprocessor/coprocessor.h"

namespace {

TEST(Power917, ResetStartsTheCoprocessorInTheModeTheBootSelectLineAsks) {
    const struct {
        bool to_dfu;
        uint32_t blocks_ms;  // the pulse, and the hold of boot-select after it
        CoprocessorState after_boot;
    } cases[] = {
        {false, 20, CoprocessorState::SyncLeader},
        {true, 170, CoprocessorState::BootLoader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to_dfu ? "to_dfu" : "plain");
        firmware_test_run([&] {
            Coprocessor& peer = coprocessor_attach({});
            dexi_delay_ms(50);
            ASSERT_EQ(peer.state(), CoprocessorState::SyncLeader);

            const uint32_t start = dexi_get_tick();
            dexi_hal_power_reset_917(c.to_dfu);
            EXPECT_GE(dexi_get_tick() - start, c.blocks_ms);
            dexi_delay_ms(50);
            EXPECT_EQ(peer.state(), c.after_boot);
            EXPECT_EQ(peer.boots(), 2);

            // A plain restart afterwards always brings the firmware up again.
            dexi_hal_power_reset_917(false);
            dexi_delay_ms(50);
            EXPECT_EQ(peer.state(), CoprocessorState::SyncLeader);
            EXPECT_EQ(peer.boots_into_boot_loader(), c.to_dfu ? 1 : 0);
        });
    }
}

}  // namespace
