// The "audio" command: "start <path>" plays a sound file, "stop" ends it.
#include <cstdio>

#include "audio/audio.h"
#include "cli/cli.h"
#include "dexi/core/record.h"
#include "storage/storage.h"

namespace {

// Reads a subcommand and, for a start, a path that may be quoted, then passes the request to the
// audio service. Problems are reported as text on the console, since the command returns no
// status.
void audio_cli_usage(const DexiString* command) {
    printf("Invalid command %s\r\n", dexi_string_get_cstr(command));
    // puts adds the newline itself, so a trailing \r is enough to end the line with \r\n.
    puts("Usage:\r");
    puts("audio start <path>\r");
    puts("audio stop\r");
}

void audio_cli_start(Audio* audio, DexiString* args) {
    DexiString* path = dexi_string_alloc();
    args_read_probably_quoted_string_and_trim(args, path);
    Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    if (!storage_file_exists(storage, dexi_string_get_cstr(path))) {
        printf("File %s does not exist\r\n", dexi_string_get_cstr(path));
    } else if (!audio_play_file(audio, dexi_string_get_cstr(path))) {
        printf("Failed to play file %s\r\n", dexi_string_get_cstr(path));
    }
    dexi_record_close(RECORD_STORAGE);
    // The service uses this string's own characters; audio_play_file returns only after its
    // answer, so the string can be freed here.
    dexi_string_free(path);
}

}  // namespace

void audio_cli(PipeSide* pipe, DexiString* args, void* context) {
    DexiString* command = dexi_string_alloc();
    // Without a subcommand nothing is printed, not even the usage.
    if (args_read_string_and_trim(args, command)) {
        Audio* audio = static_cast<Audio*>(dexi_record_open(RECORD_AUDIO));
        if (dexi_string_equal_str(command, "start")) {
            audio_cli_start(audio, args);
        } else if (dexi_string_equal_str(command, "stop")) {
            audio_stop(audio);
        } else {
            audio_cli_usage(command);
        }
        dexi_record_close(RECORD_AUDIO);
    }
    dexi_string_free(command);
}
