// Test harness: a fresh machine per scenario, with the core runtime up, an "Init" thread that
// reaps ended threads, and the scenario as the "Test" thread.
#include "firmware_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "dexi/core/dexi.h"
#include "dexi/core/log.h"
#include "dexi/core/thread.h"
#include "dexi_hal/serial_log.h"
#include "kernel/exit_status.h"
#include "kernel/kernel.h"
#include "models/log_port.h"

namespace {

struct Scenario {
    const std::function<void()>* body;
    FirmwareTestOptions options;
    std::atomic<bool> done{false};
};

Scenario* scenario = nullptr;

// The process ends here; what the device logged goes to standard error so that death tests can
// match the crash report.
[[noreturn]] void end_process(int status) {
    if (!scenario->options.echo_log) {
        const std::string log = log_port_captured();
        (void)!write(STDERR_FILENO, log.data(), log.size());
    }
    _exit(status);
}

void on_stop(MachineStop reason) {
    switch (reason) {
    case MachineStop::None:
    case MachineStop::StopTime:
        return;
    case MachineStop::Reset:
        end_process(kExitStatusReset);
    case MachineStop::Halt:
        end_process(kExitStatusHalt);
    case MachineStop::PowerOff:
        end_process(kExitStatusPowerOff);
    }
}

// The scenario's standard output is the test program's, so that what gtest prints about a failed
// assertion inside the scenario reaches the person reading the test run.
void write_to_program_stdout(const char* data, size_t size, void*) {
    MachineHostHeapScope host;  // the host's stdio, not the thread's
    std::fwrite(data, 1, size, stdout);
    std::fflush(stdout);
}

int32_t test_thread(void*) {
    dexi_thread_set_stdout_callback(write_to_program_stdout, nullptr);
    (*scenario->body)();
    scenario->done = true;
    machine_stop_when_idle();
    return 0;
}

int32_t init_thread(void*) {
    DexiThread* test = dexi_thread_alloc_ex("Test", 16384, test_thread, nullptr);
    dexi_thread_set_appid(test, "test");
    dexi_thread_start(test);
    dexi_background();
}

void boot() {
    dexi_init();
    dexi_log_set_level(static_cast<DexiLogLevel>(scenario->options.log_level));
    dexi_hal_serial_log_init(230400);
    DexiThread* init = dexi_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    dexi_thread_set_priority(init, DexiThreadPriorityInit);
    dexi_thread_start(init);
    dexi_run();
}

}  // namespace

bool firmware_test_run(const std::function<void()>& body, const FirmwareTestOptions& options) {
    Scenario current;
    current.body = &body;
    current.options = options;
    scenario = &current;
    log_port_clear_capture();
    log_port_set_capture(true);
    log_port_set_echo(options.echo_log);
    machine_init(MachineClock::Virtual);
    machine_set_stop_handler(on_stop);
    machine_start_boot(boot);
    machine_run_until(options.time_limit_ms * 1000);
    const bool finished = current.done.load();
    if (!finished) {
        ADD_FAILURE() << "the scenario did not end within " << options.time_limit_ms << " ms of device time";
    }
    machine_shutdown();
    scenario = nullptr;
    return finished;
}

std::string firmware_test_log() { return log_port_captured(); }

void firmware_test_log_clear() { log_port_clear_capture(); }

uint32_t firmware_test_now_ms() { return static_cast<uint32_t>(machine_now() / 1000); }
