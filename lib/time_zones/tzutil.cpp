// The zone list: one pass over the table's names, then a sort.
#include "time_zones/tzutil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"

// Builds an array with one entry per table zone, each holding the offset and letter in effect at
// the given moment, and sorts it by offset. The array is sized from the same table that the name
// walk steps through. The entries borrow their strings from the zone data, so releasing the list
// frees just the array.
TzutilTzInfoList tzutil_compile_zone_list(const DateTime* datetime) {
    dexi_check(datetime);
    TzutilTzInfoList list{};
    list.entries = static_cast<TzutilTzInfo*>(calloc(utz_zone_count(), sizeof(TzutilTzInfo)));
    for (const char* name = utz_next_zone_name(nullptr); name != nullptr; name = utz_next_zone_name(name)) {
        utz_zone_t zone{};
        if (!utz_get_zone_by_name(name, &zone)) {
            dexi_log_print_format(DexiLogLevelError, "tzutil", "Cannot get zone %s", name);
            dexi_crash("Cannot get zone");
        }
        TzutilTzInfo& entry = list.entries[list.count++];
        entry.name = zone.name;
        entry.abbr_formatter = zone.abrev_formatter;
        entry.abbr_param = utz_get_current_offset(&zone, datetime, &entry.offset);
    }
    std::sort(list.entries, list.entries + list.count, [](const TzutilTzInfo& a, const TzutilTzInfo& b) {
        const int32_t offset_a = utz_offset_to_minutes(&a.offset);
        const int32_t offset_b = utz_offset_to_minutes(&b.offset);
        if (offset_a != offset_b) return offset_a < offset_b;
        return std::strcmp(a.name, b.name) < 0;
    });
    return list;
}

// Clearing the pointer and count leaves an empty list, so a repeated call reaches free with null,
// which does nothing.
void tzutil_info_list_free(TzutilTzInfoList* list) {
    dexi_check(list);
    free(list->entries);
    list->entries = nullptr;
    list->count = 0;
}
