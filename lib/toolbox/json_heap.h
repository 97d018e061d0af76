// cJSON on the device heap: every JSON tree and printed text is a device allocation, so heap
// figures and exhaustion behave as on the device, and a printed text may be released with free().
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Points cJSON's allocator at the device heap. Runs by itself before start-up in any image that
// links the toolbox; calling it again is harmless.
void json_heap_hooks_install(void);

#ifdef __cplusplus
}
#endif
