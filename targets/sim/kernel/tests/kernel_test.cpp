// Scenarios of the kernel emulation on its own: one CPU, priorities, interrupts, both clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/machine.h"

namespace {

// What the tasks of a scenario did, in order, with the device tick of each step.
class Trace {
public:
    // Tasks, interrupt handlers and model events all record here, so each push takes the lock; a
    // step goes to the back, which makes the vector the order of execution.
    void add(const std::string& step) {
        std::lock_guard<std::mutex> guard(lock_);
        steps_.push_back(step);
    }
    // The tick is read before add() takes the lock. A tick is one millisecond of device time, so
    // an event at 250'000 us shows up as "@250".
    void add_at(const std::string& step) { add(step + "@" + std::to_string(kernel_get_tick())); }
    // Hands out a copy made under the lock, so the caller can compare it without holding anything.
    std::vector<std::string> steps() {
        std::lock_guard<std::mutex> guard(lock_);
        return steps_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> steps_;
};

// Boots a bare machine whose boot context runs `setup` and starts the scheduler, runs it until
// `until_ms` of device time, and shuts it down.
MachineStop run_machine(const std::function<void()>& setup, uint64_t until_ms,
                        MachineClock clock = MachineClock::Virtual) {
    // The order matters: the clock is chosen first, the boot context is set up next, and only
    // machine_run_until lets it run. With a null stop handler a stop comes back as the return
    // value.
    machine_init(clock);
    machine_set_stop_handler(nullptr);
    // The lambda holds `setup` by reference, which is sound because this function does not return
    // before machine_shutdown.
    machine_start_boot([&] {
        setup();
        kernel_start_scheduler();
    });
    // Callers count in milliseconds and the machine in microseconds, so 10 becomes 10'000.
    const MachineStop reason = machine_run_until(until_ms * 1000);
    machine_shutdown();
    return reason;
}

// Storage of one task: the kernel's record and the code it runs. The running task keeps a pointer
// to the slot, so a slot must neither move nor die before the machine is shut down; the scenarios
// therefore declare slots outside run_machine.
struct TaskSlot {
    KernelTask record{};
    std::function<void()> body;
};

// Entry function shared by the tasks of all scenarios; the argument is the task's slot. A body may
// simply return, because the suspend after it keeps the task from running off the end of its entry
// function, and its record can still be queried.
void task_trampoline(void* argument) {
    static_cast<TaskSlot*>(argument)->body();
    kernel_task_suspend(nullptr);
}

// The body must be stored before the task is created: a new task of higher priority runs before
// kernel_task_create returns, and the trampoline would then call an empty function. Every task
// gets the same stack budget of 1024 bytes.
void start_task(TaskSlot& slot, const char* name, uint32_t priority, std::function<void()> body) {
    slot.body = std::move(body);
    kernel_task_create(&slot.record, name, nullptr, 1024, task_trampoline, &slot, priority);
}

TEST(KernelScheduling, HigherPriorityTaskRunsUntilItBlocksBeforeItsCreatorGoesOn) {
    Trace trace;
    TaskSlot init, service;
    run_machine([&] {
        start_task(init, "Init", 4, [&] {
            trace.add("init starts service");
            // Priority 16 beats Init's 4, so Service runs inside this call up to its delay, and
            // only then does "init goes on" follow. No virtual time has passed by then, so the
            // delay of 10 ends at tick 10.
            start_task(service, "Service", 16, [&] {
                trace.add("service set-up");
                kernel_task_delay(10);
                trace.add_at("service after delay");
            });
            trace.add("init goes on");
        });
    }, 100);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"init starts service", "service set-up", "init goes on",
                                                       "service after delay@10"}));
}

TEST(KernelScheduling, EqualPrioritiesTakeTurnsOnlyWhenOneYields) {
    Trace trace;
    TaskSlot first, second;
    run_machine([&] {
        // Both tasks exist before the scheduler starts, and A, created first, runs first. Each
        // yield hands the CPU to the other task; without the yields A would record A1 and A2
        // before B got a turn.
        start_task(first, "A", 10, [&] {
            trace.add("A1");
            kernel_task_yield();
            trace.add("A2");
        });
        start_task(second, "B", 10, [&] {
            trace.add("B1");
            kernel_task_yield();
            trace.add("B2");
        });
    }, 10);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
}

