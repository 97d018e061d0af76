// Memory facts of the simulated board.
#include "dexi_hal/memory.h"

DexiHalMemoryHeapTrackMode dexi_hal_memory_get_heap_track_mode() { return DexiHalMemoryHeapTrackModeNone; }
