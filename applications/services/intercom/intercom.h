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

// Log name of a channel ("Unknown" for an id outside the table).
const char* intercom_channel_get_name(uint8_t channel_id);

#ifdef __cplusplus
}
#endif
