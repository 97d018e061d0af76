// Command registries: named commands that a shell looks up and runs. The system registry is the
// record "cli" (RECORD_CLI in cli/cli.h); services add their commands to it at start. Each
// registry is guarded by its own recursive mutex, so iteration happens between
// cli_registry_lock and cli_registry_unlock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/pipe.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/string.h"

// A bit set.
enum CliCommandFlag : uint8_t {
    // Run in a new thread with the pipe as standard input and output.
    CliCommandFlagDefault = 0,
    // Informational: every system command carries it.
    CliCommandFlagParallelSafe = (1 << 0),
    // Informational.
    CliCommandFlagInsomniaSafe = (1 << 1),
    // The command thread keeps its own standard I/O and uses the pipe argument itself.
    CliCommandFlagDontAttachStdio = (1 << 2),
    // Run directly in the shell's thread; not together with DontAttachStdio.
    CliCommandFlagUseShellThread = (1 << 3),
    // Informational.
    CliCommandFlagExternal = (1 << 4),
    // At most one instance at a time across all shells.
    CliCommandFlagExclusive = (1 << 5),
};

constexpr CliCommandFlag operator|(CliCommandFlag left, CliCommandFlag right) {
    return static_cast<CliCommandFlag>(static_cast<uint8_t>(left) | static_cast<uint8_t>(right));
}

// Stack of a command thread when the command does not name one.
constexpr size_t kCliCommandDefaultStackSize = 4096;

// `args` is everything after the command name and one space (empty when nothing follows); the
// command may consume it.
typedef void (*CliRegistryCommandExecuteCallback)(PipeSide* pipe, DexiString* args, void* context);

typedef struct {
    void* context;
    CliRegistryCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;
    // Held while an Exclusive command runs; null for the others.
    DexiSemaphore* run_semaphore;
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;
// The registry's commands, ordered by name.
typedef struct CliCommandTree CliCommandTree;

#ifdef __cplusplus
extern "C" {
#endif

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

// A name never contains a space. An existing command of the same name is replaced.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliRegistryCommandExecuteCallback callback, void* context);
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliRegistryCommandExecuteCallback callback, void* context,
                                 size_t stack_size);
// The name is trimmed and its spaces become "_" before the lookup.
void cli_registry_delete_command(CliRegistry* registry, const char* name);
// Copies the entry; false when there is no such command.
bool cli_registry_get_command(CliRegistry* registry, const char* name,
                              CliRegistryCommand* command);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
// Only between cli_registry_lock and cli_registry_unlock.
const CliCommandTree* cli_registry_get_commands(CliRegistry* registry);
size_t cli_command_tree_size(const CliCommandTree* tree);
const char* cli_command_tree_get_name(const CliCommandTree* tree, size_t index);
const CliRegistryCommand* cli_command_tree_get_command(const CliCommandTree* tree, size_t index);

#ifdef __cplusplus
}
#endif
