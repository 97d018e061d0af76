// The Matter service ("MatterSrv", record "matter"): the device as an on/off switch of a Matter
// smart-home network. The Matter stack runs on the wireless co-processor; this service hands it
// the start-up data (hardware version and the certification declaration), relays requests as
// fixed-size frames over intercom channel 8, keeps what the co-processor reports (switch state,
// fabric count, last commissioning status) and publishes changes on its event channel.
//
// Every call but the certification declaration ones is answered by the service thread: callers on
// any other thread block until it has answered, which takes at most the send limit of one frame
// (and for commissioning the wait for the pairing codes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "cli/pipe.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/string.h"

#define RECORD_MATTER "matter"

typedef struct MatterSrv MatterSrv;

// The switch's state after the co-processor powers up.
enum MatterSwitchStartupMode : uint8_t {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
    MatterSwitchStartupModeMAX = 4,
};

enum MatterCommissioningStatus : uint8_t {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
    MatterCommissioningStatusMAX = 4,
};

enum MatterEventType : uint8_t {
    MatterEventTypeSwitchState = 0,
    MatterEventTypeCommissioning = 1,
};

typedef struct {
    bool value;
} MatterSwitchStateEvent;

typedef struct {
    MatterCommissioningStatus status;
} MatterCommissioningEvent;

// Published on the event channel (from the service thread).
typedef struct {
    MatterEventType type;
    union {
        MatterSwitchStateEvent switch_state;
        MatterCommissioningEvent commissioning;
    };
} MatterEvent;

typedef struct {
    size_t count;                           // fabrics the device is commissioned to
    MatterCommissioningStatus last_status;  // of the last commissioning report
    time_t last_status_at;                  // RTC milliseconds when it arrived; 0 if none
} MatterCommissionedFabrics;

// How long a commissioning window stays open.
constexpr uint32_t kMatterCommissioningWindowSeconds = 900;

#ifdef __cplusplus
extern "C" {
#endif

int32_t matter_srv(void* context);

DexiPubSub* matter_get_pubsub(MatterSrv* matter);
// The last switch state the co-processor reported or took; `state` may be null.
bool matter_get_switch_state(MatterSrv* matter, bool* state);
// True when the frame was sent; only then is the new state kept.
bool matter_set_switch_state(MatterSrv* matter, bool state);
bool matter_set_switch_startup_mode(MatterSrv* matter, MatterSwitchStartupMode mode);
// Forgets every fabric and resets the co-processor's Matter state; true when the frame was sent.
bool matter_factory_reset(MatterSrv* matter);
// Opens a commissioning window: its length in seconds, with the QR-code payload and the manual
// pairing code in the two texts; 0 on failure.
uint32_t matter_enable_commissioning(MatterSrv* matter, DexiString* qr_code, DexiString* manual_code);
MatterCommissionedFabrics matter_commissioned_fabrics(MatterSrv* matter);

// The certification declaration choice, in the caller's thread. The selection read at start
// (empty when none), the one written for the next start, and the certificate sent at this start
// ("none" when no file had any bytes).
const char* matter_get_wanted_cd_selection(MatterSrv* matter);
bool matter_set_wanted_cd_selection(MatterSrv* matter, const char* selection);
const char* matter_get_de_facto_cd_selection(MatterSrv* matter);

// The "matter" command: a nested shell with the Matter console's commands.
void matter_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
