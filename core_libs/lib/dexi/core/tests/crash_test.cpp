// The crash path: what a failed check, assertion or explicit crash prints on the log port before
// the device halts.
// Assertions of the standard library are the subject here, so they stay on in every build type.
#undef NDEBUG
#include <cassert>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dexi/core/check.h"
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
                  "\\[CRASH\\]\\[Test\\] volatile_false\\(\\) && \"queue not empty\""}),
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
