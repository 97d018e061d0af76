// The intercom link to the wireless co-processor: one serial line carrying fixed 1024-byte frames,
// each addressed to one of twelve channels. A client opens its channel (which announces it to the
// peer), sends with intercom_tx, and receives through its callback on the link's receive thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/state.h"

#define RECORD_INTERCOM "intercom"

enum IntercomChannelId : uint8_t {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    // The link's own readiness messages; never opened by a client.
    IntercomChannelIdMeta = 11,
    IntercomChannelIdMax = 12,
};

enum IntercomStatus : uint8_t {
    IntercomStatusOk = 0,
    IntercomStatusUnknown = 1,
    IntercomStatusErrorSync = 2,
    IntercomStatusErrorFraming = 3,
    IntercomStatusErrorTimeout = 4,
};

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

// Runs on the link's receive thread, once per valid frame of the channel. `data` points into the
// receive buffer and is valid only during the call; while the callback runs, nothing else is
// received on any channel.
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t size, void* context);

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "IntercomSrv": resets and synchronises the co-processor, then carries frames.
int32_t intercom_srv(void* context);

// Stores the callback and context (either may be null) and announces the channel to the peer.
// Blocks until the link is synchronised; returns without the announcement if the link fails for
// good meanwhile. Channel 11 and above may not be opened.
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                       IntercomRxCallback callback, void* context);

// Sends `data_size` bytes (non-zero) in frames of at most 1019 bytes. Waits, within one overall
// deadline of `timeout_ms` (DexiWaitForever: none), first for the peer to have announced the
// channel, then for the link to take each frame. Returns the bytes handed to the link: less than
// `data_size` means the deadline passed, or the link failed for good. Returns before the last
// frame is on the wire.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout_ms);

// The link status (one IntercomStatus): subscribers hear the current value at once, then every
// change. Values of 2 and above are final until the device restarts.
DexiState* intercom_get_state(Intercom* intercom);

// Gives the serial line up for another user of the co-processor's port (the uploader, which talks
// to the co-processor's boot loader on it): waits for the frame in flight, stops reception and
// releases the port. The status becomes Unknown meanwhile, so clients' sends wait or time out
// without the link failing for good. True once the port is free (also when the link had already
// failed for good: nobody uses the port then); false when the link did not stand down within
// `timeout_ms`, or stands down for another user already (the port is not free).
bool intercom_stand_down(Intercom* intercom, uint32_t timeout_ms);
// After a stand-down: takes the port again and runs the start-up sequence (a plain restart of the
// co-processor and the sync). Once the status is Ok again the link announces anew every channel
// its clients had opened (the restarted co-processor knows none), and the co-processor announces
// its own; what a client had set up inside the co-processor is gone and must be set up again.
// Returns at once; the status tells how the resynchronisation went. Nothing after a final error.
void intercom_resume(Intercom* intercom);

// Log name of a channel ("Unknown" for an id outside the table).
const char* intercom_channel_get_name(uint8_t channel_id);

#ifdef __cplusplus
}
#endif
