// The board commands: "device_info" and "sysctl" (in the image's command table), and the debug
// commands "gpio", "factory_reset" and "otp", present in the "cli" registry exactly while the
// non-volatile debug flag is set.
#pragma once

#include "cli/pipe.h"
#include "dexi/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

void board_cli_device_info(PipeSide* pipe, DexiString* args, void* context);
void board_cli_sysctl(PipeSide* pipe, DexiString* args, void* context);
void board_cli_gpio(PipeSide* pipe, DexiString* args, void* context);
void board_cli_factory_reset(PipeSide* pipe, DexiString* args, void* context);
void board_cli_otp(PipeSide* pipe, DexiString* args, void* context);

// Adds the debug commands to the "cli" registry or removes them, to match the debug flag. Runs at
// start-up and after every "sysctl debug".
void cli_command_update_debug_mode(void);

#ifdef __cplusplus
}
#endif
