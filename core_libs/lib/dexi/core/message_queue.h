// Fixed-size message queue: a fixed number of messages of a fixed size, copied by value.
// Puts and gets work from threads and (with time-out 0) from interrupt handlers; an event loop can
// subscribe to it (In: a message waits, Out: a slot is free).
#pragma once

#include <cstdint>

#include "dexi/core/status.h"

typedef struct DexiMessageQueue DexiMessageQueue;

#ifdef __cplusplus
extern "C" {
#endif

// Both sizes non-zero; not from an interrupt.
DexiMessageQueue* dexi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
// Not from an interrupt, and not while an event loop is subscribed to it.
void dexi_message_queue_free(DexiMessageQueue* queue);

// Time-out in ticks (DexiWaitForever: no time-out; 0 inside interrupts).
DexiStatus dexi_message_queue_put(DexiMessageQueue* queue, const void* msg, uint32_t timeout);
DexiStatus dexi_message_queue_get(DexiMessageQueue* queue, void* msg, uint32_t timeout);

uint32_t dexi_message_queue_get_capacity(DexiMessageQueue* queue);
uint32_t dexi_message_queue_get_message_size(DexiMessageQueue* queue);
uint32_t dexi_message_queue_get_count(DexiMessageQueue* queue);
uint32_t dexi_message_queue_get_space(DexiMessageQueue* queue);

// Drops every message. DexiStatusErrorISR inside an interrupt.
DexiStatus dexi_message_queue_reset(DexiMessageQueue* queue);

#ifdef __cplusplus
}
#endif
