// Byte stream buffer: a ring of bytes with a trigger level, for one writer and one reader. An
// event loop can subscribe to it (In: bytes are available, Out: there is free space); an In
// subscriber is notified only once the bytes available reach the trigger level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/status.h"

typedef struct DexiStreamBuffer DexiStreamBuffer;

#ifdef __cplusplus
extern "C" {
#endif

// size non-zero; a reader waiting on an empty buffer wakes once trigger_level bytes arrived.
DexiStreamBuffer* dexi_stream_buffer_alloc(size_t size, size_t trigger_level);
// Not while an event loop is subscribed to it.
void dexi_stream_buffer_free(DexiStreamBuffer* buffer);

// Returns the bytes written (time-out 0 inside interrupts).
size_t dexi_stream_buffer_send(DexiStreamBuffer* buffer, const void* data, size_t length,
                               uint32_t timeout);
// Returns the bytes read (time-out 0 inside interrupts).
size_t dexi_stream_buffer_receive(DexiStreamBuffer* buffer, void* data, size_t length,
                                  uint32_t timeout);

size_t dexi_stream_buffer_bytes_available(DexiStreamBuffer* buffer);
size_t dexi_stream_buffer_spaces_available(DexiStreamBuffer* buffer);
bool dexi_stream_buffer_is_empty(DexiStreamBuffer* buffer);
bool dexi_stream_buffer_is_full(DexiStreamBuffer* buffer);
// Drops every byte.
DexiStatus dexi_stream_buffer_reset(DexiStreamBuffer* buffer);

#ifdef __cplusplus
}
#endif
