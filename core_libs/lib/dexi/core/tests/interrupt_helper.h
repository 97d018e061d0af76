// Test helper: runs a piece of firmware code as an interrupt handler of the simulated board, from a
// firmware thread, and returns once the handler has run.
#pragma once

#include <functional>

#include "dexi/core/kernel.h"
#include "kernel/kernel.h"
#include "kernel/machine.h"

constexpr int kTestIrq = 21;

inline void run_test_irq_handler(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
}

// Raises the test interrupt; its handler runs when the caller enters the kernel (the delay).
inline void run_in_interrupt(const std::function<void()>& handler) {
    machine_irq_register(kTestIrq, "TestIrq", run_test_irq_handler,
                         const_cast<std::function<void()>*>(&handler));
    machine_irq_raise(kTestIrq);
    dexi_delay_tick(1);
}
