// The command-line bridge to the co-processor's shell (service "CliIntercomSrv", record
// "cli_intercom"): one session at a time, carried on the Cli channel as messages of a status byte
// (type in bits 7..6, text length in bits 5..0) and up to 63 bytes of terminal text. A local pipe
// side is attached to the session: what arrives on it goes to the co-processor's shell, what the
// shell prints comes back into it. Only this side opens sessions.
#pragma once

#include <cstdint>

#include "cli/pipe.h"
#include "dexi/core/string.h"

#define RECORD_CLI_INTERCOM "cli_intercom"

enum CliIntercomSpawnStatus : uint8_t {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
};

typedef struct CliIntercom CliIntercom;

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "CliIntercomSrv".
int32_t cli_intercom_srv(void* context);

// Attaches `pipe` to a new session with the co-processor's shell. ChannelTaken while another
// session is attached; Timeout when the co-processor could not be told within 100 ms (nothing
// stays attached then). With `close_pipe_on_detach` the pipe is closed when the session ends.
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe, bool close_pipe_on_detach);
// Blocks until the current session ends; returns at once when none is attached.
void cli_intercom_join(CliIntercom* cli_intercom);

// Runs one co-processor shell command and copies its answer (the text between the echoed
// command line and the next prompt) into `destination`. False when the bridge does not exist or
// the session could not be opened or ended before the answer was complete.
bool cli_intercom_run_command(const char* command, PipeSide* destination);

// The "sl_cli" command: the session's pipe talks to the co-processor's shell until that shell ends
// the session or the session's client goes away.
void cli_intercom_sl_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
