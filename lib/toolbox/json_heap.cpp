// Installs cJSON's allocation hooks. It only stores two function pointers, so it is safe to run
// as a static constructor, before the device heap is even set up.
#include "toolbox/json_heap.h"

#include <cjson/cJSON.h>

#include <cstdlib>

namespace {

// cJSON asks for zero bytes on no path we use, but the device heap stops the system on it.
void* json_heap_malloc(size_t size) { return malloc(size > 0 ? size : 1); }

void json_heap_free(void* pointer) {
    if (pointer) free(pointer);
}

[[gnu::constructor]] void json_heap_install_at_start() { json_heap_hooks_install(); }

}  // namespace

void json_heap_hooks_install(void) {
    cJSON_Hooks hooks{json_heap_malloc, json_heap_free};
    cJSON_InitHooks(&hooks);
}
