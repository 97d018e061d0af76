// The memory manager's API and the link-time wrappers of the standard allocation functions.
//
// Firmware threads (and the boot context) allocate from the device heap; host threads of the
// simulator keep the host heap. Frees and reallocs go by address: a block inside the arena
// belongs to the device heap whoever releases it. The per-thread allocation records are host
// bookkeeping, so they live on the host heap and never disturb the device's figures.
#include "dexi/core/memmgr.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "dexi/core/check.h"
#include "dexi/core/memmgr_heap.h"
#include "kernel/machine.h"

extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* pointer);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);
char* __real_strdup(const char* text);
}

namespace {

using BlockSizes = std::unordered_map<const void*, size_t>;
using TracedThreads = std::unordered_map<DexiThreadId, BlockSizes>;

// Never destroyed: host threads may still free device blocks while the process exits.
TracedThreads& traced_threads() {
    static TracedThreads* threads = [] {
        MachineHostHeapScope host_heap;
        return new TracedThreads();
    }();
    return *threads;
}

// Only firmware code runs on the CPU; host threads never are "in an interrupt" and must not wait
// for the kernel's lock, which they may already hold.
void check_not_in_interrupt() {
    if(machine_thread_uses_device_heap() && kernel_in_isr()) dexi_crash("memmgt in ISR");
}

void trace_allocation(const void* pointer, size_t size) {
    TracedThreads& threads = traced_threads();
    if(threads.empty()) return;
    auto thread = threads.find(kernel_task_current());
    if(thread == threads.end()) return;
    MachineHostHeapScope host_heap;
    thread->second[pointer] = size;
}

// Any thread may free a block on the allocator's behalf, so the record goes whoever frees it.
void trace_release(const void* pointer) {
    TracedThreads& threads = traced_threads();
    if(threads.empty()) return;
    MachineHostHeapScope host_heap;
    for(auto& [thread, blocks] : threads) {
        if(blocks.erase(pointer) != 0) return;
    }
}

void* device_malloc(size_t size) {
    check_not_in_interrupt();
    if(size == 0) dexi_crash("malloc(0)");
    HeapLock lock;
    void* pointer = heap_allocate(size);
    trace_allocation(pointer, size);
    return pointer;
}

void device_free(void* pointer) {
    check_not_in_interrupt();
    HeapLock lock;
    trace_release(pointer);
    heap_release(pointer);
}

void* device_realloc(void* pointer, size_t size) {
    void* moved = device_malloc(size);
    if(pointer != nullptr) {
        size_t capacity;
        {
            HeapLock lock;
            capacity = heap_block_capacity(pointer);
        }
        memcpy(moved, pointer, capacity < size ? capacity : size);
        device_free(pointer);
    }
    return moved;
}

}  // namespace

void memmgr_init() {
    HeapLock lock;
    heap_init();
    MachineHostHeapScope host_heap;
    traced_threads().clear();
}

size_t memmgr_get_free_heap() {
    return heap_free_bytes();
}

size_t memmgr_get_total_heap() {
    return heap_total_bytes();
}

size_t memmgr_get_minimum_free_heap() {
    return heap_minimum_free_bytes();
}

size_t memmgr_heap_get_max_free_block() {
    HeapLock lock;
    return heap_largest_request();
}

// Printing allocates (the line buffer), so the free list is copied out in batches and printed
// with the heap unlocked.
void memmgr_heap_printf_free_blocks() {
    constexpr size_t kBatch = 16;
    HeapFreeBlock blocks[kBatch];
    const void* after = nullptr;
    for(;;) {
        size_t count;
        {
            HeapLock lock;
            count = heap_collect_free_blocks(after, blocks, kBatch);
        }
        for(size_t index = 0; index < count; index++) {
            printf("A %p S %lu\r\n", blocks[index].address,
                   static_cast<unsigned long>(blocks[index].size));
        }
        if(count < kBatch) break;
        after = blocks[count - 1].address;
    }
}

void* memmgr_alloc_from_pool(size_t size) {
    return device_malloc(size);
}

size_t memmgr_pool_get_free() {
    return 0;
}

size_t memmgr_pool_get_max_block() {
    return 0;
}

void memmgr_heap_enable_thread_trace(DexiThreadId thread_id) {
    HeapLock lock;
    MachineHostHeapScope host_heap;
    bool inserted = traced_threads().try_emplace(thread_id).second;
    dexi_check(inserted);
}

void memmgr_heap_disable_thread_trace(DexiThreadId thread_id) {
    HeapLock lock;
    MachineHostHeapScope host_heap;
    dexi_check(traced_threads().erase(thread_id) == 1);
}

size_t memmgr_heap_get_thread_memory(DexiThreadId thread_id) {
    HeapLock lock;
    TracedThreads& threads = traced_threads();
    auto thread = threads.find(thread_id);
    if(thread == threads.end()) return SIZE_MAX;
    size_t total = 0;
    for(const auto& [pointer, size] : thread->second) total += size;
    return total;
}

extern "C" {

void* __wrap_malloc(size_t size) {
    if(!machine_thread_uses_device_heap()) return __real_malloc(size);
    return device_malloc(size);
}

void __wrap_free(void* pointer) {
    if(pointer == nullptr) return;
    if(heap_contains(pointer)) {
        device_free(pointer);
    } else {
        __real_free(pointer);
    }
}

void* __wrap_calloc(size_t count, size_t size) {
    if(!machine_thread_uses_device_heap()) return __real_calloc(count, size);
    if(size != 0 && count > SIZE_MAX / size) dexi_crash("out of memory");
    return device_malloc(count * size);
}

void* __wrap_realloc(void* pointer, size_t size) {
    if(pointer == nullptr) return __wrap_malloc(size);
    if(!heap_contains(pointer)) return __real_realloc(pointer, size);
    return device_realloc(pointer, size);
}

char* __wrap_strdup(const char* text) {
    if(!machine_thread_uses_device_heap()) return __real_strdup(text);
    size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(device_malloc(size));
    memcpy(copy, text, size);
    return copy;
}

}  // extern "C"
