// The device heap: first-fit over an address-ordered free list, coalescing on release. Every
// block starts with an 8-byte header (the next free block and the block size, as offsets into the
// arena, so the header has the device's size on a 64-bit host). Sizes are multiples of 8 and
// every block starts 8-byte aligned. The free count and its watermark are kept as blocks move.
#include "dexi/core/memmgr_heap.h"

#include <cstring>

#include "dexi/core/check.h"
#include "dexi_hal/memory.h"

namespace {

struct BlockHeader {
    uint32_t next_free;  // offset of the next free block, or kListEnd; kAllocated when in use
    uint32_t size;       // bytes of the whole block, header included
};
static_assert(sizeof(BlockHeader) == 8, "the block header has the device's layout");

constexpr size_t kHeaderSize = sizeof(BlockHeader);
constexpr size_t kAlignment = 8;
// A remainder smaller than this is left inside the allocated block instead of split off.
constexpr size_t kMinimumBlockSize = kHeaderSize * 2;
constexpr uint32_t kListEnd = 0xFFFFFFFF;
constexpr uint32_t kAllocated = 0xFFFFFFFE;
static_assert(kDexiHalHeapSize % kAlignment == 0 && kDexiHalHeapSize < kAllocated);

alignas(kAlignment) uint8_t arena[kDexiHalHeapSize];
uint32_t first_free = kListEnd;
size_t free_bytes = 0;
size_t minimum_free_bytes = 0;
bool initialised = false;

BlockHeader* block_at(uint32_t offset) {
    return reinterpret_cast<BlockHeader*>(arena + offset);
}

uint32_t offset_of(const void* pointer) {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(pointer) - arena);
}

void ensure_initialised() {
    if(!initialised) heap_init();
}

// Links a released block back in address order and merges it with neighbours it touches.
void insert_free_block(uint32_t offset) {
    BlockHeader* block = block_at(offset);
    uint32_t previous = kListEnd;
    uint32_t next = first_free;
    while(next != kListEnd && next < offset) {
        previous = next;
        next = block_at(next)->next_free;
    }

    if(next != kListEnd && offset + block->size == next) {
        block->size += block_at(next)->size;
        block->next_free = block_at(next)->next_free;
    } else {
        block->next_free = next;
    }

    if(previous == kListEnd) {
        first_free = offset;
    } else if(previous + block_at(previous)->size == offset) {
        block_at(previous)->size += block->size;
        block_at(previous)->next_free = block->next_free;
    } else {
        block_at(previous)->next_free = offset;
    }
}

BlockHeader* header_of(const void* pointer) {
    dexi_check(heap_contains(pointer));
    uint32_t offset = offset_of(pointer);
    dexi_check(offset >= kHeaderSize && offset % kAlignment == 0);
    BlockHeader* block = block_at(offset - kHeaderSize);
    // A pointer that is not the start of a live block means a double free or a stray pointer.
    dexi_check(block->next_free == kAllocated);
    return block;
}

}  // namespace

void heap_init() {
    first_free = 0;
    block_at(0)->next_free = kListEnd;
    block_at(0)->size = static_cast<uint32_t>(kDexiHalHeapSize);
    free_bytes = kDexiHalHeapSize;
    minimum_free_bytes = kDexiHalHeapSize;
    initialised = true;
}

bool heap_contains(const void* pointer) {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto start = reinterpret_cast<uintptr_t>(arena);
    return address >= start && address < start + kDexiHalHeapSize;
}

void* heap_allocate(size_t size) {
    ensure_initialised();
    if(size > kDexiHalHeapSize) dexi_crash("out of memory");
    size_t wanted = (size + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);

    uint32_t previous = kListEnd;
    uint32_t current = first_free;
    while(current != kListEnd && block_at(current)->size < wanted) {
        previous = current;
        current = block_at(current)->next_free;
    }
    if(current == kListEnd) dexi_crash("out of memory");

    BlockHeader* block = block_at(current);
    uint32_t next = block->next_free;
    if(block->size - wanted >= kMinimumBlockSize) {
        uint32_t rest = current + static_cast<uint32_t>(wanted);
        block_at(rest)->size = block->size - static_cast<uint32_t>(wanted);
        block_at(rest)->next_free = next;
        block->size = static_cast<uint32_t>(wanted);
        next = rest;
    }
    if(previous == kListEnd) {
        first_free = next;
    } else {
        block_at(previous)->next_free = next;
    }

    block->next_free = kAllocated;
    free_bytes -= block->size;
    if(free_bytes < minimum_free_bytes) minimum_free_bytes = free_bytes;

    void* payload = arena + current + kHeaderSize;
    memset(payload, 0, block->size - kHeaderSize);
    return payload;
}

void heap_release(void* pointer) {
    BlockHeader* block = header_of(pointer);
    free_bytes += block->size;
    insert_free_block(offset_of(block));
}

size_t heap_block_capacity(const void* pointer) {
    return header_of(pointer)->size - kHeaderSize;
}

size_t heap_free_bytes() {
    ensure_initialised();
    return free_bytes;
}

size_t heap_minimum_free_bytes() {
    ensure_initialised();
    return minimum_free_bytes;
}

size_t heap_total_bytes() {
    return kDexiHalHeapSize;
}

size_t heap_largest_request() {
    ensure_initialised();
    size_t largest = 0;
    for(uint32_t offset = first_free; offset != kListEnd; offset = block_at(offset)->next_free) {
        if(block_at(offset)->size > largest) largest = block_at(offset)->size;
    }
    return largest > kHeaderSize ? largest - kHeaderSize : 0;
}

size_t heap_collect_free_blocks(const void* after, HeapFreeBlock* blocks, size_t capacity) {
    ensure_initialised();
    size_t count = 0;
    for(uint32_t offset = first_free; offset != kListEnd && count < capacity;
        offset = block_at(offset)->next_free) {
        if(after != nullptr && arena + offset <= after) continue;
        blocks[count++] = {arena + offset, block_at(offset)->size};
    }
    return count;
}
