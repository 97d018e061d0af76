// Counting semaphore (a maximum of 1 makes it binary). An event loop can subscribe to it (In: the
// count is above 0, Out: the count is below the maximum).
#pragma once

#include <cstdint>

#include "dexi/core/status.h"

typedef struct DexiSemaphore DexiSemaphore;

#ifdef __cplusplus
extern "C" {
#endif

// max_count >= 1, initial_count <= max_count; not from an interrupt.
DexiSemaphore* dexi_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
// Not while an event loop is subscribed to it.
void dexi_semaphore_free(DexiSemaphore* semaphore);

// Time-out in ticks (0 inside interrupts).
DexiStatus dexi_semaphore_acquire(DexiSemaphore* semaphore, uint32_t timeout);
// DexiStatusErrorResource when the count is already at its maximum.
DexiStatus dexi_semaphore_release(DexiSemaphore* semaphore);

uint32_t dexi_semaphore_get_count(DexiSemaphore* semaphore);
// How many releases the semaphore can still take.
uint32_t dexi_semaphore_get_space(DexiSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
