// Lookup of a text in a list of texts.
#include "toolbox/value_index.h"

#include <cstring>

#include "dexi/core/check.h"

size_t value_index_string(const char* value, const char* const values[], size_t count) {
    dexi_check(value);
    dexi_check(values || count == 0);
    for (size_t i = 0; i < count; ++i) {
        if (values[i] && std::strcmp(values[i], value) == 0) return i;
    }
    return 0;
}