TEST(KernelScheduling, MutexLendsPriorityToItsOwner) {
    Trace trace;
    KernelMutex mutex;
    TaskSlot low, middle, high;
    run_machine([&] {
        kernel_mutex_create(&mutex, false);
        start_task(low, "Low", 5, [&] {
            kernel_mutex_take(&mutex, kKernelWaitForever);
            // High preempts Low at once and sleeps until tick 1, and Middle below does the same.
            // Low holds the mutex throughout, so at tick 1 High blocks on it and Middle gets the
            // CPU.
            start_task(high, "High", 20, [&] {
                kernel_task_delay(1);
                // Middle is ready now too; Low must still finish its critical work first.
                kernel_mutex_take(&mutex, kKernelWaitForever);
                trace.add("high has mutex");
                kernel_mutex_give(&mutex);
            });
            start_task(middle, "Middle", 10, [&] {
                kernel_task_delay(1);
                trace.add("middle runs");
            });
            kernel_task_delay(2);  // everyone wakes at tick 1 or 2
            // Recorded before the give, because the give wakes High, which outranks Low and would
            // record its step first.
            trace.add_at("low gives mutex");
            kernel_mutex_give(&mutex);
        });
    }, 20);
    // High blocked on the mutex at tick 1 and lent its priority to Low (delayed until tick 2),
    // so Low ran before Middle once it woke.
    const auto steps = trace.steps();
    // Must be an ASSERT: the indexing below would read past the end of a shorter trace.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], "middle runs");  // at tick 1 Low was still delayed
    EXPECT_EQ(steps[1], "low gives mutex@2");
    EXPECT_EQ(steps[2], "high has mutex");
}

TEST(KernelScheduling, WaiterThatTimesOutTakesBackThePriorityItLent) {
    Trace trace;
    KernelMutex mutex;
    TaskSlot low, middle, high;
    uint32_t low_priority_after_time_out = 0;
    run_machine([&] {
        kernel_mutex_create(&mutex, false);
        start_task(low, "Low", 5, [&] {
            kernel_mutex_take(&mutex, kKernelWaitForever);
            // The three tasks first run in priority order at tick 0: High sleeps until tick 1,
            // Middle until 10, and Low takes the mutex and sleeps until 10. High then finds the
            // mutex taken at tick 1.
            kernel_task_delay(10);  // holds the mutex while delayed
            trace.add_at("low");
            kernel_mutex_give(&mutex);
        });
        start_task(middle, "Middle", 10, [&] {
            kernel_task_delay(10);  // ready at the same tick as Low
            trace.add_at("middle");
        });
        start_task(high, "High", 20, [&] {
            kernel_task_delay(1);
            EXPECT_FALSE(kernel_mutex_take(&mutex, 3));  // lends 20 to Low, gives up at tick 4
            // Read straight after the failed take, so the loan must already be undone when the
            // take returns.
            low_priority_after_time_out = kernel_task_get_priority(&low.record);
        });
    }, 20);
    EXPECT_EQ(low_priority_after_time_out, 5u);
    // At tick 10 both tasks are ready, and Middle's 10 beats Low's own 5. Had Low kept the lent
    // 20, "low@10" would come first.
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"middle@10", "low@10"}));
}

// ---- Deleting tasks ------------------------------------------------------------------------------

// A scope whose end masks interrupts: if a deleted task's frames were unwound, it would run.
struct MasksInterruptsWhenLeft {
    // Points at a flag outside the task, in the test's own frame, so it can still be read after
    // the machine is gone.
    bool* left;
    ~MasksInterruptsWhenLeft() {
        *left = true;
        // Deliberately has no matching exit: if the destructor ran, interrupts would stay masked
        // and kernel_irqs_masked() would show it.
        kernel_critical_enter();
    }
};

