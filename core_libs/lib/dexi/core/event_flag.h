// Event flag: 24 bits that threads and interrupt handlers set and threads wait for. An event loop
// can subscribe to it (In: any bit is set, Out: not all bits are set).
#pragma once

#include <cstdint>

#include "dexi/core/status.h"

typedef struct DexiEventFlag DexiEventFlag;

// Bits at or above this value are refused.
constexpr uint32_t kDexiEventFlagInvalidBits = 0xFF000000U;

#ifdef __cplusplus
extern "C" {
#endif

DexiEventFlag* dexi_event_flag_alloc(void);
// Not while an event loop is subscribed to it.
void dexi_event_flag_free(DexiEventFlag* flag);

// Returns the flags after setting, or a flag error (DexiFlagErrorParameter for bits beyond 24).
uint32_t dexi_event_flag_set(DexiEventFlag* flag, uint32_t bits);
// Returns the flags before clearing, or a flag error.
uint32_t dexi_event_flag_clear(DexiEventFlag* flag, uint32_t bits);
uint32_t dexi_event_flag_get(DexiEventFlag* flag);
// Waits for any or all of `bits` (DexiFlag options). Returns the flags at the moment the wait was
// satisfied, before clearing, or a flag error. Not from an interrupt.
uint32_t dexi_event_flag_wait(DexiEventFlag* flag, uint32_t bits, uint32_t options,
                              uint32_t timeout);

#ifdef __cplusplus
}
#endif
