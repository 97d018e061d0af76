// Lines about problems the toolkit meets (a picture that is missing or does not decode), for the
// system's log. The GUI service installs the handler; without one the lines go nowhere.
#pragma once

#include <cstdint>

enum TkLogLevel : uint8_t {
    TkLogLevelTrace = 0,
    TkLogLevelInfo = 1,
    TkLogLevelWarn = 2,
    TkLogLevelError = 3,
    TkLogLevelUser = 4,
};

// Gets each line whole, ending in "\n". Runs in the thread that called the toolkit.
typedef void (*TkLogHandler)(TkLogLevel level, const char* line);

void tk_log_set_handler(TkLogHandler handler);
void tk_log(TkLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
