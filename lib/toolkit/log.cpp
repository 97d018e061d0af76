// The toolkit's log lines: formatted into a bounded line and handed to the installed handler.
#include "toolkit/log.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t kLineMax = 160;

TkLogHandler handler;

}  // namespace

void tk_log_set_handler(TkLogHandler new_handler) {
    handler = new_handler;
}

void tk_log(TkLogLevel level, const char* format, ...) {
    if(!handler) return;
    char line[kLineMax];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof(line) - 1, format, arguments);
    va_end(arguments);
    if(length < 0) return;
    // A cut line still ends as a line.
    size_t end = size_t(length) < sizeof(line) - 2 ? size_t(length) : sizeof(line) - 2;
    line[end] = '\n';
    line[end + 1] = '\0';
    handler(level, line);
}
