// Memory layout facts of the board that the memory manager needs.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the kernel heap (the arena all firmware allocations come from).
constexpr size_t kDexiHalHeapSize = 1024 * 1024;

enum DexiHalMemoryHeapTrackMode : uint8_t {
    DexiHalMemoryHeapTrackModeNone = 0,
    DexiHalMemoryHeapTrackModeMain = 1,
    DexiHalMemoryHeapTrackModeTree = 2,
    DexiHalMemoryHeapTrackModeAll = 3,
};

DexiHalMemoryHeapTrackMode dexi_hal_memory_get_heap_track_mode();
