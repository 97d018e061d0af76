// The simulator's side of the kernel: the device clock, interrupt sources, hardware-model events
// and the life of the simulated machine (start, pause at a stop time, halt, shut down).
//
// Hardware models live outside the CPU. They never call firmware code; they schedule work on the
// device clock and raise interrupts, whose handlers (firmware code) run on the CPU when the
// current task next enters the kernel or the CPU idles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class MachineClock : uint8_t { Real, Virtual };

// Why the machine stopped running firmware.
enum class MachineStop : uint8_t {
    None,      // still running
    StopTime,  // reached the stop time
    Halt,      // the device halted (crash report printed)
    Reset,     // the device asked for a reset
    PowerOff,  // the device switched itself off
};

using MachineTime = uint64_t;  // microseconds of device time since the machine started
constexpr MachineTime kMachineTimeNever = UINT64_MAX;

using MachineIrqHandler = void (*)(void* context);

// Prepares a fresh machine (forgets every task and object of a previous one).
void machine_init(MachineClock clock);
MachineClock machine_clock();
// Which machine this is (counts machine_init calls): the board's lazily made kernel objects are
// made again for a new machine, whose device heap no longer holds the old ones.
uint64_t machine_instance();

// Device time.
MachineTime machine_now();

// Runs `entry` (the device's reset entry) as the CPU's boot context on a host thread of its own.
// It runs until it starts the scheduler, whose call parks it until machine_shutdown.
void machine_start_boot(std::function<void()> entry);

// Marks the calling host thread as the CPU's boot context (the code that runs before the scheduler
// starts, `main` on the device). Firmware heap calls from it use the device heap.
void machine_enter_boot_context();

// Interrupts. Numbers are the board's; a handler runs in interrupt context.
void machine_irq_register(int irq, const char* name, MachineIrqHandler handler, void* context);
// Raises an interrupt from any host thread (a model). Pending interrupts of one number coalesce.
void machine_irq_raise(int irq);

// Model events: `callback` runs on a host thread (never on the CPU) once device time reaches
// `when`. Returns an id for cancelling. In virtual time the clock jumps to the earliest event.
using MachineEventId = uint64_t;
MachineEventId machine_schedule_at(MachineTime when, std::function<void()> callback);
MachineEventId machine_schedule_in(MachineTime delay_us, std::function<void()> callback);
void machine_cancel(MachineEventId id);

// A model that has work in hand that the firmware must see before time moves on (for example
// console input already readable) holds virtual time; it releases the hold when the work is
// handed over. Holds nest. In real time they have no effect.
void machine_hold_time();
void machine_release_time();
// Wakes the idle CPU so that it looks at models again (after a model's state changed from a host
// thread without raising an interrupt).
void machine_poke();

// Stop time: the machine pauses (tests) or ends (the simulator) when device time would pass it.
void machine_set_stop_time(MachineTime when);

// Stops the machine as soon as every task is blocked, without moving time on (the test harness
// uses it when a scenario has ended).
void machine_stop_when_idle();

// Called by the board when the device halts, resets or switches off. In the simulator the process
// ends; under the test harness the machine stops and the caller never returns to firmware code.
[[noreturn]] void machine_stop(MachineStop reason);

// What the machine does when it stops: the simulator's program ends the process with a status;
// the test harness wakes the waiting test. Set before start.
using MachineStopHandler = void (*)(MachineStop reason);
void machine_set_stop_handler(MachineStopHandler handler);

// Test harness: runs until the device reaches `until` (or stops for another reason) and returns
// why it stopped. Must be called from a host thread that is not the CPU.
MachineStop machine_run_until(MachineTime until);
// Ends every task and the timer and idle tasks; afterwards machine_init may start a new machine.
void machine_shutdown();

// Faults: what the processor or the kernel ran into while running firmware. The board's fault
// handler (the firmware's crash path) reports them and halts; it never returns. It runs on the
// CPU in the context that faulted, with the kernel's lock released. Without a handler the machine
// prints the fault on standard error and halts.
enum class MachineFaultKind : uint8_t {
    KernelMisuse,   // a kernel call used the kernel wrongly (`message` says how)
    MemoryAccess,   // a load or store at a bad address (`address`)
    BusError,       // an access the memory system refused (`address`)
    DivideByZero,
    Undefined,      // an instruction the processor cannot run
    StackOverflow,  // a task used more stack than its budget
};
struct MachineFault {
    MachineFaultKind kind;
    const char* message;    // KernelMisuse only
    uintptr_t address;      // MemoryAccess and BusError
    bool address_valid;
    bool in_stack_guard;    // the address lies just below a task's stack
};
using MachineFaultHandler = void (*)(const MachineFault& fault);
void machine_set_fault_handler(MachineFaultHandler handler);

// Host heap guard: while one is alive on a thread, the firmware heap redirection is off for it
// (the kernel and models allocate their own bookkeeping on the host heap).
bool machine_thread_uses_device_heap();
class MachineHostHeapScope {
public:
    MachineHostHeapScope();
    ~MachineHostHeapScope();
    MachineHostHeapScope(const MachineHostHeapScope&) = delete;
    MachineHostHeapScope& operator=(const MachineHostHeapScope&) = delete;
};

// Scale between a task's device stack budget and the host stack that it really runs on (four
// times more with AddressSanitizer, whose frames are larger). A task that uses more than its
// budget times the scale has overflowed its device stack.
constexpr size_t kMachineStackScale = 8;
