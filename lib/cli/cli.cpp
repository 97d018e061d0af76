// The system registry and what every command shares: the start-up hook that fills and publishes
// "cli", the command table of the image, the system banner and the helpers commands poll.
#include "cli/cli.h"

#include <cstdio>

#include "cli/cli_ansi.h"
#include "cli/cli_commands.h"
#include "cli/cli_console.h"
#include "dexi/core/check.h"
#include "dexi/core/record.h"
#include "dexi_hal/version.h"

namespace {

// Builds the command registry at start-up from the core table here and the table handed to
// cli_start, then publishes it and starts the console. The rest serves sessions: the banner
// function, a poll that tells a running command to stop, and a usage message. These print through
// standard output, so the text goes to whichever session the calling thread is attached to. The
// core commands share the stack size below.
constexpr size_t kTableCommandStackSize = 2048;

}  // namespace

const CliCommandDescriptor CLI_CORE_COMMANDS[] = {
    {"free_blocks", cli_command_free_blocks, kTableCommandStackSize, CliCommandFlagParallelSafe},
    {"echo", cli_command_echo, kTableCommandStackSize, CliCommandFlagParallelSafe},
    {"uptime", cli_command_uptime, kTableCommandStackSize, CliCommandFlagParallelSafe},
    {"free", cli_command_free, kTableCommandStackSize, CliCommandFlagParallelSafe},
    {"log", cli_command_log, kTableCommandStackSize, CliCommandFlagParallelSafe},
    {"top", cli_command_top, kTableCommandStackSize, CliCommandFlagParallelSafe},
};
// Counted here because the header declares the array without a size, so sizeof cannot be applied
// to it in other files.
const size_t CLI_CORE_COMMANDS_COUNT = sizeof(CLI_CORE_COMMANDS) / sizeof(CLI_CORE_COMMANDS[0]);

void cli_registry_add_commands(CliRegistry* registry, const CliCommandDescriptor* commands, size_t count) {
    for(size_t index = 0; index < count; index++) {
        const CliCommandDescriptor& entry = commands[index];
        cli_registry_add_command_ex(registry, entry.name, entry.flags, entry.execute_callback,
                                    nullptr, entry.stack_depth);
    }
}

void cli_start(const CliCommandDescriptor* commands, size_t count) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_commands(registry, CLI_CORE_COMMANDS, CLI_CORE_COMMANDS_COUNT);
    // The caller's table goes in second, so an entry that has the name of a core command replaces
    // the core one.
    cli_registry_add_commands(registry, commands, count);
    // Published once both tables are in and before the console starts, because the console thread
    // opens this record to get its registry.
    dexi_record_create(RECORD_CLI, registry);
    cli_console_start();
}

void cli_main_motd(void*) {
    // Orange bar, red dot: the device as it looks from the front.
    printf("\r\n"
           "\033[38;2;255;130;0m   _  ___   ___   _____    \033[31m   _\r\n"
           "\033[38;2;255;130;0m  | |/ / | | \\ \\ / / _ \\   \033[31m  (_)\r\n"
           "\033[38;2;255;130;0m  | ' <| |_| |\\ V / (_) |  \033[31m   _\r\n"
           "\033[38;2;255;130;0m  |_|\\_\\\\___/  \\_/ \\___/   \033[31m  (_)\033[0m\r\n"
           "\r\n"
           "Welcome to the command line. Type `help` for the commands, Tab to complete.\r\n");
    const Version* version = version_get();
    // Without version data the banner still ends with a complete line, and the getters below are
    // not called with null.
    if(version == nullptr) {
        printf("Firmware version: unknown\r\n");
        return;
    }
    printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
           version_get_version(version), version_get_githash(version),
           version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    dexi_check(pipe);
    if(pipe_state(pipe) == PipeStateBroken) return true;
    if(pipe_bytes_available(pipe) == 0) return false;
    char byte = 0;
    // One byte is taken per call and dropped if it is not Ctrl+C, so a command that polls here
    // loses that input.
    pipe_receive(pipe, &byte, 1);
    return byte == CliKeyETX;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    dexi_check(cmd);
    dexi_check(usage);
    dexi_check(arg);
    // The text ends without a line break; the caller adds one if it prints more.
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}
