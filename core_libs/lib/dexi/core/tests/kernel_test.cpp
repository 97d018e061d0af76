// Kernel helpers: how long delays block, where they spin instead, and what the context queries
// report in threads, critical sections and interrupt handlers.
#include <gtest/gtest.h>

#include "dexi/core/kernel.h"
#include "firmware_test.h"
#include "interrupt_helper.h"
#include "kernel/exit_status.h"

namespace {

struct DelayCase {
    uint32_t milliseconds;
    uint32_t expected_ticks;
};

TEST(KernelHelpers, DelayMsBlocksOneTickMoreThanAskedSoFullMillisecondsPass) {
    firmware_test_run([] {
        // Zero returns at once. Any other delay gets one extra tick, because the call may come
        // late in the current tick: 1 ms blocks for 2 ticks and 10 ms for 11.
        for(const DelayCase& delay : {DelayCase{0, 0}, DelayCase{1, 2}, DelayCase{10, 11}}) {
            const uint32_t start = dexi_get_tick();
            dexi_delay_ms(delay.milliseconds);
            EXPECT_EQ(dexi_get_tick() - start, delay.expected_ticks) << delay.milliseconds << " ms";
        }
        const uint32_t start = dexi_get_tick();
        // A delay given in ticks is exact and gets no extra tick.
        dexi_delay_tick(7);
        EXPECT_EQ(dexi_get_tick() - start, 7u);
        EXPECT_EQ(dexi_kernel_get_tick_frequency(), 1000u);
        EXPECT_EQ(dexi_ms_to_ticks(1234), 1234u);
    });
}

TEST(KernelHelpers, ContextQueriesAndSpinningDelayInsideAnInterrupt) {
    firmware_test_run([] {
        EXPECT_TRUE(dexi_kernel_is_running());
        EXPECT_FALSE(dexi_kernel_is_irq_or_masked());
        {
            // Masks interrupts until the end of this block, which is enough for the query to
            // answer true in a plain thread.
            DexiCriticalSection critical;
            EXPECT_TRUE(dexi_kernel_is_irq_or_masked());
        }
        bool in_interrupt = false;
        uint32_t spun = 0;
        run_in_interrupt([&] {
            in_interrupt = dexi_kernel_is_irq_or_masked();
            const uint32_t start = dexi_get_tick();
            // A handler cannot block, so the delay spins, and it takes exactly 3 ticks instead of
            // the 4 a thread would wait.
            dexi_delay_ms(3);
            spun = dexi_get_tick() - start;
        });
        EXPECT_TRUE(in_interrupt);
        EXPECT_EQ(spun, 3u);
    });
}

TEST(KernelHelpers, BlockingDelayInsideAnInterruptStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unlike the delay in milliseconds, the tick delay has no spinning variant: called from the
    // handler, it fails a check and halts.
    EXPECT_EXIT(firmware_test_run([] { run_in_interrupt([] { dexi_delay_tick(1); }); }),
                testing::ExitedWithCode(kExitStatusHalt), "dexi_check failed");
}

}  // namespace
