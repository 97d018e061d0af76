// Debug app list ("Debug app list", app id "debug_app_list"): the debug applications of the image
// in table order; the chosen one replaces the list. Its settings entry is listed only while the
// board's debug flag ("Dev mode" in the system settings) is set.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t debug_app_list_entry(void* argument);

#ifdef __cplusplus
}
#endif
