// lwIP's operating-system layer on the core runtime: tick, protection, mutexes, semaphores,
// mailboxes, threads, the per-thread semaphore of the sequential interface and the core-lock check.
#include "arch/sys_arch.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/thread.h"
#include "lwip/opt.h"
#include "lwip/priv/api_msg.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"

namespace {

// Translates lwIP's port calls into calls on runtime objects. lwIP keeps a handle per object;
// creating fills it and freeing sets it to null, which is what the sys_*_valid macros test. Two
// values are shared by all threads: the protection mutex, which sys_init must create before the
// first sys_arch_protect, and the id of the TCP/IP thread, which switches on the lock ownership
// check. Failed waits come back as lwIP's timeout codes, while a lock that cannot be taken or
// released ends in dexi_check.
constexpr const char* kTag = "LwipGlue";
// Local storage slot of the per-thread semaphore.
constexpr uint32_t kNetconnSemSlot = 0;

// Null until the TCP/IP thread marks itself through sys_arch_mark_tcpip_thread.
DexiThreadId tcpip_thread;

// For lwIP a timeout of 0 means no limit, while the runtime takes 0 as "do not wait", as the try
// functions below use it. So 0 becomes DexiWaitForever and 50 stays 50.
uint32_t to_timeout(u32_t lwip_timeout) { return lwip_timeout == 0 ? DexiWaitForever : lwip_timeout; }

// A notice for an accept mailbox (an error marker, not a connection) that would take a slot of the
// backlog's room: it is refused, which only loses the notice, so that every connection the backlog
// admits can be queued.
bool crowds_out_connections(DexiMessageQueue* queue, void* msg) {
    static_assert(DEFAULT_ACCEPTMBOX_SIZE != DEFAULT_TCP_RECVMBOX_SIZE && DEFAULT_ACCEPTMBOX_SIZE != TCPIP_MBOX_SIZE &&
                      DEFAULT_ACCEPTMBOX_SIZE != DEFAULT_UDP_RECVMBOX_SIZE &&
                      DEFAULT_ACCEPTMBOX_SIZE != DEFAULT_RAW_RECVMBOX_SIZE,
                  "accept mailboxes are told apart by their size");
    if (dexi_message_queue_get_capacity(queue) != DEFAULT_ACCEPTMBOX_SIZE) return false;
    err_t notice = ERR_OK;
    return lwip_netconn_is_err_msg(msg, &notice) && dexi_message_queue_get_space(queue) <= ORVEX_LISTEN_BACKLOG_MAX;
}

struct ThreadStart {
    lwip_thread_fn function;
    void* argument;
};

int32_t thread_body(void* context) {
    // Copied and freed before the call because a stack thread may run forever and would otherwise
    // hold the block for good.
    const ThreadStart start = *static_cast<ThreadStart*>(context);
    free(context);
    start.function(start.argument);
    return 0;
}

// A stack thread is nobody's to join: it frees itself once the reaper has reported its end.
void thread_state_changed(DexiThread* thread, DexiThreadState state, void*) {
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

}  // namespace

extern "C" {

// ---- Time and protection -----------------------------------------------------------------------

void sys_init(void) {}

// Passed on unscaled: lwIP counts in milliseconds, so its timers are right only while one tick is
// one millisecond.
u32_t sys_now(void) { return dexi_get_tick(); }

// As on the device, where it masks interrupts: a critical section (nestable), so the stack's short
// protected regions (pools, buffer counts) cost no mutex and never wait for another thread.
sys_prot_t sys_arch_protect(void) {
    __dexi_critical_enter();
    return 1;
}

void sys_arch_unprotect(sys_prot_t) { __dexi_critical_exit(); }

// ---- Mutexes -----------------------------------------------------------------------------------

err_t sys_mutex_new(sys_mutex_t* mutex) {
    *mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    SYS_STATS_INC_USED(mutex);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) { dexi_check(dexi_mutex_acquire(*mutex, DexiWaitForever) == DexiStatusOk); }

void sys_mutex_unlock(sys_mutex_t* mutex) { dexi_check(dexi_mutex_release(*mutex) == DexiStatusOk); }

void sys_mutex_free(sys_mutex_t* mutex) {
    SYS_STATS_DEC(mutex.used);
    dexi_mutex_free(*mutex);
    *mutex = nullptr;
}

// ---- Semaphores --------------------------------------------------------------------------------

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    *sem = dexi_semaphore_alloc(UINT16_MAX, count);
    SYS_STATS_INC_USED(sem);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) { dexi_semaphore_release(*sem); }

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    // The 1 is not a waiting time; it only has to differ from SYS_ARCH_TIMEOUT.
    return dexi_semaphore_acquire(*sem, to_timeout(timeout)) == DexiStatusOk ? 1 : SYS_ARCH_TIMEOUT;
}

void sys_sem_free(sys_sem_t* sem) {
    SYS_STATS_DEC(sem.used);
    dexi_semaphore_free(*sem);
    *sem = nullptr;
}