TEST(KernelTasks, DeletedTaskLeavesItsFramesAsTheyAre) {
    // masked_after_delete starts as true, so the test also fails if Killer never gets as far as
    // reading the real state.
    bool victim_scope_left = false, shut_down_scope_left = false, masked_after_delete = true;
    KernelSemaphore never;
    TaskSlot victim, killer, sleeper;
    run_machine([&] {
        kernel_semaphore_create(&never, 1, 0);
        start_task(victim, "Victim", 10, [&] {
            MasksInterruptsWhenLeft scope{&victim_scope_left};
            kernel_semaphore_take(&never, kKernelWaitForever);
        });
        // Nobody deletes Sleeper or gives the semaphore, so its scope is still open when
        // run_machine shuts the machine down. That covers shut-down, while Victim covers deletion.
        start_task(sleeper, "Sleeper", 10, [&] {
            MasksInterruptsWhenLeft scope{&shut_down_scope_left};
            kernel_semaphore_take(&never, kKernelWaitForever);
        });
        // The lowest priority of the three, so Victim and Sleeper are both blocked inside their
        // scopes before the delete happens.
        start_task(killer, "Killer", 5, [&] {
            kernel_task_delete(&victim.record);
            masked_after_delete = kernel_irqs_masked();
            kernel_task_delay(1);  // blocking is still allowed
        });
    }, 10);
    EXPECT_FALSE(victim_scope_left);
    EXPECT_FALSE(masked_after_delete);
    EXPECT_FALSE(shut_down_scope_left) << "the machine's shut-down unwinds no task either";
}

// ---- Interrupts ---------------------------------------------------------------------------------

constexpr int kTestIrq = 42;

// Context handed to the interrupt handler by pointer; it must outlive the machine, as must the two
// objects it points to.
struct IrqProbe {
    Trace* trace;
    KernelSemaphore* semaphore;
};

// Records the name the interrupt was registered under and whether the kernel regards itself as in
// a handler, then gives the semaphore through the call meant for handlers. An interrupt registered
// as "TEST" yields "isr TEST in isr".
void probe_handler(void* context) {
    auto* probe = static_cast<IrqProbe*>(context);
    probe->trace->add(std::string("isr ") + kernel_isr_name() + (kernel_in_isr() ? " in isr" : " not in isr"));
    kernel_semaphore_give_from_isr(probe->semaphore);
}

TEST(KernelInterrupts, HandlerWaitsForTheEndOfACriticalSection) {
    Trace trace;
    KernelSemaphore semaphore;
    IrqProbe probe{&trace, &semaphore};
    TaskSlot task;
    run_machine([&] {
        kernel_semaphore_create(&semaphore, 1, 0);
        machine_irq_register(kTestIrq, "TEST", probe_handler, &probe);
        start_task(task, "Worker", 10, [&] {
            kernel_critical_enter();
            machine_irq_raise(kTestIrq);       // a model raises it now
            (void)kernel_get_tick();           // kernel entry inside the section: not yet
            trace.add("critical section ends");
            // The pending interrupt is served before this call returns, which is why the handler's
            // step lies between "critical section ends" and "after section".
            kernel_critical_exit();
            trace.add("after section");
            // A timeout of 0 suffices because the handler has already given the semaphore.
            EXPECT_TRUE(kernel_semaphore_take(&semaphore, 0));
        });
    }, 10);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"critical section ends", "isr TEST in isr", "after section"}));
}

TEST(KernelInterrupts, ModelEventWakesABlockedTaskThroughItsInterrupt) {
    Trace trace;
    KernelSemaphore semaphore;
    IrqProbe probe{&trace, &semaphore};
    TaskSlot task;
    run_machine([&] {
        kernel_semaphore_create(&semaphore, 1, 0);
        machine_irq_register(kTestIrq, "UART", probe_handler, &probe);
        // The event fires at 250'000 us while Waiter is blocked. It only raises the interrupt; the
        // handler then gives the semaphore, and Waiter runs within the same tick, 250.
        machine_schedule_at(250'000, [] { machine_irq_raise(kTestIrq); });
        start_task(task, "Waiter", 10, [&] {
            EXPECT_TRUE(kernel_semaphore_take(&semaphore, kKernelWaitForever));
            trace.add_at("woken");
        });
    }, 1000);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"isr UART in isr", "woken@250"}));
}

// ---- Time ---------------------------------------------------------------------------------------------

