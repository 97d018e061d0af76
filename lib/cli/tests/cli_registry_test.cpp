// Command registries: adding, replacing, deleting and finding commands, and the misuse that stops
// the system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "firmware_test.h"
#include "kernel/exit_status.h"

namespace {

// These tests fill a registry, look commands up by name, delete some and compare the remaining
// names in order. The two callbacks have empty bodies because the commands are not run here; their
// addresses tell which registration won. The names are listed under the registry lock, while
// lookups fill a command structure supplied by the test. The last test runs each forbidden
// registration in a process of its own and expects the system to halt.
void first(PipeSide*, DexiString*, void*) {}
void second(PipeSide*, DexiString*, void*) {}

// Holds the lock from fetching the tree until the last name is read, and copies each name into a
// string so the result stays usable after the unlock.
std::vector<std::string> names_of(CliRegistry* registry) {
    std::vector<std::string> names;
    cli_registry_lock(registry);
    const CliCommandTree* tree = cli_registry_get_commands(registry);
    for(size_t index = 0; index < cli_command_tree_size(tree); index++) {
        names.emplace_back(cli_command_tree_get_name(tree, index));
    }
    cli_registry_unlock(registry);
    return names;
}

TEST(CliRegistry, KeepsOneCommandPerNameInNameOrder) {
    firmware_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        int context = 0;
        cli_registry_add_command(registry, "top", CliCommandFlagDefault, first, nullptr);
        cli_registry_add_command(registry, "free_blocks", CliCommandFlagDefault, first, nullptr);
        cli_registry_add_command(registry, "free", CliCommandFlagDefault, first, nullptr);
        // Differs from the first "top" in callback, context, flags and stack size, so a
        // replacement that kept any old field would show in the checks below.
        cli_registry_add_command_ex(registry, "top", CliCommandFlagParallelSafe, second, &context, 2048);
        // Two adds of "top" give one entry, and "free" comes before "free_blocks" although it was
        // added later.
        EXPECT_EQ(names_of(registry), (std::vector<std::string>{"free", "free_blocks", "top"}));

        CliRegistryCommand command{};
        ASSERT_TRUE(cli_registry_get_command(registry, "top", &command));
        EXPECT_EQ(command.execute_callback, second) << "the later command replaced the first";
        EXPECT_EQ(command.context, &context);
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(command.stack_depth, 2048u);
        EXPECT_EQ(command.run_semaphore, nullptr);
        ASSERT_TRUE(cli_registry_get_command(registry, "free", &command));
        // A command added without a stack size gets 4096.
        EXPECT_EQ(command.stack_depth, 4096u);
        // Lookup needs the full name; a prefix shared by two commands finds neither.
        EXPECT_FALSE(cli_registry_get_command(registry, "fre", &command));

        cli_registry_add_command(registry, "sl_cli", CliCommandFlagExclusive, first, nullptr);
        ASSERT_TRUE(cli_registry_get_command(registry, "sl_cli", &command));
        // The semaphore exists only for the exclusive command; "top" above has none.
        EXPECT_NE(command.run_semaphore, nullptr);

        // Deletion takes the name as a user may type it.
        cli_registry_delete_command(registry, "  free blocks ");
        cli_registry_delete_command(registry, "sl_cli");
        cli_registry_delete_command(registry, "missing");
        // "  free blocks " lost its outer spaces and its inner space matched the underscore, so
        // free_blocks went and free stayed. Deleting an unknown name changed nothing.
        EXPECT_EQ(names_of(registry), (std::vector<std::string>{"free", "top"}));
        cli_registry_free(registry);
    });
}

TEST(CliRegistryDeathTest, MisuseStopsTheSystem) {
    // Each entry breaks one rule: a space in the name, no callback, no name, no registry, and two
    // flags that may not be combined.
    const std::function<void()> misuses[] = {
        [] { cli_registry_add_command(cli_registry_alloc(), "two words", CliCommandFlagDefault, first, nullptr); },
        [] { cli_registry_add_command(cli_registry_alloc(), "x", CliCommandFlagDefault, nullptr, nullptr); },
        [] { cli_registry_add_command(cli_registry_alloc(), nullptr, CliCommandFlagDefault, first, nullptr); },
        [] { cli_registry_add_command(nullptr, "x", CliCommandFlagDefault, first, nullptr); },
        [] {
            cli_registry_add_command(cli_registry_alloc(), "x",
                                     CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio,
                                     first, nullptr);
        },
    };
    for(const auto& misuse : misuses) {
        // The statement runs in a child process, so the halt ends the child and the loop goes on.
        // Both the exit status and the message on standard error must match.
        EXPECT_EXIT(firmware_test_run(misuse), testing::ExitedWithCode(kExitStatusHalt), "dexi_check failed");
    }
}

}  // namespace
