// The Matter service's state and requests, shared by the service thread and its console.
#pragma once

#include <array>

#include "dexi/core/api_lock.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/thread.h"
#include "intercom/intercom.h"
#include "matter/matter.h"
#include "matter/matter_cd.h"
#include "matter/matter_frame.h"

constexpr uint32_t kMatterFrameQueueLength = 4;
constexpr uint32_t kMatterRequestQueueLength = 1;

enum MatterApiRequestType : uint8_t {
    MatterApiRequestTypeGetSwitchState = 0,
    MatterApiRequestTypeSetSwitchState = 1,
    MatterApiRequestTypeSetSwitchStartupMode = 2,
    MatterApiRequestTypeReset = 3,
    MatterApiRequestTypeCommission = 4,
    MatterApiRequestTypeGetFabrics = 5,
    MatterApiRequestTypeMax = 6,
};

struct MatterApiRequest {
    DexiApiLock lock;
    MatterApiRequestType type;
    bool success;
    struct {
        DexiString* qr_code;
        DexiString* manual_code;
        uint32_t window_duration;  // seconds
    } commission;
    bool switch_state;
    MatterCommissionedFabrics fabrics;
    MatterSwitchStartupMode startup_mode;
};

struct MatterSrv {
    DexiEventLoop* event_loop;
    DexiMessageQueue* frame_queue;    // kMatterFrameQueueLength frames of 538 bytes
    DexiMessageQueue* request_queue;  // one MatterApiRequest pointer
    DexiPubSub* pubsub;
    IntercomChannel* intercom_ch;
    MatterCd cd;
    bool switch_state;
    MatterCommissionedFabrics fabrics;
    bool first_frame_sent;
    DexiThreadId thread;
    // Frames that came while the service waited for a frame of another type, in arrival order;
    // handled once the wait is over.
    std::array<MatterIntercomFrame, kMatterFrameQueueLength> aside;
    size_t aside_count;
    MatterIntercomFrame rx_frame;  // scratch of the service thread
};