TEST(KernelTime, VirtualTimedWaitEndsExactlyAtItsTick) {
    Trace trace;
    KernelQueue queue;
    uint32_t storage[4];
    TaskSlot task;
    run_machine([&] {
        kernel_queue_create(&queue, 4, sizeof(uint32_t), storage);
        start_task(task, "Reader", 10, [&] {
            uint32_t item;
            // Starting at tick 5 shows that the timeout counts from the call: 5 + 100 gives 105,
            // where an absolute deadline would give 100.
            kernel_task_delay(5);
            trace.add_at("start");
            EXPECT_FALSE(kernel_queue_receive(&queue, &item, 100));
            trace.add_at("timed out");
            // With a timeout of 0 an empty queue fails at once, so the tick stays at 105.
            EXPECT_FALSE(kernel_queue_receive(&queue, &item, 0));
            trace.add_at("polled");
        });
    }, 10'000);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"start@5", "timed out@105", "polled@105"}));
}

TEST(KernelTime, RealTimedWaitTakesAtLeastItsTime) {
    KernelSemaphore semaphore;
    TaskSlot task;
    std::chrono::steady_clock::duration waited{};
    // Starts as true so that a take that never ran cannot pass for one that timed out.
    bool result = true;
    run_machine([&] {
        kernel_semaphore_create(&semaphore, 1, 0);
        start_task(task, "Waiter", 10, [&] {
            const auto before = std::chrono::steady_clock::now();
            result = kernel_semaphore_take(&semaphore, 50);
            waited = std::chrono::steady_clock::now() - before;
        });
    }, 200, MachineClock::Real);
    EXPECT_FALSE(result);
    // Fifty tick boundaries counted from the middle of a tick span slightly less than 50 ms, hence
    // 49. There is no upper bound, because a busy host may wake the thread late.
    EXPECT_GE(waited, std::chrono::milliseconds(49));
}

// A host that is slow to ask for the run (a loaded machine) must not change how far the device
// gets: a scenario that ends at once stops at once, not at the later stop time of the run.
TEST(KernelTime, NothingRunsBeforeTheFirstRunSoAnEarlyStopHolds) {
    TaskSlot ender, ticker;
    int ticks = 0;
    machine_init(MachineClock::Virtual);
    machine_start_boot([&] {
        // Ender runs first, but the stop waits for idleness, so Ticker still gets its first turn
        // before the machine stops at time 0.
        start_task(ender, "Ender", 20, [] { machine_stop_when_idle(); });
        start_task(ticker, "Ticker", 10, [&] {
            for (;;) {
                // Counted before the delay, so the first turn makes it 1; a device that ran on
                // into tick 1 would make it 2.
                ++ticks;
                kernel_task_delay(1);
            }
        });
        kernel_start_scheduler();
    });
    // Plays the slow host: boot is prepared but the run is not yet asked for, and device time must
    // not move meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const MachineStop reason = machine_run_until(10'000'000);
    const MachineTime end = machine_now();
    machine_shutdown();
    // A stop on idleness reports the same reason as reaching the stop time, so only `end` tells
    // them apart: 0 here, not 10'000'000.
    EXPECT_EQ(reason, MachineStop::StopTime);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(ticks, 1);
}

TEST(KernelTime, EverythingBlockedForEverRunsToTheStopTime) {
    TaskSlot task;
    KernelSemaphore semaphore;
    MachineTime end = 0;
    // Spelled out instead of using run_machine because the clock has to be read between the end of
    // the run and the shut-down.
    const MachineStop reason = [&] {
        machine_init(MachineClock::Virtual);
        machine_start_boot([&] {
            kernel_semaphore_create(&semaphore, 1, 0);
            start_task(task, "Sleeper", 10, [&] { kernel_semaphore_take(&semaphore, kKernelWaitForever); });
            kernel_start_scheduler();
        });
        // One hour of device time in microseconds. With no task ready and no event pending, the
        // run must still end exactly there and not sooner.
        const MachineStop stopped = machine_run_until(3'600'000'000ull);
        end = machine_now();
        machine_shutdown();
        return stopped;
    }();
    EXPECT_EQ(reason, MachineStop::StopTime);
    EXPECT_EQ(end, 3'600'000'000ull);
}

TEST(KernelTime, BusyWaitMovesVirtualTimeAndServesDueEvents) {
    Trace trace;
    TaskSlot task;
    run_machine([&] {
        machine_schedule_at(1500, [&] { trace.add("model event"); });
        start_task(task, "Spinner", 10, [&] {
            kernel_busy_wait_us(2500);
            // The spin ends at 2500 us, which lies in tick 2, since ticks count whole
            // milliseconds. The event at 1500 us falls within the spin and so is recorded first.
            trace.add_at("spun");
        });
    }, 10);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"model event", "spun@2"}));
}

