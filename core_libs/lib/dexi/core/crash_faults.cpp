// The processor's fault handlers of the board: a fault found while running firmware (a bad memory
// access, a division by zero, a stack past its budget, a misuse the kernel found) prints what the
// fault registers would say and ends in the crash path with the fault's name.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/crash_i.h"
#include "dexi/core/log_i.h"
#include "kernel/machine.h"

namespace {

// Accesses this close to address 0 are taken for the dereference of a null pointer.
constexpr uintptr_t kNullPageSize = 4096;

void fault_print(const char* text) {
    dexi_log_tx_unguarded(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

[[noreturn]] void memory_fault(const MachineFault& fault) {
    fault_print("\r\n\033[0;31mMem fault:\r\n");
    fault_print(" - data access violation\r\n");
    if(fault.address_valid) {
        char address[24];
        snprintf(address, sizeof(address), "%" PRIxPTR, fault.address);
        fault_print(" -- at 0x");
        fault_print(address);
        if(fault.address < kNullPageSize) fault_print(" -- NULL pointer dereference");
        if(fault.in_stack_guard) fault_print(" -- MPU fault, possibly stack overflow");
    }
    fault_print("\033[0m\r\n");
    dexi_crash("MemManage");
}

[[noreturn]] void usage_fault(const char* cause) {
    fault_print("\r\n\033[0;31mUsage fault\r\n");
    fault_print(cause);
    fault_print("\033[0m");
    dexi_crash("UsageFault");
}

[[noreturn]] void on_machine_fault(const MachineFault& fault) {
    switch(fault.kind) {
    case MachineFaultKind::KernelMisuse:
        dexi_crash(fault.message);
    case MachineFaultKind::MemoryAccess:
        memory_fault(fault);
    case MachineFaultKind::BusError:
        fault_print("\r\n\033[0;31mBus fault:\r\n");
        fault_print(" - precise data access\r\n");
        dexi_crash("BusFault");
    case MachineFaultKind::DivideByZero:
        usage_fault(" - division by zero\r\n");
    case MachineFaultKind::StackOverflow:
        usage_fault(" - stack overflow\r\n");
    case MachineFaultKind::Undefined:
        break;
    }
    usage_fault(" - undefined instruction\r\n");
}

}  // namespace

void dexi_crash_init(void) {
    machine_set_fault_handler(on_machine_fault);
}
