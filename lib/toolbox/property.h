// Key-value property printing (device information for the command line and the HTTP API): a key
// made of several parts joined by a separator, and a formatted value, handed to an output callback.
#pragma once

#include <cstddef>

#include "dexi/core/string.h"

typedef void (*PropertyValueOut)(const char* key, const char* value, bool last, void* context);

typedef struct {
    DexiString* key;    // scratch for the joined key, owned by the caller
    DexiString* value;  // scratch for the value text, owned by the caller
    PropertyValueOut out;
    char sep;
    bool last;  // passed through to `out`
    void* context;
} PropertyValueContext;

#ifdef __cplusplus
extern "C" {
#endif

// The first `nparts` variadic arguments are texts joined by `ctx->sep` into the key. The value is
// the remaining arguments printed with `format`, or, when `format` is null, the next argument as a
// text.
void property_value_out(PropertyValueContext* ctx, const char* format, unsigned int nparts, ...);

#ifdef __cplusplus
}
#endif
