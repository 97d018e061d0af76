// The set of debug commands and their presence in the system registry.
#include "board_cli/board_cli.h"
#include "cli/cli.h"
#include "dexi/core/record.h"
#include "dexi_hal/nvm.h"

namespace {

// Pairs each debug command's name with its handler and brings the registry in line with the stored
// debug flag, adding the whole table or deleting it.
struct DebugCommand {
    const char* name;
    CliRegistryCommandExecuteCallback callback;
};

constexpr DebugCommand kDebugCommands[] = {
    {"gpio", board_cli_gpio},
    {"factory_reset", board_cli_factory_reset},
    {"otp", board_cli_otp},
};

}  // namespace

void cli_command_update_debug_mode(void) {
    auto* registry = static_cast<CliRegistry*>(dexi_record_open(RECORD_CLI));
    const bool debug = dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug);
    for (const DebugCommand& command : kDebugCommands) {
        // The flag is read once before the loop, so all the commands go the same way.
        if (debug) {
            cli_registry_add_command(registry, command.name, CliCommandFlagParallelSafe, command.callback, nullptr);
        } else {
            cli_registry_delete_command(registry, command.name);
        }
    }
    dexi_record_close(RECORD_CLI);
}
