// The zone list of the time settings and the HTTP time API: every zone with the offset and letter
// in effect at one moment, sorted by offset, then by name (byte order). Safe from any thread; the
// list is the caller's.
#pragma once

#include <cstddef>

#include "time_zones/utz.h"

typedef struct {
    const char* name;
    const char* abbr_formatter;
    const char* abbr_param;  // the letter in effect
    utz_offset_t offset;     // in effect
} TzutilTzInfo;

typedef struct {
    TzutilTzInfo* entries;
    size_t count;
} TzutilTzInfoList;

#ifdef __cplusplus
extern "C" {
#endif

// `datetime` is UTC.
TzutilTzInfoList tzutil_compile_zone_list(const DateTime* datetime);
void tzutil_info_list_free(TzutilTzInfoList* list);

#ifdef __cplusplus
}
#endif
