// Fuzz target of the network console's input as a peer sends it: the bytes go through the telnet
// filter, the terminal key parser (with a pause after every few bytes, as the shell's timer makes
// one) and the line editor; every line that Enter runs is split into words, numbers and quoted
// paths the way commands take their arguments. After every key the editor's bounds must hold.
// The first input byte sets how often the pause comes (0: never).
// Runs on the host heap, made to zero what it hands out as the device heap does.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/cli_shell_i.h"
#include "cli_socket/cli_socket_telnet.h"

extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }
// The device heap hands out zeroed memory, and the records rely on it (the build wraps malloc).
extern "C" void* __wrap_malloc(size_t size) { return calloc(1, size); }

// The shell around the editor, reduced to what the editor calls.
void cli_shell_print_prompt_text(CliShell*) { printf(">: "); }
size_t cli_shell_prompt_width(CliShell*) { return 3; }
void cli_shell_print_prompt(CliShell*) { printf("\r\n>: "); }

// Takes the arguments apart as commands do, each word with another reader in turn.
void cli_shell_execute_command(CliShell*, DexiString* command) {
    DexiString* args = dexi_string_alloc_set(command);
    DexiString* word = dexi_string_alloc();
    for (size_t turn = 0; !dexi_string_empty(args); turn++) {
        const size_t before = dexi_string_size(args);
        dexi_string_reset(word);
        int number = 0;
        bool taken = false;
        switch (turn % 3) {
            case 0: taken = args_read_probably_quoted_string_and_trim(args, word); break;
            case 1: taken = args_read_int_and_trim(args, &number); break;
            default: taken = args_read_string_and_trim(args, word); break;
        }
        if (!taken) taken = args_read_string_and_trim(args, word);
        // Every reader takes from the front only, and a word is never longer than what it came from.
        if (dexi_string_size(args) > before || dexi_string_size(word) > before) abort();
        if (!taken || dexi_string_size(args) == before) break;
    }
    dexi_string_free(word);
    dexi_string_free(args);
}

namespace {

void ignore_answer(void*, const uint8_t*, size_t) {}

void check_bounds(CliShellLine* line) {
    const size_t length = dexi_string_size(cli_shell_line_get_text(line));
    if (length > kCliShellLineMax || cli_shell_line_get_position(line) > length) abort();
    if (line->history_entries < 1 || line->history_entries > kCliShellHistorySize) abort();
    size_t older = 0;
    for (size_t index = 2; index < line->history_entries; index++) older += dexi_string_size(line->history[index]);
    if (older > kCliShellHistoryBytesMax) abort();
}

void handle(CliShellLine* line, CliAnsiParserResult parsed) {
    if (!parsed.is_done) return;
    cli_shell_line_handle_key(line, parsed.result);
    check_bounds(line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t pause_every = data[0] % 8;
    CliShell shell{};
    CliShellLine* line = cli_shell_line_alloc(&shell);
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    cli_socket_telnet::Filter telnet{};
    uint8_t typed[256];
    size_t fed = 0;
    for (size_t at = 1; at < size; at += sizeof(typed)) {
        const size_t piece = size - at < sizeof(typed) ? size - at : sizeof(typed);
        const size_t count = cli_socket_telnet::filter_bytes(&telnet, data + at, piece, typed, ignore_answer, nullptr);
        if (count > piece) abort();
        for (size_t index = 0; index < count; index++) {
            handle(line, cli_ansi_parser_feed(parser, static_cast<char>(typed[index])));
            if (pause_every != 0 && ++fed % pause_every == 0) handle(line, cli_ansi_parser_feed_timeout(parser));
        }
    }
    handle(line, cli_ansi_parser_feed_timeout(parser));
    cli_ansi_parser_free(parser);
    cli_shell_line_free(line);
    return 0;
}
