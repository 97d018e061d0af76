// Signals a thread can be sent (dexi_thread_signal). An event loop installs a signal callback on
// its thread that stops the loop on DexiSignalExit.
#pragma once

#include <cstdint>

enum DexiSignal : uint32_t {
    DexiSignalExit = 0,
    DexiSignalAboutToExit = 1,
    // First value free for users.
    DexiSignalCustom = 100,
};
