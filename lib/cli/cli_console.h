// The shell on the board's console port, when one is present.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Starts the console's session thread (after the system registry exists); nothing without a port.
void cli_console_start(void);

#ifdef __cplusplus
}
#endif
