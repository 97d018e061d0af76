// The crash path: every failed check, assertion and explicit crash ends here, prints the crash
// report on the log outputs and halts the device. Nothing returns from a crash.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Prints the report and halts. `message_or_code` is a text, or one of the codes
// DEXI_CRASH_CODE_ASSERT / DEXI_CRASH_CODE_CHECK, or null for "Fatal Error".
[[noreturn]] void __dexi_crash_implementation(const char* message_or_code);

// Hook run during a crash, after the report and before the halt.
void dexi_crash_handler(void);

#ifdef __cplusplus
}
#endif

// Codes instead of texts keep the call sites of the many checks small on the device.
#define DEXI_CRASH_CODE_ASSERT ((const char*)1)
#define DEXI_CRASH_CODE_CHECK ((const char*)2)

#define dexi_crash(message) __dexi_crash_implementation(message)

#define dexi_check(condition)                                   \
    do {                                                        \
        if(!(condition)) {                                      \
            __dexi_crash_implementation(DEXI_CRASH_CODE_CHECK); \
        }                                                       \
    } while(0)

#define dexi_assert(condition)                                   \
    do {                                                         \
        if(!(condition)) {                                       \
            __dexi_crash_implementation(DEXI_CRASH_CODE_ASSERT); \
        }                                                        \
    } while(0)
