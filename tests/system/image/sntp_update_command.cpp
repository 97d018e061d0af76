// Test image only: "sntp_update ADDRESS" runs one network time update on its own thread, as the
// time service does, and prints its result ("status N", the TimeUpdateStatus), so system tests
// can rehearse the update against a host time server.
#include <cstdio>

#include "cli/cli.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/string.h"
#include "sntp_update/sntp_time_update.h"
#include "test_servers.h"

namespace {

struct Outcome {
    DexiSemaphore* done;
    TimeUpdateStatus status;
};

void on_update_done(TimeUpdateStatus status, void* context) {
    auto* outcome = static_cast<Outcome*>(context);
    outcome->status = status;
    dexi_semaphore_release(outcome->done);
}

void sntp_update_command(PipeSide*, DexiString* args, void*) {
    Outcome outcome{dexi_semaphore_alloc(1, 0), SntpTimeUpdateStatusNone};
    sntp_time_update_start(dexi_string_get_cstr(args), on_update_done, &outcome);
    dexi_semaphore_acquire(outcome.done, DexiWaitForever);
    dexi_semaphore_free(outcome.done);
    printf("status %d\r\n", int(outcome.status));
}

}  // namespace

void test_sntp_update_command_add() {
    auto* registry = static_cast<CliRegistry*>(dexi_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "sntp_update", CliCommandFlagParallelSafe, sntp_update_command, nullptr);
    dexi_record_close(RECORD_CLI);
}
