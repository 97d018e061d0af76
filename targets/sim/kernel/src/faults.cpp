// Hardware faults of firmware code: a bad memory access, a division by zero or an instruction
// that cannot run on the CPU thread becomes a fault of the simulated processor, reported through
// the board's fault handler (the firmware's crash path) instead of killing the program silently.
// Faults on other host threads (models, test drivers) keep their usual handling.
#include <signal.h>
#include <sys/mman.h>

#include <cstring>

#include "cpu.h"

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kFaultStackSize = 512 * 1024;  // the crash path runs here after a stack overflow
struct sigaction previous[NSIG];
// The signal stack the CPU thread had before it took the fault stack. It must have it back before
// it ends: AddressSanitizer unmaps whatever signal stack a thread has when the thread ends, and
// the shared fault stack, unmapped, would later be reused for the sanitizer's own records and
// then handed to the next CPU thread as its signal stack.
thread_local stack_t thread_signal_stack{};
thread_local bool thread_signal_stack_replaced = false;

void pass_on(int signal, siginfo_t* info, void* context) {
    const struct sigaction& before = previous[signal];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
        before.sa_sigaction(signal, info, context);
        return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
        before.sa_handler(signal);
        return;
    }
    // Default action: the instruction faults again once the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
}

bool address_in_a_stack_guard(uintptr_t address) {
    const Cpu& c = cpu();
    for (const KernelTaskControl* task : c.tasks) {
        if (fiber_in_guard(&task->fiber, reinterpret_cast<const void*>(address))) return true;
    }
    return false;
}

MachineFault fault_of(int signal, const siginfo_t* info) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    switch (signal) {
    case SIGSEGV:
        return {MachineFaultKind::MemoryAccess, nullptr, address, true, address_in_a_stack_guard(address)};
    case SIGBUS:
        return {MachineFaultKind::BusError, nullptr, address, true, false};
    case SIGFPE:
        if (info->si_code == FPE_INTDIV) return {MachineFaultKind::DivideByZero, nullptr, 0, false, false};
        return {MachineFaultKind::Undefined, nullptr, 0, false, false};
    default:
        return {MachineFaultKind::Undefined, nullptr, 0, false, false};
    }
}

void on_fault(int signal, siginfo_t* info, void* context) {
    if (!cpu_is_cpu_thread()) {
        pass_on(signal, info, context);
        return;
    }
    cpu_raise_fault(fault_of(signal, info));
}

}  // namespace

// Called on the CPU thread before it runs firmware. One machine runs at a time, so its CPU
// threads share one signal stack.
void cpu_install_fault_handlers() {
    static void* fault_stack = nullptr;
    if (fault_stack == nullptr) {
        void* memory = mmap(nullptr, kFaultStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory != MAP_FAILED) fault_stack = memory;
    }
    if (fault_stack != nullptr) {
        stack_t stack{};
        stack.ss_sp = fault_stack;
        stack.ss_size = kFaultStackSize;
        if (sigaltstack(&stack, &thread_signal_stack) == 0) thread_signal_stack_replaced = true;
    }
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : kFaultSignals) {
        struct sigaction action {};
        action.sa_sigaction = on_fault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &previous[signal]);
    }
}

// Called on the CPU thread before it ends.
void cpu_restore_signal_stack() {
    if (!thread_signal_stack_replaced) return;
    thread_signal_stack_replaced = false;
    sigaltstack(&thread_signal_stack, nullptr);
}
