// The co-processor uploader: writes a firmware image (an ".rps" file) into the wireless
// co-processor through its boot loader, or only probes the boot loader for its version.
//
// A run takes the serial line of the intercom link (USART1): the link stands down for it and
// resynchronises after it. It restarts the co-processor into its boot loader, walks the boot
// loader's menu (line speed, image type, slot), sends the file by Kermit and waits for the
// installation; at the end the co-processor is restarted into its firmware in every case. Runs
// entirely in the calling thread, with an event loop of its own; the call blocks until the run
// is over.
//
// Used by the updater's stage (the co-processor images of a bundle) and by the command line
// ("update 917", "update 917_ta", "update 917_probe"): see sl_updater_cli_update and
// sl_updater_cli_probe below.
#pragma once

#include <cstdint>

#include "cli/pipe.h"
#include "dexi/core/string.h"

typedef struct SlUpdater SlUpdater;

typedef enum : uint8_t {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

// Runs in the calling thread of the run; `percent` is 0 to 100.
typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percent, void* context);

typedef enum : uint8_t {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,  // not entered
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum : uint8_t {
    Si917BootloaderModeDefault = 0,  // upload
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

// The line speeds of the boot loader's menu, by `baud_throttle` (0 the fastest).
typedef struct {
    char choice;  // the menu character
    uint32_t baudrate;
} SlUpdaterBaudeRate;
constexpr uint8_t kSlUpdaterBaudRateCount = 6;
extern const SlUpdaterBaudeRate SL_UPDATER_BAUD_RATES[kSlUpdaterBaudRateCount];

// Install time-outs the command line passes: a network-processor (radio stack) image, an
// application image.
constexpr uint8_t kSlUpdaterStackImageInstallTimeoutSeconds = 30;
constexpr uint8_t kSlUpdaterApplicationImageInstallTimeoutSeconds = 15;

#ifdef __cplusplus
extern "C" {
#endif

// Opens the "storage" record (waits for it).
SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);

// Uploads `firmware_path` (a storage path) as a network-processor image (`is_stack_image`, slot 0)
// or an application image (slot 1) at the line speed `baud_throttle` (0 to 5), waiting up to
// `install_timeout_seconds` for the installation. True once the boot loader reported
// "Upgradation Successful". False on a missing file, a speed index above 5, 3 s of silence before
// the installation, the install time-out, a Kermit error or "Upgradation Failed".
bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image, uint8_t install_timeout_seconds,
                    uint8_t baud_throttle);
// Only asks the boot loader for its version: `version` gets the text from "BootLoader Version" up
// to the end of its line. Never changes the line speed (`baud_throttle` is only checked).
bool sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, DexiString* version);

// The version text of an ".rps" image's header, "%x%x.%u.%u.%u.%u.%u.%u" of chip id, ROM id,
// major, minor, security, patch, customer id and build (the form the co-processor reports as
// "sl_nwp_firmware"). False when the file cannot be read or is shorter than the header.
bool sl_updater_rps_version_read(const char* firmware_path, DexiString* version);

// ---- The command line's side of "update 917", "update 917_ta" and "update 917_probe" ----
// For the "update" command: up to three attempts at line speeds 0, 1 and 2, printing to `pipe`
// "Update in progress", "Uploading: N%", "Upload complete. Awaiting installation...",
// "Update failed, retrying (n/3)", and at the end "Update succeeded" or "Update failed".
// `is_stack_image`: "917_ta" (network processor), else "917" (application). True on success.
bool sl_updater_cli_update(PipeSide* pipe, const char* firmware_path, bool is_stack_image);
// Up to three probes, printing "Probing...", "Probing failed, retrying (n/3)", then "Success" and
// the boot loader's version, or "Probe failed".
bool sl_updater_cli_probe(PipeSide* pipe);

#ifdef __cplusplus
}
#endif
