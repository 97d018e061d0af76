// The device heap underneath the memory manager: a first-fit free list with coalescing on a fixed
// arena. Callers hold the heap lock (HeapLock) around every call; nothing here locks by itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"

// A critical section: one CPU, and interrupts never allocate, so masking them is enough to keep
// every other thread off the free list.
class HeapLock {
public:
    HeapLock() { kernel_critical_enter(); }
    ~HeapLock() { kernel_critical_exit(); }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;
};

struct HeapFreeBlock {
    const void* address;  // of the block's header
    size_t size;          // of the whole block, header included
};

void heap_init();
bool heap_contains(const void* pointer);
// Zero-filled, at least `size` bytes, 8-byte aligned; stops the system when it cannot be served.
void* heap_allocate(size_t size);
void heap_release(void* pointer);
// Usable bytes of an allocated block (the request rounded up).
size_t heap_block_capacity(const void* pointer);

size_t heap_free_bytes();
size_t heap_minimum_free_bytes();
size_t heap_total_bytes();
size_t heap_largest_request();
// Copies up to `capacity` free blocks lying above `after` (null: from the start) into `blocks`.
size_t heap_collect_free_blocks(const void* after, HeapFreeBlock* blocks, size_t capacity);
