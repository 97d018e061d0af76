// What the bounded JSON reader needs of the runtime in a fuzz program: the device heap's figures
// (a 1 MiB heap, three quarters free) and a crash that the fuzzer reports.
#include <cstddef>
#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/memmgr.h"

extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }

size_t memmgr_get_total_heap(void) { return 1024 * 1024; }
size_t memmgr_get_free_heap(void) { return 768 * 1024; }
size_t memmgr_heap_get_max_free_block(void) { return 512 * 1024; }
