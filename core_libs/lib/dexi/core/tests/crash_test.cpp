// The crash path: what a failed check, assertion or explicit crash prints on the log port before
// the device halts.
// Assertions of the standard library are the subject here, so they stay on in every build type.
#undef NDEBUG
#include <cassert>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dexi/core/check.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "interrupt_helper.h"
#include "kernel/exit_status.h"

namespace {

struct CrashCase {
    const char* name;
    std::function<void()> scenario;
    const char* report;  // a regular expression over the report
};

void PrintTo(const CrashCase& crash, std::ostream* out) {
    *out << crash.name;
}

class CrashReport : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashReport, HaltsWithTheMessageOfItsCause) {
    EXPECT_EXIT(firmware_test_run(GetParam().scenario), testing::ExitedWithCode(kExitStatusHalt),
                GetParam().report);
}

bool volatile_false() {
    static volatile bool value = false;
    return value;
}

// Faults of the processor: the sanitizers must not catch them first.
[[gnu::no_sanitize("undefined")]] void store_near_null() {
    static volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
}

volatile int division_result = 0;

[[gnu::no_sanitize("undefined")]] void divide_by_zero() {
    static volatile int numerator = 7;
    static volatile int zero = 0;
    division_result = numerator / zero;
}

// Runs `body` in a thread of its own with a stack budget of 1024 bytes.
void in_small_thread(int32_t (*body)(void*)) {
    DexiThread* thread = dexi_thread_alloc_ex("Small", 1024, body, nullptr);
    dexi_thread_start(thread);
    dexi_thread_join(thread);
}

// Uses more than the budget (but less than the simulator's host stack), then blocks.
int32_t use_twice_the_budget(void*) {
    volatile uint8_t area[64 * 1024];
    for(size_t index = 0; index < sizeof area; index += 16) area[sizeof area - 1 - index] = 1;
    dexi_delay_ms(1);
    return 0;
}

// Runs off the end of the host stack into its guard.
int32_t recurse_deeply(void* depth) {
    volatile uint8_t frame[1024];
    frame[0] = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(depth));
    if(!volatile_false()) recurse_deeply(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(depth) + 1));
    return frame[0];
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CrashReport,
    testing::Values(
        CrashCase{"Check", [] { dexi_check(volatile_false()); }, "\\[CRASH\\]\\[Test\\] dexi_check failed"},
        CrashCase{"Assert", [] { dexi_assert(volatile_false()); },
                  "\\[CRASH\\]\\[Test\\] dexi_assert failed"},
        CrashCase{"Message", [] { dexi_crash("Kernel is Dead"); },
                  "\\[CRASH\\]\\[Test\\] Kernel is Dead"},
        CrashCase{"NullMessage", [] { dexi_crash(nullptr); }, "\\[CRASH\\]\\[Test\\] Fatal Error"},
        CrashCase{"InInterrupt", [] { run_in_interrupt([] { dexi_crash("bad irq"); }); },
                  "\\[CRASH\\]\\[ISR TestIrq\\] bad irq"},
        CrashCase{"LibraryAssertion", [] { assert(volatile_false() && "queue not empty"); },
                  "\\[CRASH\\]\\[Test\\] volatile_false\\(\\) && \"queue not empty\""},
        CrashCase{"KernelMisuse",
                  [] {
                      kernel_critical_enter();
                      kernel_task_delay(1);
                  },
                  "\\[CRASH\\]\\[Test\\] blocking call inside a critical section"},
        CrashCase{"NullPointer", [] { store_near_null(); },
                  "Mem fault:\r\n - data access violation\r\n -- at 0x10 -- NULL pointer dereference\033\\[0m\r\n"
                  "\r\n\033\\[0;31m\\[CRASH\\]\\[Test\\] MemManage"},
        CrashCase{"DivisionByZero", [] { divide_by_zero(); },
                  "Usage fault\r\n - division by zero\r\n\033\\[0m\r\n\033\\[0;31m\\[CRASH\\]\\[Test\\] UsageFault"},
        CrashCase{"StackPastItsBudget", [] { in_small_thread(use_twice_the_budget); },
                  "Usage fault\r\n - stack overflow\r\n\033\\[0m\r\n\033\\[0;31m\\[CRASH\\]\\[Small\\] UsageFault"},
        CrashCase{"StackRunOff", [] { in_small_thread([](void*) { return recurse_deeply(nullptr); }); },
                  "Mem fault:\r\n - data access violation\r\n -- at 0x[0-9a-f]+ -- MPU fault, possibly stack overflow"
                  "\033\\[0m\r\n\r\n\033\\[0;31m\\[CRASH\\]\\[Small\\] MemManage"}),
    [](const testing::TestParamInfo<CrashCase>& case_info) { return std::string(case_info.param.name); });

TEST(CrashReport, ListsRegistersStackHeapAndHaltNotice) {
    EXPECT_EXIT(firmware_test_run([] { dexi_crash("boom"); }),
                testing::ExitedWithCode(kExitStatusHalt),
                "boom\r\n\tr0 : [0-9a-f]+\r\n\tr1 : 0\r\n(\tr[0-9]+ : [0-9a-f]+\r\n){9}"
                "\tr11 : 0\r\n\tlr : [0-9a-f]+"
                "\r\n\tstack watermark: [0-9]+"
                "\r\n\t     heap total: 1048576"
                "\r\n\t      heap free: [0-9]+"
                "\r\n\t heap watermark: [0-9]+\r\n\n"
                "No additional crash handler defined.\r\n"
                "\r\nSystem halted. Connect debugger for more info\r\n");
}

}  // namespace
