// Key-value property printing.
#include "toolbox/property.h"

#include <cstdarg>

#include "dexi/core/check.h"

// Builds one key and one value in the caller's scratch strings and hands both to the callback. A
// single argument list feeds both, so the key parts must be consumed first.
void property_value_out(PropertyValueContext* ctx, const char* format, unsigned int nparts, ...) {
    dexi_check(ctx);
    dexi_check(ctx->key);
    dexi_check(ctx->value);
    dexi_check(ctx->out);

    va_list args;
    va_start(args, nparts);
    dexi_string_reset(ctx->key);
    for (unsigned int i = 0; i < nparts; ++i) {
        const char* part = va_arg(args, const char*);
        dexi_check(part);
        if (i > 0) dexi_string_push_back(ctx->key, ctx->sep);
        dexi_string_cat_str(ctx->key, part);
    }
    // The list now stands just past the key parts, which is where the arguments for `format`
    // begin.
    if (format) {
        dexi_string_vprintf(ctx->value, format, args);
    } else {
        const char* text = va_arg(args, const char*);
        dexi_check(text);
        dexi_string_set_str(ctx->value, text);
    }
    va_end(args);

    // The callback gets pointers into the scratch strings, which the next call overwrites.
    ctx->out(dexi_string_get_cstr(ctx->key), dexi_string_get_cstr(ctx->value), ctx->last,
             ctx->context);
}