TEST(KernelTime, BusyWaitServesEachEventAtItsOwnTime) {
    Trace trace;
    KernelSemaphore semaphore;
    TaskSlot task;
    // Stamps steps in microseconds, because ticks are too coarse to tell 2000 from 2500.
    const auto at_now = [&](const std::string& step) { trace.add(step + "@" + std::to_string(machine_now())); };
    struct Probe {
        std::function<void()> handler;
    } probe;
    probe.handler = [&] {
        at_now("isr");
        kernel_semaphore_give_from_isr(&semaphore);
    };
    run_machine([&] {
        kernel_semaphore_create(&semaphore, 1, 0);
        // The lambda captures nothing and reaches the scenario's state through the context pointer
        // alone, which leads to the capturing handler in `probe`.
        machine_irq_register(kTestIrq, "TEST", [](void* context) { static_cast<Probe*>(context)->handler(); }, &probe);
        // Before the scheduler starts a busy-wait steps through due events too.
        machine_schedule_at(500, [&] { at_now("boot event"); });
        // Moves the clock from 0 to 1000 us before the scheduler starts, passing the event at 500
        // on the way.
        kernel_busy_wait_us(1000);
        machine_schedule_at(2500, [&] {
            at_now("model event");
            machine_irq_raise(kTestIrq);
        });
        start_task(task, "Spinner", 10, [&] {
            // Runs from 1000 to 6000 us. The event at 2500 and the interrupt it raises must both
            // see 2500, not the end of the spin.
            kernel_busy_wait_us(5000);
            at_now("spun");
            EXPECT_TRUE(kernel_semaphore_take(&semaphore, 0));
        });
    }, 10);
    EXPECT_EQ(trace.steps(),
              (std::vector<std::string>{"boot event@500", "model event@2500", "isr@2500", "spun@6000"}));
}

