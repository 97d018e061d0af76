// Fibers over ucontext, with the AddressSanitizer annotations that a stack switch needs.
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

[[gnu::noinline]] void prepare_context(Fiber* fiber, void (*entry)()) {
    if (getcontext(&fiber->context) != 0) fail("getcontext failed");
    fiber->context.uc_link = nullptr;
    fiber->context.uc_stack.ss_sp = fiber->stack;
    fiber->context.uc_stack.ss_size = fiber->stack_size;
    makecontext(&fiber->context, entry, 0);
}

}  // namespace

void fiber_create(Fiber* fiber, size_t size, void (*entry)()) {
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
    std::memset(fiber->stack, kStackPaint, size);
    prepare_context(fiber, entry);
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
    if (swapcontext(&from->context, &to->context) != 0) fail("swapcontext failed");
    finish_switch(from->fake_stack);
    errno = from->saved_errno;
}

void fiber_leave(Fiber* to) {
    announce_switch(nullptr, to);
    setcontext(&to->context);
    fail("setcontext failed");
}

void fiber_started() { finish_switch(nullptr); }

void fiber_returned_home() {
    finish_switch(nullptr);
#if defined(KERNEL_ASAN)
    __asan_handle_no_return();
#endif
}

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