// ---- Mailboxes: queues of pointers -------------------------------------------------------------

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    // lwIP's own defaults for mailbox sizes are 0, so a size left out of lwipopts.h stops here. A
    // negative one would turn into a huge unsigned length.
    dexi_check(size > 0);
    *mbox = dexi_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    SYS_STATS_INC_USED(mbox);
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    // The address of msg is passed because the queue's element is the pointer itself, not the data
    // behind it.
    dexi_check(dexi_message_queue_put(*mbox, &msg, DexiWaitForever) == DexiStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    if (!crowds_out_connections(*mbox, msg) && dexi_message_queue_put(*mbox, &msg, 0) == DexiStatusOk) return ERR_OK;
    SYS_STATS_INC(mbox.err);
    return ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) { return sys_mbox_trypost(mbox, msg); }

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    // Received into a local because lwIP may pass a null msg to discard the message.
    void* received = nullptr;
    const uint32_t started = dexi_get_tick();
    if (dexi_message_queue_get(*mbox, &received, to_timeout(timeout)) != DexiStatusOk) {
        if (msg != nullptr) *msg = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    if (msg != nullptr) *msg = received;
    // Unsigned subtraction survives a wrap of the tick: from 0xFFFFFFFE to 3 gives 5.
    return dexi_get_tick() - started;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* received = nullptr;
    if (dexi_message_queue_get(*mbox, &received, 0) != DexiStatusOk) return SYS_MBOX_EMPTY;
    if (msg != nullptr) *msg = received;
    return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    SYS_STATS_DEC(mbox.used);
    dexi_message_queue_free(*mbox);
    *mbox = nullptr;
}

// ---- Threads -----------------------------------------------------------------------------------

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* argument, int stack_size, int priority) {
    // On the heap because the new thread may read it after this function has returned; thread_body
    // frees it.
    auto* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    *start = ThreadStart{function, argument};
    DexiThread* thread = dexi_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), thread_body, start);
    dexi_thread_set_priority(thread, static_cast<DexiThreadPriority>(priority));
    // Set before the start, so that even a thread that ends at once is freed. The returned pointer
    // is therefore good only while the thread lives.
    dexi_thread_set_state_callback(thread, thread_state_changed);
    dexi_thread_start(thread);
    return thread;
}

// ---- Per-thread semaphore of the sequential interface -------------------------------------------

sys_sem_t* sys_arch_netconn_sem_get(void) {
    // The slot holds the address of a heap cell containing the handle, since lwIP wants a pointer
    // to the handle.
    auto* sem = static_cast<sys_sem_t*>(dexi_thread_local_storage_pointer_get(dexi_thread_get_current_id(), kNetconnSemSlot));
    if (sem == nullptr) {
        // A thread that uses the stack without announcing itself still gets its semaphore.
        sys_arch_netconn_sem_alloc();
        sem = static_cast<sys_sem_t*>(dexi_thread_local_storage_pointer_get(dexi_thread_get_current_id(), kNetconnSemSlot));
    }
    return sem;
}

void sys_arch_netconn_sem_alloc(void) {
    const DexiThreadId self = dexi_thread_get_current_id();
    // Makes repeated calls harmless, including one that follows an allocation on first use.
    if (dexi_thread_local_storage_pointer_get(self, kNetconnSemSlot) != nullptr) return;
    auto* sem = static_cast<sys_sem_t*>(malloc(sizeof(sys_sem_t)));
    // Starts at 0 so that the first wait blocks until the stack signals completion.
    dexi_check(sys_sem_new(sem, 0) == ERR_OK);
    dexi_thread_local_storage_pointer_set(self, kNetconnSemSlot, sem);
}

void sys_arch_netconn_sem_free(void) {
    const DexiThreadId self = dexi_thread_get_current_id();
    auto* sem = static_cast<sys_sem_t*>(dexi_thread_local_storage_pointer_get(self, kNetconnSemSlot));
    if (sem == nullptr) return;
    sys_sem_free(sem);
    free(sem);
    // Clearing the slot lets a later use of the stack on this thread allocate a new semaphore
    // instead of finding the freed one.
    dexi_thread_local_storage_pointer_set(self, kNetconnSemSlot, nullptr);
}

// ---- Core-lock check ---------------------------------------------------------------------------

void sys_arch_mark_tcpip_thread(void) { tcpip_thread = dexi_thread_get_current_id(); }

void sys_arch_check_core_locking(void) {
    // Tested first, so that holding the core lock does not excuse a call made with interrupts
    // masked.
    if (dexi_kernel_is_irq_or_masked()) dexi_crash("Function called from an ISR");
    // Until the TCP/IP thread has marked itself, ownership is not tested, which lets start-up code
    // run without the lock. Afterwards the TCP/IP thread gets no exception: it too must own the
    // lock.
    if (tcpip_thread != nullptr && dexi_mutex_get_owner(lock_tcpip_core) != dexi_thread_get_current_id()) {
        dexi_crash("Function called without core lock");
    }
}

// ---- Debug output, assertions, randomness ------------------------------------------------------

// The stack prints pieces of lines; each piece goes to the log on its own, without line ends.
void sys_arch_diag(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    // Longer pieces are cut to 255 characters plus the terminator.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Trailing line ends go first, then leading ones: "first 1\r\n" shrinks from 9 characters to
    // 7. A lone "\n" shrinks to 0, start equals length, and nothing is logged.
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
    size_t start = 0;
    while (start < length && (text[start] == '\n' || text[start] == '\r')) ++start;
    if (start == length) return;
    // Printed through "%s" so that a percent sign in the finished text is not read as a format
    // again.
    dexi_log_print_format(DexiLogLevelDebug, kTag, "%s", text + start);
}

void sys_arch_assert(const char* message, const char* file, int line) {
    dexi_log_print_format(DexiLogLevelError, kTag, "Assertion \"%s\" failed at %s:%d", message, file, line);
    dexi_crash(message);
}

// Port numbers and identifiers only need to differ between runs of the stack, not to be secret.
uint32_t sys_arch_random(void) {
    static uint32_t state = 0x9E3779B9u;
    // Held until the return, so two threads cannot step from the same state. The state must never
    // be 0, from which shifts and XORs cannot leave; these steps keep a nonzero state nonzero.
    DexiCriticalSection section;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // extern "C"
