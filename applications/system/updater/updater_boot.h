// The update installer of the boot path (update mode, before the kernel starts).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Returns only when the stage could not be started; the caller then resets.
void updater_boot_install(void);

#ifdef __cplusplus
}
#endif
