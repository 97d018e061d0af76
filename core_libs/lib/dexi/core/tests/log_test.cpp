// The log: the exact line format, level filtering, output handlers, raw output helpers, level
// texts, and output from interrupts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "firmware_test.h"
#include "interrupt_helper.h"
#include "kernel/exit_status.h"

namespace {

// Every call of an output handler, one entry per call.
void record_output(const uint8_t* data, size_t size, void* context) {
    // Built from pointer and size, so the data needs no terminator. One entry per call also lets
    // the tests see how the output was split up.
    static_cast<std::vector<std::string>*>(context)->emplace_back(
        reinterpret_cast<const char*>(data), size);
}

// Registers a recording handler for the length of a scenario step.
class LogRecorder {
public:
    // The log knows a handler by its callback and context together. handler() builds the same pair
    // each time, so the destructor removes exactly what was added here. The context is the address
    // of calls, so a recorder has to stay where it was created.
    LogRecorder() { EXPECT_TRUE(dexi_log_add_handler(handler())); }
    ~LogRecorder() { EXPECT_TRUE(dexi_log_remove_handler(handler())); }
    DexiLogHandler handler() { return {record_output, &calls}; }
    std::vector<std::string> calls;
};

TEST(Log, LineIsTickColouredLevelTagMessageAndLineEndInOneOutput) {
    firmware_test_run([] {
        // Moves the tick count on, so that the prefix of the line has several digits.
        dexi_delay_ms(1233);
        LogRecorder recorder;
        // Read once for both lines: time is virtual and nothing between here and the second line
        // blocks, so they carry the same tick.
        uint32_t tick = dexi_get_tick();
        dexi_log_print_format(DexiLogLevelError, "SvcStartup", "Starting %d services", 28);
        DEXI_LOG_W("KuvoTimer", "paused");
        std::vector<std::string> expected = {
            std::to_string(tick) + " \033[0;31m[E][SvcStartup] \033[0mStarting 28 services\r\n",
            std::to_string(tick) + " \033[0;33m[W][KuvoTimer] \033[0mpaused\r\n"};
        // Two entries for two lines shows that each line reaches the handler whole, in one call,
        // and not piece by piece.
        EXPECT_EQ(recorder.calls, expected);
    });
}

struct LevelCase {
    DexiLogLevel set;
    DexiLogLevel line;
    bool printed;
};

// A line is printed when its level is not above the one set. Default acts as Info: an Info line
// passes and a Debug line is dropped. None drops even errors.
TEST(Log, LinesAboveTheCurrentLevelAreDropped) {
    firmware_test_run([] {
        for(const LevelCase& c : {
                LevelCase{DexiLogLevelDefault, DexiLogLevelInfo, true},
                LevelCase{DexiLogLevelDefault, DexiLogLevelDebug, false},
                LevelCase{DexiLogLevelTrace, DexiLogLevelTrace, true},
                LevelCase{DexiLogLevelWarn, DexiLogLevelInfo, false},
                LevelCase{DexiLogLevelWarn, DexiLogLevelError, true},
                LevelCase{DexiLogLevelNone, DexiLogLevelError, false},
            }) {
            dexi_log_set_level(c.set);
            // A new recorder for each case, so the count covers only this case's line.
            LogRecorder recorder;
            dexi_log_print_format(c.line, "Levels", "line");
            EXPECT_EQ(recorder.calls.size(), c.printed ? 1u : 0u)
                << "level " << int(c.set) << ", line " << int(c.line);
        }
        dexi_log_set_level(DexiLogLevelDefault);
        // Setting Default stores Info, so the getter does not give back the value that was passed
        // in.
        EXPECT_EQ(dexi_log_get_level(), DexiLogLevelInfo);
    });
}

TEST(Log, HandlersAreUniqueAndCalledInRegistrationOrder) {
    firmware_test_run([] {
        std::vector<std::string> first;
        std::vector<std::string> second;
        DexiLogHandler a = {record_output, &first};
        // Same callback as a but another context, which makes it a different handler; only an
        // equal pair is refused.
        DexiLogHandler b = {record_output, &second};
        EXPECT_TRUE(dexi_log_add_handler(a));
        EXPECT_FALSE(dexi_log_add_handler(a));
        EXPECT_TRUE(dexi_log_add_handler(b));
        dexi_log_puts("once");
        EXPECT_EQ(first, std::vector<std::string>{"once"}) << "a second registration is ignored";
        EXPECT_EQ(second, std::vector<std::string>{"once"});
        EXPECT_TRUE(dexi_log_remove_handler(a));
        EXPECT_FALSE(dexi_log_remove_handler(a));
        dexi_log_puts("again");
        // Still one entry, since a was removed before the second text, while b has received both.
        EXPECT_EQ(first.size(), 1u);
        EXPECT_EQ(second.size(), 2u);
        EXPECT_TRUE(dexi_log_remove_handler(b));
    });
}

void log_from_handler(const uint8_t* data, size_t size, void* context) {
    auto* depth = static_cast<int*>(context);
    // Only the first call logs. The nested line calls this handler again with the depth at 2,
    // where the recursion ends.
    if(++*depth == 1) dexi_log_print_format(DexiLogLevelInfo, "Nested", "from a handler");
}

TEST(Log, HandlerMayLogItself) {
    firmware_test_run([] {
        int depth = 0;
        DexiLogHandler nested = {log_from_handler, &depth};
        dexi_log_add_handler(nested);
        dexi_log_print_format(DexiLogLevelInfo, "Outer", "line");
        dexi_log_remove_handler(nested);
        // One call for the outer line and one for the nested line, so logging from inside a
        // handler neither deadlocks nor loses the line.
        EXPECT_EQ(depth, 2);
    });
    EXPECT_NE(firmware_test_log().find("[I][Nested] \033[0mfrom a handler\r\n"), std::string::npos);
}

TEST(Log, NumbersAreWrittenWithoutPadding) {
    firmware_test_run([] {
        LogRecorder recorder;
        dexi_log_putu32(0);
        dexi_log_putu32(4294967295u);
        // Hexadecimal output has no 0x prefix, uses lower-case digits and drops leading zeros:
        // 0x1F becomes 1f.
        dexi_log_puthex32(0);
        dexi_log_puthex32(0xDEADBEEF);
        dexi_log_puthex32(0x1F);
        std::vector<std::string> expected = {"0", "4294967295", "0", "deadbeef", "1f"};
        EXPECT_EQ(recorder.calls, expected);
    });
}

TEST(Log, LevelTextsRoundTrip) {
    // Indexed by the enum value, so the order has to follow the levels from Default to Trace.
    const char* texts[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
    for(int level = DexiLogLevelDefault; level <= DexiLogLevelTrace; level++) {
        const char* text = nullptr;
        ASSERT_TRUE(dexi_log_level_to_string(static_cast<DexiLogLevel>(level), &text));
        EXPECT_STREQ(text, texts[level]);
        DexiLogLevel parsed = DexiLogLevelNone;
        ASSERT_TRUE(dexi_log_level_from_string(texts[level], &parsed));
        EXPECT_EQ(parsed, level);
    }
    const char* text = nullptr;
    // Trace is 6, the last index of the table, so 7 is the first value without a text.
    EXPECT_FALSE(dexi_log_level_to_string(static_cast<DexiLogLevel>(7), &text));
    DexiLogLevel parsed = DexiLogLevelNone;
    EXPECT_FALSE(dexi_log_level_from_string("verbose", &parsed));
    // Parsing is case-sensitive: "info" is accepted and "Info" is not.
    EXPECT_FALSE(dexi_log_level_from_string("Info", &parsed));
}

// Raises an interrupt that logs while this thread is inside an output handler, that is while it
// holds the log mutex.
void interrupt_while_writing(const uint8_t* data, size_t size, void* context) {
    auto* raised = static_cast<bool*>(context);
    // The flag is set before the interrupt is raised. If the interrupt's text did reach the
    // handlers, this one would be entered again and must not raise another interrupt.
    if(*raised) return;
    *raised = true;
    // The helper's one-tick delay lets the interrupt run while the thread is still inside its own
    // dexi_log_puts call.
    run_in_interrupt([] { dexi_log_puts("from the interrupt"); });
}

TEST(Log, InterruptBytesAreDroppedWhileAThreadWrites) {
    firmware_test_run([] {
        LogRecorder recorder;
        // Nobody is writing here, so output from an interrupt gets through. This shows that the
        // later loss comes from the busy log and not from the interrupt context.
        run_in_interrupt([] { dexi_log_puts("alone"); });

        bool raised = false;
        DexiLogHandler writer = {interrupt_while_writing, &raised};
        // Added after the recorder, so the recorder has already taken "thread" when the interrupt
        // is raised.
        dexi_log_add_handler(writer);
        dexi_log_puts("thread");
        dexi_log_remove_handler(writer);

        // The text from the interrupt is missing altogether: it is dropped, not queued until the
        // thread has finished.
        std::vector<std::string> expected = {"alone", "thread"};
        EXPECT_EQ(recorder.calls, expected);
    });
}

TEST(Log, LevelAboveTraceStopsTheSystem) {
    // 7 is one above Trace. The setter does not clamp such a value but fails a check, which ends
    // the process with the halt status.
    EXPECT_EXIT(firmware_test_run([] { dexi_log_set_level(static_cast<DexiLogLevel>(7)); }),
                testing::ExitedWithCode(kExitStatusHalt), "dexi_check failed");
}

}  // namespace
