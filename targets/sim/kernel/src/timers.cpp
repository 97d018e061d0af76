// Software timers: a timer service task owns the list of armed timers and runs their callbacks.
// Other tasks and interrupts reach it only through its command queue, as on the device, so a
// command takes effect when the service task runs (at once, given its priority).
#include "cpu.h"

namespace {

enum class Command : uint8_t { Start, Stop, Delete, Pend };

// One layout for every command, copied by value through the queue, so a sender may build it on its
// stack. Fields that a command does not use are null or 0.
struct TimerMessage {
    Command command;
    KernelTimer* timer;
    KernelTick period;
    KernelPendedFunction function;
    void* context;
    uint32_t argument;
};

// After the start only the service task changes the active list, which is why the list code takes
// no lock.
struct TimerService {
    KernelTask task{};
    KernelQueue queue{};
    TimerMessage storage[kKernelTimerQueueLength]{};
    KernelTimer* active = nullptr;  // ordered by expiry
};

TimerService service;

// Walking a pointer to the link treats the head like any other entry. A timer that is not in the
// list is simply marked inactive, so stopping it twice does no harm.
void unlink(KernelTimer* timer) {
    KernelTimer** link = &service.active;
    while (*link != nullptr && *link != timer) link = &(*link)->next;
    if (*link == timer) *link = timer->next;
    timer->next = nullptr;
    timer->active = false;
}

// Inserts after timers that expire at the same tick, so equal expiries keep their start order.
void insert(KernelTimer* timer, KernelTick now) {
    KernelTimer** link = &service.active;
    // Distances from now are compared as signed numbers, so the order survives a wrap of the tick.
    // At now 0xFFFFFFF0, expiries 0xFFFFFFF8 and 0x10 are 8 and 32 ticks away and sort in that
    // order.
    while (*link != nullptr && static_cast<int32_t>((*link)->expiry - now) <= static_cast<int32_t>(timer->expiry - now)) {
        link = &(*link)->next;
    }
    timer->next = *link;
    *link = timer;
    timer->active = true;
}

void apply(const TimerMessage& message) {
    const KernelTick now = kernel_get_tick();
    switch (message.command) {
    case Command::Start:
        // A timer already running is taken out first, or it would be linked twice.
        unlink(message.timer);
        message.timer->period = message.period;
        // The period counts from when the service task handles the command, not from when it was
        // sent.
        message.timer->expiry = now + message.period;
        insert(message.timer, now);
        break;
    case Command::Stop:
    // Delete does no more than Stop. The timer's memory belongs to the caller and must last until
    // this command has been handled.
    case Command::Delete:
        unlink(message.timer);
        break;
    case Command::Pend:
        message.function(message.context, message.argument);
        break;
    }
}

void expire_due() {
    for (;;) {
        // Read again on each pass, because callbacks take time and further timers may fall due
        // meanwhile.
        const KernelTick now = kernel_get_tick();
        KernelTimer* timer = service.active;
        if (timer == nullptr || static_cast<int32_t>(timer->expiry - now) > 0) return;
        unlink(timer);
        if (timer->periodic) {
            // Counted from the old expiry, so lateness does not add up. With period 10 and expiry
            // 100 handled at tick 125, the callback runs for 100, 110 and 120, and the next expiry
            // is 130.
            timer->expiry += timer->period;
            insert(timer, now);
        }
        // Runs in the service task, so a callback that blocks holds up every other timer and
        // command.
        timer->callback(timer->context);
    }
}

void service_loop(void*) {
    for (;;) {
        expire_due();
        KernelTick wait = kKernelWaitForever;
        if (service.active != nullptr) {
            const int32_t left = static_cast<int32_t>(service.active->expiry - kernel_get_tick());
            // A timer that fell due since expire_due gives 0 or less, which becomes a poll of the
            // queue instead of a huge unsigned wait.
            wait = left > 0 ? static_cast<KernelTick>(left) : 0;
        }
        TimerMessage message;
        if (kernel_queue_receive(&service.queue, &message, wait)) apply(message);
    }
}

// True means that the command was queued, not that it has been carried out. In an interrupt the
// time-out is ignored.
bool send(const TimerMessage& message, KernelTick timeout) {
    return kernel_in_isr() ? kernel_queue_send_from_isr(&service.queue, &message)
                           : kernel_queue_send(&service.queue, &message, timeout);
}

}  // namespace

void kernel_timer_service_start() {
    service.active = nullptr;
    // The queue must exist before the task does, since service_loop reads from it.
    kernel_queue_create(&service.queue, kKernelTimerQueueLength, sizeof(TimerMessage), service.storage);
    service.task = {};
    CpuLock lock(cpu().lock);
    KernelTask* record = &service.task;
    cpu_create_task(record, "Tmr Svc", nullptr, 2048, service_loop, nullptr, kKernelTimerTaskPriority);
}

void kernel_timer_create(KernelTimer* timer, KernelTimerCallback callback, void* context, bool periodic) {
    if (callback == nullptr) kernel_fatal("timer without callback");
    *timer = KernelTimer{callback, context, 0, 0, periodic, false, nullptr};
}

bool kernel_timer_start(KernelTimer* timer, KernelTick period, KernelTick timeout) {
    // A periodic timer with period 0 would stay due for ever and keep expire_due from returning.
    if (period == 0) kernel_fatal("timer period of zero");
    return send({Command::Start, timer, period, nullptr, nullptr, 0}, timeout);
}

bool kernel_timer_stop(KernelTimer* timer, KernelTick timeout) {
    return send({Command::Stop, timer, 0, nullptr, nullptr, 0}, timeout);
}

bool kernel_timer_delete(KernelTimer* timer, KernelTick timeout) {
    return send({Command::Delete, timer, 0, nullptr, nullptr, 0}, timeout);
}

// Shows what the service task has done so far: a start still in the queue reads as inactive, and a
// one-shot timer is already inactive when its callback runs.
bool kernel_timer_is_active(const KernelTimer* timer) {
    CpuLock lock(cpu().lock);
    return timer->active;
}

KernelTick kernel_timer_expiry(const KernelTimer* timer) {
    CpuLock lock(cpu().lock);
    return timer->expiry;
}

// The function runs later in the service task, between timer callbacks, so context must stay valid
// until then.
bool kernel_timer_pend_function_call(KernelPendedFunction function, void* context, uint32_t argument,
                                     KernelTick timeout) {
    return send({Command::Pend, nullptr, 0, function, context, argument}, timeout);
}

bool kernel_timer_pend_function_call_from_isr(KernelPendedFunction function, void* context, uint32_t argument) {
    const TimerMessage message{Command::Pend, nullptr, 0, function, context, argument};
    return kernel_queue_send_from_isr(&service.queue, &message);
}
