// The log: levelled, tagged lines that go to every registered output (the log serial port, command
// line sessions following the log). One recursive mutex serialises whole lines, so a line is never
// interleaved with another and an output handler may itself log.
#pragma once

#include <cstddef>
#include <cstdint>

enum DexiLogLevel : uint8_t {
    DexiLogLevelDefault = 0,  // means Info when set
    DexiLogLevelNone = 1,
    DexiLogLevelError = 2,
    DexiLogLevelWarn = 3,
    DexiLogLevelInfo = 4,
    DexiLogLevelDebug = 5,
    DexiLogLevelTrace = 6,
};

// Receives every byte the log outputs, in registration order.
typedef void (*DexiLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    DexiLogHandlerCallback callback;
    void* context;
} DexiLogHandler;

#ifdef __cplusplus
extern "C" {
#endif

// Level Info, a fresh mutex and no output handlers. Called once by start-up, before the scheduler.
void dexi_log_init(void);

void dexi_log_print_format(DexiLogLevel level, const char* tag, const char* format, ...)
    __attribute__((__format__(__printf__, 3, 4)));

void dexi_log_puts(const char* text);
void dexi_log_putu32(uint32_t value);
void dexi_log_puthex32(uint32_t value);
// Sends raw bytes to every output. From an interrupt (or with interrupts masked) the bytes are
// dropped while a thread is writing a line.
void dexi_log_tx(const uint8_t* data, size_t size);

void dexi_log_set_level(DexiLogLevel level);
DexiLogLevel dexi_log_get_level(void);

// False when the same callback and context are already registered.
bool dexi_log_add_handler(DexiLogHandler handler);
// True when it was registered.
bool dexi_log_remove_handler(DexiLogHandler handler);

bool dexi_log_level_to_string(DexiLogLevel level, const char** text);
bool dexi_log_level_from_string(const char* text, DexiLogLevel* level);

#ifdef __cplusplus
}
#endif

#define DEXI_LOG_E(tag, format, ...) \
    dexi_log_print_format(DexiLogLevelError, tag, format, ##__VA_ARGS__)
#define DEXI_LOG_W(tag, format, ...) \
    dexi_log_print_format(DexiLogLevelWarn, tag, format, ##__VA_ARGS__)
#define DEXI_LOG_I(tag, format, ...) \
    dexi_log_print_format(DexiLogLevelInfo, tag, format, ##__VA_ARGS__)
#define DEXI_LOG_D(tag, format, ...) \
    dexi_log_print_format(DexiLogLevelDebug, tag, format, ##__VA_ARGS__)
#define DEXI_LOG_T(tag, format, ...) \
    dexi_log_print_format(DexiLogLevelTrace, tag, format, ##__VA_ARGS__)
