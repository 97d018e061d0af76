// The crash path: every failed check, assertion and fatal fault ends here. It masks interrupts,
// keeps what a debugger needs in the crash record, prints the report straight to the log outputs
// (the mutex of a thread that will never run again must not hold it back) and halts the device.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log_i.h"
#include "dexi/core/memmgr.h"
#include "dexi/core/thread.h"
#include "dexi_hal/cortex.h"
#include "kernel/kernel.h"
#include "kernel/machine.h"

namespace {

constexpr size_t kCrashRegisterCount = 12;

struct DexiCrashRecord {
    const char* message;
    uint32_t registers[kCrashRegisterCount];  // r0 to r11
    uint32_t link_register;
};

// Kept for a debugger, as on the device.
[[gnu::used]] volatile DexiCrashRecord dexi_crash_record;

// A crash inside the report (a failing output handler) must not recurse. Per host thread: under
// the test harness a halted machine leaves the process running for the next one.
thread_local bool crash_in_progress = false;

void crash_print(const char* text) {
    dexi_log_tx_unguarded(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void crash_print_number(uint32_t value, const char* format) {
    char text[12];
    snprintf(text, sizeof(text), format, static_cast<unsigned>(value));
    crash_print(text);
}

const char* crash_resolve_message(const char* message_or_code) {
    if(message_or_code == nullptr) return "Fatal Error";
    if(message_or_code == DEXI_CRASH_CODE_ASSERT) return "dexi_assert failed";
    if(message_or_code == DEXI_CRASH_CODE_CHECK) return "dexi_check failed";
    return message_or_code;
}

const char* crash_thread_name() {
    KernelTask* task = kernel_task_current();
    if(task == nullptr) return nullptr;
    const char* name = dexi_thread_get_name(task);
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

void crash_print_place() {
    if(kernel_in_isr()) {
        crash_print("[ISR ");
        const char* name = kernel_isr_name();
        if(name != nullptr) {
            crash_print(name);
        } else {
            crash_print_number(static_cast<uint32_t>(kernel_isr_number()), "%u");
        }
        crash_print("] ");
        return;
    }
    const char* name = crash_thread_name();
    crash_print("[");
    crash_print(name != nullptr ? name : "main");
    crash_print("] ");
}

void crash_print_report(const char* message) {
    crash_print("\r\n\033[0;31m[CRASH]");
    crash_print_place();
    crash_print(message);

    for(size_t index = 0; index < kCrashRegisterCount; index++) {
        crash_print("\r\n\tr");
        crash_print_number(static_cast<uint32_t>(index), "%u");
        crash_print(" : ");
        crash_print_number(dexi_crash_record.registers[index], "%x");
    }
    crash_print("\r\n\tlr : ");
    crash_print_number(dexi_crash_record.link_register, "%x");

    if(!kernel_in_isr()) {
        KernelTask* task = kernel_task_current();
        crash_print("\r\n\tstack watermark: ");
        crash_print_number(
            task != nullptr ? static_cast<uint32_t>(kernel_task_get_stack_never_used(task)) : 0,
            "%u");
    }

    crash_print("\r\n\t     heap total: ");
    crash_print_number(static_cast<uint32_t>(memmgr_get_total_heap()), "%u");
    crash_print("\r\n\t      heap free: ");
    crash_print_number(static_cast<uint32_t>(memmgr_get_free_heap()), "%u");
    crash_print("\r\n\t heap watermark: ");
    crash_print_number(static_cast<uint32_t>(memmgr_get_minimum_free_heap()), "%u");
    crash_print("\r\n\n");
}

}  // namespace

extern "C" void dexi_crash_handler(void) {
    crash_print("No additional crash handler defined.\r\n");
}

extern "C" [[noreturn]] void __dexi_crash_implementation(const char* message_or_code) {
    kernel_critical_enter();
    if(crash_in_progress) dexi_hal_cortex_halt();
    crash_in_progress = true;

    // The host cannot read the interrupted core registers. r0 holds what the device has there at
    // this point, the first argument; r1 to r11 read 0; lr is this call's return address.
    dexi_crash_record.message = message_or_code;
    dexi_crash_record.registers[0] =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(message_or_code));
    for(size_t index = 1; index < kCrashRegisterCount; index++) {
        dexi_crash_record.registers[index] = 0;
    }
    dexi_crash_record.link_register =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));

    crash_print_report(crash_resolve_message(message_or_code));
    dexi_crash_handler();
    crash_print("\r\nSystem halted. Connect debugger for more info\r\n");
    crash_print("\033[0m\r\n");
    dexi_hal_cortex_debug_enable(true);
    dexi_hal_cortex_halt();
}

// Failed assertions of the standard library stop the device like any other check. Host threads
// of the simulator keep the library's own behaviour. Not noexcept (unlike the library's
// declaration, which is why <cassert> stays out of this file): a halted task is unwound when the
// simulated machine shuts down.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file,
                                           unsigned int line, const char* function) {
    if(!machine_thread_uses_device_heap()) {
        fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, assertion);
        abort();
    }
    __dexi_crash_implementation(assertion);
}
