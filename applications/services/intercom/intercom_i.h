// Internals of the intercom service, shared by its API (client threads) and its threads.
//
// The transmit semaphore owns `tx_frame`: a client builds a frame only while holding it, and the
// service thread gives it back once the DMA has sent the frame. `rx_frame` belongs to the receive
// thread, which re-arms reception only after the channel's callback has returned.
#pragma once

#include "dexi/core/event_flag.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/state.h"
#include "dexi/core/thread.h"
#include "dexi_hal/serial.h"
#include "intercom/intercom.h"
#include "intercom/intercom_frame.h"

constexpr const char* kIntercomTag = "IntercomSrv";
constexpr const char* kIntercomChannelTag = "IntercomChannel";
constexpr uint32_t kIntercomBaudRate = 11250000;
constexpr uint32_t kIntercomTxTimeoutMs = 1000;
constexpr uint32_t kIntercomRxThreadStackSize = 2048;

// Set once the peer has announced the channel; never cleared.
constexpr uint32_t IntercomChannelFlagPeerReady = 1;

enum IntercomCustomEvent : uint32_t {
    IntercomCustomEventStatusChanged = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
    IntercomCustomEventStandDown = 8,
    IntercomCustomEventResume = 16,
};

enum IntercomRxThreadFlag : uint32_t {
    IntercomRxThreadFlagFrameReceived = 1,
    IntercomRxThreadFlagErrorOccurred = 2,
    // The status became Ok again after a stand-down.
    IntercomRxThreadFlagLinkUp = 4,
};

// The stand-down's answer to its caller.
constexpr uint32_t IntercomStandDownFlagDone = 1;

struct IntercomChannel {
    Intercom* intercom;
    DexiEventFlag* flags;
    IntercomRxCallback rx_callback;
    void* callback_context;
    // This side announced it (announced again after a resynchronisation).
    bool opened;
};

struct Intercom {
    DexiEventLoop* event_loop;
    DexiSemaphore* tx_semaphore;
    DexiEventLoopTimer* tx_timer;
    DexiHalSerial* serial;
    DexiState* state;
    IntercomChannel channels[IntercomChannelIdMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
    DexiThread* rx_thread;
    // The port is given up (stand-down) or about to be, until a resume; set on the service thread.
    volatile bool standing_down;
    volatile bool stood_down;
    DexiEventFlag* stand_down_done;
    // Channels to announce again once the link is back (bit n: channel n).
    uint32_t announcements_pending;
};

IntercomStatus intercom_get_status(Intercom* intercom);
void intercom_set_status(Intercom* intercom, IntercomStatus status);
// The meta channel's receive callback: the peer announced one of its channels.
void intercom_meta_rx_callback(const uint8_t* data, size_t size, void* context);
// Body of the receive thread "IntercomRxSrv".
int32_t intercom_rx_thread(void* context);
