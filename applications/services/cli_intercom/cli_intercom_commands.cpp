// Users of the bridge: the "sl_cli" command and the routine that runs one co-processor command.
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "cli_intercom/cli_intercom.h"
#include "dexi/core/record.h"

namespace {

constexpr const char* kCoprocessorPrompt = "\r\n917>: ";
constexpr size_t kCommandPipeSize = 128;

bool send_text(PipeSide* pipe, const char* text) {
    const size_t length = strlen(text);
    return pipe_send(pipe, text, length) == length;
}

}  // namespace

bool cli_intercom_run_command(const char* command, PipeSide* destination) {
    if (!dexi_record_exists(RECORD_CLI_INTERCOM)) return false;
    auto* bridge = static_cast<CliIntercom*>(dexi_record_open(RECORD_CLI_INTERCOM));
    PipeSideBundle pipes{};
    pipe_alloc(&pipes, kCommandPipeSize, 1);
    PipeSide* ours = pipes.alices_side;
    bool answered = false;
    if (cli_intercom_spawn(bridge, pipes.bobs_side, true) == CliIntercomSpawnStatusOk) {
        answered = pipe_copy_until(ours, nullptr, kCoprocessorPrompt) && send_text(ours, command) &&
                   send_text(ours, "\r") && pipe_copy_until(ours, nullptr, command) &&
                   pipe_copy_until(ours, nullptr, "\r\n") && pipe_copy_until(ours, destination, kCoprocessorPrompt);
        // Our side going away ends the session.
        pipe_close(ours);
        cli_intercom_join(bridge);
    }
    pipe_free(ours);
    pipe_free(pipes.bobs_side);
    dexi_record_close(RECORD_CLI_INTERCOM);
    return answered;
}

void cli_intercom_sl_cli(PipeSide* pipe, DexiString*, void*) {
    // Typed right after start, the command waits for the bridge: it exists once the link is up
    // or has failed for good.
    auto* bridge = static_cast<CliIntercom*>(dexi_record_open(RECORD_CLI_INTERCOM));
    switch (cli_intercom_spawn(bridge, pipe, false)) {
    case CliIntercomSpawnStatusOk:
        cli_intercom_join(bridge);
        break;
    case CliIntercomSpawnStatusChannelTaken:
        printf("\033[31mThe co-processor's console is in use by another session\033[0m\r\n");
        break;
    case CliIntercomSpawnStatusTimeout:
        printf("\033[31mThe co-processor does not answer\033[0m\r\n");
        break;
    }
    dexi_record_close(RECORD_CLI_INTERCOM);
}