// In virtual time the run-time counters count device time: spinning, idling, and a fixed cost per
// kernel entry and interrupt, so that they come out the same in every run.
std::vector<uint32_t> run_times_of_a_spinning_machine() {
    std::vector<uint32_t> figures;
    TaskSlot spinner, reader;
    run_machine([&] {
        start_task(spinner, "Spinner", 10, [&] {
            // Time line: idle until 20 ms, spinning until 50 ms, idle again until Reader wakes at
            // 100 ms. That makes about 30 ms for Spinner and 70 ms for the idle task.
            kernel_task_delay(20);
            kernel_busy_wait_us(30'000);
        });
        start_task(reader, "Reader", 5, [&] {
            kernel_task_delay(100);
            // Read in this order: Spinner, idle task, total. If Reader never gets here the vector
            // stays empty, which the caller's size check catches.
            figures = {kernel_task_get_run_time(&spinner.record), kernel_task_get_run_time(kernel_task_idle()),
                       kernel_get_total_run_time()};
        });
    }, 200);
    return figures;
}

TEST(KernelTime, VirtualRunTimesCountDeviceTimeTheSameInEveryRun) {
    const std::vector<uint32_t> first = run_times_of_a_spinning_machine();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_GE(first[0], 30'000u);
    // The spin alone is 30'000 us; the 100 us above it leave room for the fixed costs of kernel
    // entries and interrupts.
    EXPECT_LT(first[0], 30'100u);
    EXPECT_GE(first[1], 69'000u);  // idle the rest of the 100 ms
    // Idle time cannot exceed the 100 ms less the 30 ms of spinning; kernel costs only lower it.
    EXPECT_LE(first[1], 70'000u);
    EXPECT_GE(first[2], 100'000u);
    EXPECT_LT(first[2], 100'200u);
    // A second, separate machine must give exactly equal figures, with no tolerance.
    EXPECT_EQ(run_times_of_a_spinning_machine(), first);
}

// ---- Stacks -------------------------------------------------------------------------------------------

// Writes `bytes` of stack below the caller, from the top down as a stack grows.
void use_stack(size_t bytes) {
    // The whole array is reserved whatever `bytes` says, and a larger request is cut off at its
    // size. Volatile keeps the compiler from dropping writes that nobody reads.
    volatile uint8_t area[160 * 1024];
    for (size_t index = 0; index < bytes && index < sizeof area; index += 16) area[sizeof area - 1 - index] = 1;
}

// Globals, because the fault handler receives only the fault and no context. Tests reset just
// fault_reported before a run, so fault_seen means something only once that flag is true.
MachineFaultKind fault_seen = MachineFaultKind::KernelMisuse;
bool fault_reported = false;

void record_fault(const MachineFault& fault) {
    fault_seen = fault.kind;
    fault_reported = true;
    // Ends the run, so that machine_run_until returns Halt to the test.
    machine_stop(MachineStop::Halt);
}

TEST(KernelStacks, TaskPastItsDeviceBudgetHalts) {
    machine_set_fault_handler(record_fault);
    fault_reported = false;
    TaskSlot task;
    const MachineStop reason = run_machine([&] {
        start_task(task, "Greedy", 10, [&] {  // a budget of 1024 bytes
            // Eight times the scaled budget, so the overrun does not hinge on how much stack the
            // task has used already.
            use_stack(1024 * kMachineStackScale * 8);
            kernel_task_delay(1);
        });
    }, 10);
    // The handler is global to the process; it is taken out so that later tests do not report into
    // it.
    machine_set_fault_handler(nullptr);
    EXPECT_EQ(reason, MachineStop::Halt);
    EXPECT_TRUE(fault_reported);
    EXPECT_EQ(fault_seen, MachineFaultKind::StackOverflow);
}

// Keeps the undefined-behaviour sanitizer from checking the pointer here, so the store itself
// raises the memory fault.
[[gnu::no_sanitize("undefined")]] void store_near_null() {
    // Volatile hides the value from the compiler, which can then neither reason about the invalid
    // pointer nor drop the store.
    static volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// Each machine's CPU thread handles faults on a signal stack of its own making. When the thread
// ends it must hand the thread's own signal stack back: the sanitizer runtime unmaps whatever
// signal stack a thread has at its end, and the next machine's fault would then be delivered onto
// unmapped (or reused) memory and kill the process without a report.
TEST(KernelFaults, MemoryFaultReachesTheCrashPathInEveryMachineOfAProcess) {
    machine_set_fault_handler(record_fault);
    for (int machine = 0; machine < 4; ++machine) {
        // Reset in each round, or the report of an earlier machine would pass for this one's.
        fault_reported = false;
        TaskSlot task;
        const MachineStop reason = run_machine([&] {
            start_task(task, "Faulty", 10, [] { store_near_null(); });
        }, 10);
        EXPECT_EQ(reason, MachineStop::Halt) << "machine " << machine;
        EXPECT_TRUE(fault_reported) << "machine " << machine;
        EXPECT_EQ(fault_seen, MachineFaultKind::MemoryAccess) << "machine " << machine;
    }
    machine_set_fault_handler(nullptr);
}

TEST(KernelStacks, ModelCallbacksAndHandlersUseNoTaskStack) {
    TaskSlot task;
    // Both start at 0, so the comparisons at the end fail if Worker never measures.
    size_t idle_never_used = 0, worker_never_used = 0;
    KernelSemaphore semaphore;
    struct Probe {
        KernelSemaphore* semaphore;
    } probe{&semaphore};
    const MachineStop reason = run_machine([&] {
        kernel_semaphore_create(&semaphore, 1, 0);
        // 128 KiB is far beyond the budgets of 1024 bytes for Worker and 512 for the idle task.
        // Run on either stack, it would overflow it or eat up the unused part measured below.
        machine_irq_register(kTestIrq, "DEEP", [](void* context) {
            use_stack(128 * 1024);
            kernel_semaphore_give_from_isr(static_cast<Probe*>(context)->semaphore);
        }, &probe);
        // Worker is blocked at 3000 us, so this event and the interrupt it raises arrive while the
        // machine idles.
        machine_schedule_at(3000, [] {
            use_stack(128 * 1024);
            machine_irq_raise(kTestIrq);
        });
        start_task(task, "Worker", 10, [&] {
            kernel_semaphore_take(&semaphore, kKernelWaitForever);
            kernel_busy_wait_us(1);
            idle_never_used = kernel_task_get_stack_never_used(kernel_task_idle());
            worker_never_used = kernel_task_get_stack_never_used(kernel_task_current());
        });
    }, 10);
    EXPECT_EQ(reason, MachineStop::StopTime);
    EXPECT_GT(idle_never_used, 256u);  // of 512
    EXPECT_GT(worker_never_used, 512u);  // of 1024
}

// ---- Objects --------------------------------------------------------------------------------------------

TEST(KernelObjects, EventGroupWaiterKeepsTheBitsThatReleasedIt) {
    KernelEventGroup group;
    TaskSlot waiter, setter;
    uint32_t seen = 0;
    bool satisfied = false;
    run_machine([&] {
        kernel_event_group_create(&group);
        start_task(waiter, "Waiter", 10, [&] {
            satisfied = kernel_event_group_wait(&group, 0x3, true, true, &seen, kKernelWaitForever);
        });
        start_task(setter, "Setter", 5, [&] {
            kernel_event_group_set(&group, 0x1);
            // The first set leaves one of the two awaited bits missing. This one makes 0x7, which
            // the waiter sees; clearing 0x3 leaves 0x4, and the next line removes that, so the
            // group ends at 0.
            kernel_event_group_set(&group, 0x6);  // releases the waiter, which clears 0x3
            kernel_event_group_clear(&group, 0x4);
        });
    }, 10);
    EXPECT_TRUE(satisfied);
    EXPECT_EQ(seen, 0x7u);
    EXPECT_EQ(group.bits, 0u);
}

TEST(KernelObjects, StreamBufferReaderWaitsForTheTriggerLevel) {
    Trace trace;
    KernelStreamBuffer buffer;
    uint8_t storage[16];
    TaskSlot reader, writer;
    run_machine([&] {
        kernel_stream_buffer_create(&buffer, sizeof storage, 4, storage);
        start_task(reader, "Reader", 10, [&] {
            uint8_t data[16];
            // Reader outranks Writer and waits on an empty buffer first. Three bytes stay below
            // the trigger level of 4; the two sent at tick 7 make 5, and all 5 come out in one
            // call.
            const size_t got = kernel_stream_buffer_receive(&buffer, data, sizeof data, kKernelWaitForever);
            trace.add_at("got " + std::to_string(got));
        });
        start_task(writer, "Writer", 5, [&] {
            kernel_stream_buffer_send(&buffer, "abc", 3, 0);
            kernel_task_delay(7);
            kernel_stream_buffer_send(&buffer, "de", 2, 0);
        });
    }, 100);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"got 5@7"}));
}

TEST(KernelObjects, NotificationBitsAccumulateUntilTheTaskWaits) {
    TaskSlot task;
    uint32_t value = 0;
    bool first = false, second = true;
    run_machine([&] {
        start_task(task, "Owner", 10, [&] {
            kernel_notify_set_bits(kernel_task_current(), 2, 0x1);
            kernel_notify_set_bits(kernel_task_current(), 2, 0x4);
            // Both bits are already pending, so this returns at once with 0x1 | 0x4 = 0x5 and uses
            // the notification up. The next wait therefore finds nothing and times out after 10
            // ticks.
            first = kernel_notify_wait(2, 0, 0xFFFFFFFF, &value, 10);
            second = kernel_notify_wait(2, 0, 0xFFFFFFFF, nullptr, 10);
        });
    }, 100);
    EXPECT_TRUE(first);
    EXPECT_EQ(value, 0x5u);
    EXPECT_FALSE(second);
}

// Context of one timer; it lets both timers share one callback and still record different names.
struct TimerProbe {
    Trace* trace;
    const char* name;
};

void timer_fired(void* context) {
    auto* probe = static_cast<TimerProbe*>(context);
    probe->trace->add_at(probe->name);
}

TEST(KernelObjects, SoftwareTimersRunInTheTimerServiceInExpiryOrder) {
    Trace trace;
    KernelTimer once, periodic;
    TimerProbe once_probe{&trace, "once"}, periodic_probe{&trace, "periodic"};
    TaskSlot task;
    run_machine([&] {
        start_task(task, "Starter", 10, [&] {
            kernel_timer_create(&once, timer_fired, &once_probe, false);
            kernel_timer_create(&periodic, timer_fired, &periodic_probe, true);
            // Expires at 30, 60 and 90. The one-shot started at the same tick fits in at 45,
            // between the first two.
            kernel_timer_start(&periodic, 30, kKernelWaitForever);
            kernel_timer_start(&once, 45, kKernelWaitForever);
            EXPECT_TRUE(kernel_timer_is_active(&once));
            kernel_task_delay(100);
            // Stops at tick 100, before the expiry due at 120; the run goes on to 200, so a timer
            // still running would add steps to the trace.
            kernel_timer_stop(&periodic, kKernelWaitForever);
        });
    }, 200);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"periodic@30", "once@45", "periodic@60", "periodic@90"}));
}

}  // namespace
