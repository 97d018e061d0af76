// Test scenes with the link: the board's co-processor model on the other end of the line and the
// intercom service running, in virtual time. Call from inside firmware_test_run.
#pragma once

#include <gtest/gtest.h>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "intercom/intercom.h"
#include "models/coprocessor/coprocessor.h"

// Starts a service thread as the image's start-up does.
inline void start_service(const char* name, uint32_t stack_size, DexiThreadCallback entry) {
    DexiThread* thread = dexi_thread_alloc_service(name, stack_size, entry, nullptr);
    dexi_thread_start(thread);
}

inline IntercomStatus intercom_status(Intercom* intercom) {
    IntercomStatus status;
    dexi_state_get(intercom_get_state(intercom), &status);
    return status;
}

// Waits (in device time) until `done()` holds; false if it did not within `limit_ms`.
template <typename Done>
bool wait_until(Done done, uint32_t limit_ms = 5000) {
    const uint32_t start = dexi_get_tick();
    while (!done()) {
        if (dexi_get_tick() - start >= limit_ms) return false;
        dexi_delay_ms(1);
    }
    return true;
}

// Attaches a fresh co-processor (prepare its channels and faults in `prepare`) and starts the
// intercom service; returns once the link has left its start-up.
template <typename Prepare>
Intercom* start_link(const CoprocessorConfig& config, Prepare prepare) {
    prepare(coprocessor_attach(config));
    start_service("IntercomSrv", 2048, intercom_srv);
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    EXPECT_TRUE(wait_until([&] { return intercom_status(intercom) != IntercomStatusUnknown; }));
    return intercom;
}

inline Intercom* start_link(const CoprocessorConfig& config = {}) {
    return start_link(config, [](Coprocessor&) {});
}
