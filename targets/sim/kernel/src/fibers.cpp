// Fibers: a stack switch of a few instructions, with the AddressSanitizer annotations it needs.
#include "fibers.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_ASAN 1
#endif
#endif

#if defined(KERNEL_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define KERNEL_NO_ASAN __attribute__((no_sanitize_address))
#else
#define KERNEL_NO_ASAN
#endif

namespace {

constexpr uint8_t kStackPaint = 0xA5;
// Unmapped below every stack: large enough that a frame with a big local array cannot jump over
// it into whatever lies below.
constexpr size_t kGuardSize = 64 * 1024;
// The painted bytes checked below a depth: a frame that went past it wrote some of them.
constexpr size_t kOverflowWindow = 32;

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "kernel: %s\n", what);
    std::abort();
}

void announce_switch(void** fake_stack_save, const Fiber* to) {
#if defined(KERNEL_ASAN)
    __sanitizer_start_switch_fiber(fake_stack_save, to->stack, to->stack_size);
#else
    (void)fake_stack_save;
    (void)to;
#endif
}

void finish_switch(void* fake_stack) {
#if defined(KERNEL_ASAN)
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#else
    (void)fake_stack;
#endif
}

// Saves the callee-saved registers, the SSE and x87 control words and the stack pointer of the
// caller in `*save_sp`, and resumes the fiber whose stack pointer is `load_sp`. Unlike
// swapcontext it leaves the signal mask alone, which spares a system call per switch.
extern "C" void kernel_fiber_switch_stacks(void** save_sp, void* load_sp);
asm(R"(
    .pushsection .text
    .globl kernel_fiber_switch_stacks
    .type kernel_fiber_switch_stacks, @function
kernel_fiber_switch_stacks:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size kernel_fiber_switch_stacks, . - kernel_fiber_switch_stacks
    .popsection
)");

constexpr uint64_t kInitialControlWords = 0x037F'0000'1F80;  // x87 control word, MXCSR: the defaults

// Lays out a new stack as the switch leaves a fiber, so that the first switch to it "returns"
// into `entry` with the stack aligned as after a call.
void prepare_stack(Fiber* fiber, void (*entry)()) {
    auto* top = reinterpret_cast<uint64_t*>(fiber->stack + fiber->stack_size);
    uint64_t* sp = top - 9;
    sp[0] = kInitialControlWords;
    for (int index = 1; index <= 6; ++index) sp[index] = 0;  // r15, r14, r13, r12, rbx, rbp
    sp[7] = reinterpret_cast<uint64_t>(entry);
    sp[8] = 0;  // where `entry` would find its return address
    fiber->sp = sp;
}

}  // namespace

void fiber_create(Fiber* fiber, size_t size, void (*entry)(), bool paint) {
    const size_t guard = kGuardSize;
    size = (size + page_size() - 1) & ~(page_size() - 1);
    void* memory = mmap(nullptr, size + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) fail("cannot map a task stack");
    // The lowest pages stay unmapped: a task that runs off its stack faults instead of writing
    // into whatever lies below.
    if (mprotect(memory, guard, PROT_NONE) != 0) fail("cannot guard a task stack");
    fiber->mapping = static_cast<uint8_t*>(memory);
    fiber->mapping_size = size + guard;
    fiber->stack = fiber->mapping + guard;
    fiber->stack_size = size;
    if (paint) std::memset(fiber->stack, kStackPaint, size);
    prepare_stack(fiber, entry);
}

void fiber_destroy(Fiber* fiber) {
    if (fiber->mapping == nullptr) return;
#if defined(KERNEL_ASAN)
    // Frames that were never left still have poisoned red zones in the shadow.
    __asan_unpoison_memory_region(fiber->stack, fiber->stack_size);
#endif
    munmap(fiber->mapping, fiber->mapping_size);
    fiber->mapping = nullptr;
    fiber->stack = nullptr;
}

void fiber_adopt_thread(Fiber* fiber) {
    pthread_attr_t attributes;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &address, &size);
        pthread_attr_destroy(&attributes);
    }
    fiber->stack = static_cast<uint8_t*>(address);
    fiber->stack_size = size;
}

void fiber_switch(Fiber* from, Fiber* to) {
    from->saved_errno = errno;
    announce_switch(&from->fake_stack, to);
    kernel_fiber_switch_stacks(&from->sp, to->sp);
    finish_switch(from->fake_stack);
    errno = from->saved_errno;
}

void fiber_leave(Fiber* to) {
    announce_switch(nullptr, to);
    void* abandoned = nullptr;
    kernel_fiber_switch_stacks(&abandoned, to->sp);
    fail("a fiber left for good was resumed");
}

void fiber_started() { finish_switch(nullptr); }


KERNEL_NO_ASAN size_t fiber_stack_used(const Fiber* fiber) {
    if (fiber->mapping == nullptr) return 0;
    size_t untouched = 0;
    while (untouched < fiber->stack_size && fiber->stack[untouched] == kStackPaint) ++untouched;
    return fiber->stack_size - untouched;
}

KERNEL_NO_ASAN bool fiber_stack_exceeded(const Fiber* fiber, size_t depth) {
    if (fiber->mapping == nullptr || depth + kOverflowWindow > fiber->stack_size) return false;
    const uint8_t* window = fiber->stack + fiber->stack_size - depth - kOverflowWindow;
    for (size_t index = 0; index < kOverflowWindow; ++index) {
        if (window[index] != kStackPaint) return true;
    }
    return false;
}

bool fiber_in_guard(const Fiber* fiber, const void* address) {
    const auto* byte = static_cast<const uint8_t*>(address);
    return fiber->mapping != nullptr && byte >= fiber->mapping && byte < fiber->stack;
}
