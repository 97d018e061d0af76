// The memory manager: every firmware allocation (malloc, calloc, realloc, strdup, free) is served
// by the device heap, a fixed arena of the board's heap size. Allocations are zero-filled and never
// fail for the caller: malloc(0), exhaustion and use from an interrupt stop the system.
// Allocations of a thread can be tracked to find what it leaves behind.
#pragma once

#include <cstddef>

#include "kernel/kernel.h"

using DexiThreadId = KernelTask*;

#ifdef __cplusplus
extern "C" {
#endif

// Makes the whole arena one free block and forgets every tracked thread. Start-up only.
void memmgr_init(void);

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
// The lowest free byte count since start (the watermark).
size_t memmgr_get_minimum_free_heap(void);
// The largest request that can be served right now.
size_t memmgr_heap_get_max_free_block(void);
// Prints every free block as "A <address> S <size>" on the caller's standard output.
void memmgr_heap_printf_free_blocks(void);

// Memory that is never freed. This board has no pool, so requests are served by the heap.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

// Tracks the allocations made by one thread. Enabling twice or disabling an untracked thread is a
// failed check.
void memmgr_heap_enable_thread_trace(DexiThreadId thread_id);
void memmgr_heap_disable_thread_trace(DexiThreadId thread_id);
// Bytes the thread allocated that are still allocated, or SIZE_MAX when it is not tracked.
size_t memmgr_heap_get_thread_memory(DexiThreadId thread_id);

#ifdef __cplusplus
}
#endif
