// A shell session driven the way a transport drives it: the test thread holds the other side of
// the pipe, types bytes into it and reads back what the shell printed (in virtual time, so waiting
// for the shell to go quiet costs nothing).
#pragma once

#include <string>

#include "cli/cli.h"
#include "dexi/core/kernel.h"

// The shell's screen output is read until it stays quiet this long (commands run in threads that
// take a few ticks to be reaped).
constexpr uint32_t kQuietMs = 300;

inline void test_motd(void*) { printf("motd\r\n"); }

// Reads what arrives until nothing more comes for `quiet_ms`.
inline std::string drain(PipeSide* client, uint32_t quiet_ms = kQuietMs) {
    std::string output;
    uint32_t quiet = 0;
    while(quiet < quiet_ms) {
        const size_t available = pipe_bytes_available(client);
        if(available == 0) {
            if(pipe_state(client) == PipeStateBroken) break;
            dexi_delay_ms(10);
            quiet += 10;
            continue;
        }
        std::string chunk(available, '\0');
        pipe_receive(client, chunk.data(), available);
        output += chunk;
        quiet = 0;
    }
    return output;
}

class CliSession {
public:
    explicit CliSession(CliRegistry* registry, const char* prompt = nullptr) {
        pipe_alloc(&bundle_, 1024, 1);
        shell_ = cli_shell_alloc(test_motd, nullptr, bundle_.bobs_side, registry, nullptr);
        if(prompt != nullptr) cli_shell_set_prompt(shell_, prompt);
        cli_shell_free_pipe_on_exit(shell_);
        cli_shell_start(shell_);
        banner_ = drain(client());
    }
    ~CliSession() { close(); }

    PipeSide* client() { return bundle_.alices_side; }
    CliShell* shell() { return shell_; }
    const std::string& banner() const { return banner_; }

    // Types the bytes and returns what the shell printed in answer.
    std::string type(const std::string& keys) {
        pipe_send(client(), keys.data(), keys.size());
        return drain(client());
    }

    // The client goes away; the shell ends once it has served what it received.
    void close() {
        if(shell_ == nullptr) return;
        pipe_free(bundle_.alices_side);
        cli_shell_join(shell_);
        cli_shell_free(shell_);
        shell_ = nullptr;
    }

    // The shell ended by itself (exit, Ctrl+D).
    void join_ended_shell() {
        cli_shell_join(shell_);
        cli_shell_free(shell_);
        shell_ = nullptr;
        pipe_free(bundle_.alices_side);
    }

private:
    PipeSideBundle bundle_{};
    CliShell* shell_ = nullptr;
    std::string banner_;
};

// A registry with the core commands, as the system has them.
inline CliRegistry* system_registry_alloc() {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_commands(registry, CLI_CORE_COMMANDS, CLI_CORE_COMMANDS_COUNT);
    return registry;
}
