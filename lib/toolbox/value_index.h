// Lookup of a text in a list of texts (settings menus map a stored value to its list position).
#pragma once

#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif

// The index of the first entry equal to `value`; null entries are skipped. 0 when none matches,
// so an unknown value selects the first entry.
size_t value_index_string(const char* value, const char* const values[], size_t count);

#ifdef __cplusplus
}
#endif
