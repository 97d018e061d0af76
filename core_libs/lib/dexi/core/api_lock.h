// API lock: a one-shot completion signal for calls into a service. The caller allocates it, puts
// it into its request, waits, and frees it; the service thread unlocks it once the request is done
// (and the answer written).
#pragma once

#include "dexi/core/check.h"
#include "dexi/core/event_flag.h"
#include "dexi/core/status.h"

typedef DexiEventFlag* DexiApiLock;

constexpr uint32_t kDexiApiLockEvent = 1U << 0;

inline DexiApiLock dexi_api_lock_alloc_locked() {
    return dexi_event_flag_alloc();
}

inline void dexi_api_lock_wait_unlock(DexiApiLock lock) {
    dexi_check(dexi_event_flag_wait(lock, kDexiApiLockEvent, DexiFlagWaitAny, DexiWaitForever) ==
               kDexiApiLockEvent);
}

inline void dexi_api_lock_free(DexiApiLock lock) {
    dexi_event_flag_free(lock);
}

inline void dexi_api_lock_unlock(DexiApiLock lock) {
    dexi_event_flag_set(lock, kDexiApiLockEvent);
}

inline void dexi_api_lock_wait_unlock_and_free(DexiApiLock lock) {
    dexi_api_lock_wait_unlock(lock);
    dexi_api_lock_free(lock);
}
