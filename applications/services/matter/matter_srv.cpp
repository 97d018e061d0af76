// The Matter service thread: start-up with the co-processor, the requests of the API and the
// frames the co-processor sends. All state is the service thread's; the intercom receive callback
// only queues frames, and the certificate selection calls touch only the card.
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/rtc.h"
#include "dexi_hal/version.h"
#include "matter/matter_i.h"

namespace {

// Each blocking API call builds a request on its own stack, and submit queues a pointer to it and
// sleeps until on_request has run the matching handler on the service thread. Co-processor frames
// take a second path, from on_intercom_frame through the frame queue to on_frame and handle_frame,
// which update the kept state and publish events. Start-up and commissioning need one particular
// answer, so they read the same frame queue directly and set other frames aside. Whoever waits
// like this must have handle_frames_kept_aside run afterwards, before the event loop takes newer
// frames, or the arrival order is lost.
constexpr const char* kTag = "MatterSrv";
constexpr uint32_t kFirstSendLimitMs = 5000;
constexpr uint32_t kSendLimitMs = 200;
constexpr uint32_t kBackendReadyLimitMs = 5000;
constexpr uint32_t kPairingCodesLimitMs = 200;
// Sent when the board does not know its hardware version.
constexpr uint8_t kDefaultHardwareVersion = 4;
constexpr const char* kDefaultHardwareVersionText = "4.F0.B0.C0";

// Returns true only if the link took the whole frame within the limit; that says nothing about the
// co-processor having acted on it.
bool send_frame(MatterSrv* matter, const MatterIntercomFrame& frame) {
    // The co-processor may not have announced the channel yet when the first frame goes out.
    const uint32_t limit = matter->first_frame_sent ? kSendLimitMs : kFirstSendLimitMs;
    // Set before the send and whatever its result, so the long limit applies to one attempt only
    // and later requests fail after 200 ms at most.
    matter->first_frame_sent = true;
    return intercom_tx(matter->intercom_ch, frame.data(), frame.size(), limit) == frame.size();
}

// The event is a local copy that ends with this call, so a subscriber must copy whatever it wants
// to keep.
void publish(MatterSrv* matter, MatterEvent event) { dexi_pubsub_publish(matter->pubsub, &event); }

// Parses into a local frame first, so a frame that fails to read changes no state and publishes
// nothing.
void handle_frame(MatterSrv* matter, const MatterIntercomFrame& raw) {
    MatterReceivedFrame frame;
    const MatterFrameReadResult result = matter_frame_read(raw.data(), raw.size(), &frame);
    if (result == MatterFrameReadResult::BadStatus) {
        DEXI_LOG_E(kTag, "Commissioning status %u unknown, frame dropped", raw[kMatterFramePayloadOffset]);
        return;
    }
    if (result != MatterFrameReadResult::Ok) {
        DEXI_LOG_E(kTag, "Other side is using a different Intercom protocol version");
        return;
    }
    MatterEvent event{};
    switch (frame.type) {
    case MatterIntercomFrameTypeSwitchState:
        // The co-processor's report overrides the kept state and is not sent back; with several
        // reports the last one handled wins.
        matter->switch_state = frame.value;
        event.type = MatterEventTypeSwitchState;
        event.switch_state.value = frame.value;
        publish(matter, event);
        break;
    case MatterIntercomFrameTypeCommissionStatus:
        matter->fabrics.last_status = frame.status;
        matter->fabrics.last_status_at = static_cast<time_t>(dexi_hal_rtc_get_timestamp_ms());
        event.type = MatterEventTypeCommissioning;
        event.commissioning.status = frame.status;
        publish(matter, event);
        break;
    case MatterIntercomFrameTypeFabricCountUpdate:
        // No event goes out for a new count; clients see it when they next ask for the fabrics.
        matter->fabrics.count = frame.fabric_count;
        break;
    default:  // a ready report or codes that came after their wait
        DEXI_LOG_E(kTag, "Other side is using a different Intercom protocol version");
        break;
    }
}

// A wait keeps emptying the frame queue, so more frames can pass through it than the queue holds.
// The first four are kept; a fifth is logged and dropped.
void keep_aside(MatterSrv* matter, const MatterIntercomFrame& frame) {
    if (matter->aside_count == matter->aside.size()) {
        DEXI_LOG_E(kTag, "Frame %u dropped: too many frames during a wait", matter_frame_type(frame.data()));
        return;
    }
    matter->aside[matter->aside_count++] = frame;
}

void handle_frames_kept_aside(MatterSrv* matter) {
    // handle_frame never adds to the array, so the count is stable during the loop and can be
    // cleared after it.
    for (size_t i = 0; i < matter->aside_count; ++i) handle_frame(matter, matter->aside[i]);
    matter->aside_count = 0;
}

// Blocks on the frame queue until a frame of `type` comes or `limit_ms` pass; other frames are
// kept aside in arrival order for handle_frames_kept_aside.
bool wait_for_frame(MatterSrv* matter, MatterIntercomFrameType type, uint32_t limit_ms, MatterReceivedFrame* wanted) {
    const uint32_t start = dexi_get_tick();
    const uint32_t limit = dexi_ms_to_ticks(limit_ms);
    // The limit covers the whole wait, not each frame: with a limit of 200 ticks and an unrelated
    // frame taken after 150, the next get blocks for 50 at most. The unsigned subtraction stays
    // right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    for (uint32_t waited = 0; waited < limit; waited = dexi_get_tick() - start) {
        if (dexi_message_queue_get(matter->frame_queue, matter->rx_frame.data(), limit - waited) != DexiStatusOk) break;
        // A frame of the wanted type that cannot be read does not end the wait. It is set aside
        // like the others, and handle_frame logs it later.
        if (matter_frame_type(matter->rx_frame.data()) == type &&
            matter_frame_read(matter->rx_frame.data(), matter->rx_frame.size(), wanted) == MatterFrameReadResult::Ok) {
            return true;
        }
        keep_aside(matter, matter->rx_frame);
    }
    return false;
}

bool initialize(MatterSrv* matter) {
    auto* certificate = static_cast<uint8_t*>(calloc(1, kMatterCdSize));
    // When no certificate is found the length is 0, and the initialization frame still goes out
    // without one.
    const size_t length = matter_cd_load(&matter->cd, certificate, kMatterCdSize);
    uint8_t version = dexi_hal_version_get_hw_version();
    const char* version_text = dexi_hal_version_get_hw_version_code();
    // Number and text are replaced together so that the two always describe the same version.
    if (version == 0) {
        version = kDefaultHardwareVersion;
        version_text = kDefaultHardwareVersionText;
    }
    const bool sent = send_frame(matter, matter_frame_make_initialization(version, version_text, certificate, length));
    free(certificate);
    MatterReceivedFrame ready;
    // A failed send skips the wait, as no answer can be expected.
    const bool answered = sent && wait_for_frame(matter, MatterIntercomFrameTypeBackendReady, kBackendReadyLimitMs, &ready);
    // Runs on failure too, because reports that came during the wait still carry valid state.
    handle_frames_kept_aside(matter);
    return answered;
}

// ---- Requests ------------------------------------------------------------------------------------

void request_get_switch_state(MatterSrv* matter, MatterApiRequest* request) {
    // Answers from the kept state without asking the co-processor.
    request->switch_state = matter->switch_state;
    request->success = true;
}

void request_set_switch_state(MatterSrv* matter, MatterApiRequest* request) {
    // A change made here publishes no event; only reports from the co-processor do.
    request->success = send_frame(matter, matter_frame_make_byte(MatterIntercomFrameTypeSwitchState, request->switch_state));
    // Kept only once the co-processor has it, so the state never claims what it never got.
    if (request->success) matter->switch_state = request->switch_state;
}

void request_set_switch_startup_mode(MatterSrv* matter, MatterApiRequest* request) {
    request->success = send_frame(matter, matter_frame_make_byte(MatterIntercomFrameTypeSwitchStartupMode, request->startup_mode));
}

void request_reset(MatterSrv* matter, MatterApiRequest* request) {
    request->success = send_frame(matter, matter_frame_make(MatterIntercomFrameTypeReset));
}

void request_commission(MatterSrv* matter, MatterApiRequest* request) {
    // A duration of 0 is what matter_enable_commissioning returns as failure, so it stands until
    // the codes have arrived.
    request->commission.window_duration = 0;
    request->success = false;
    if (!send_frame(matter, matter_frame_make(MatterIntercomFrameTypeCommission))) return;
    // The strings belong to the caller, who is blocked in submit, so this thread may write them.
    // They are reset before the wait so that old codes do not survive a timeout; a failed send
    // returns earlier and leaves them untouched.
    dexi_string_reset(request->commission.qr_code);
    dexi_string_reset(request->commission.manual_code);
    MatterReceivedFrame codes;
    if (!wait_for_frame(matter, MatterIntercomFrameTypePairingCodes, kPairingCodesLimitMs, &codes)) {
        DEXI_LOG_E(kTag, "Commissioning response timeout");
        return;
    }
    DEXI_LOG_I(kTag, "QR code: %s", codes.qr_code);
    DEXI_LOG_I(kTag, "Manual code: %s", codes.manual_code);
    dexi_string_set_str(request->commission.qr_code, codes.qr_code);
    dexi_string_set_str(request->commission.manual_code, codes.manual_code);
    request->commission.window_duration = kMatterCommissioningWindowSeconds;
    request->success = true;
}

void request_get_fabrics(MatterSrv* matter, MatterApiRequest* request) {
    request->fabrics = matter->fabrics;
    request->success = true;
}

using RequestHandler = void (*)(MatterSrv*, MatterApiRequest*);
// Indexed by MatterApiRequestType, so the order must follow the enum. A new type without an entry
// here would still compile and leave a null pointer to be called.
constexpr RequestHandler kRequestHandlers[MatterApiRequestTypeMax] = {
    request_get_switch_state, request_set_switch_state, request_set_switch_startup_mode,
    request_reset,            request_commission,       request_get_fabrics,
};

void on_request(DexiMessageQueue* queue, void* context) {
    auto* matter = static_cast<MatterSrv*>(context);
    MatterApiRequest* request = nullptr;
    if (dexi_message_queue_get(queue, &request, 0) != DexiStatusOk) return;
    dexi_check(request->type < MatterApiRequestTypeMax);
    kRequestHandlers[request->type](matter, request);
    // The request lives on the caller's stack and may be gone once the lock opens, so it must not
    // be touched after this line.
    dexi_api_lock_unlock(request->lock);
    // Comes after the unlock, so the caller does not wait for these events. A request it sends
    // next still sees their effect, because it is handled on this same thread afterwards.
    handle_frames_kept_aside(matter);
}

void on_frame(DexiMessageQueue* queue, void* context) {
    auto* matter = static_cast<MatterSrv*>(context);
    if (dexi_message_queue_get(queue, matter->rx_frame.data(), 0) != DexiStatusOk) return;
    handle_frame(matter, matter->rx_frame);
}

// Intercom receive thread: only queues, never waits.
void on_intercom_frame(const uint8_t* data, size_t size, void* context) {
    auto* matter = static_cast<MatterSrv*>(context);
    // Queue items have exactly this size, so a shorter buffer would be read past its end.
    if (size != kMatterIntercomFrameSize) {
        DEXI_LOG_E(kTag, "Frame of %zu bytes dropped", size);
        return;
    }
    // With no wait allowed, a full queue loses the newest frame: of six reports arriving while the
    // service is busy, the first four stay.
    if (dexi_message_queue_put(matter->frame_queue, data, 0) != DexiStatusOk) {
        DEXI_LOG_E(kTag, "Frame queue full, frame %u dropped", matter_frame_type(data));
    }
}

MatterApiRequest& submit(MatterSrv* matter, MatterApiRequest& request) {
    dexi_check(matter != nullptr);
    // Only the service thread opens the lock, so a call from that thread would wait for itself
    // forever.
    dexi_check(dexi_thread_get_current_id() != matter->thread);
    // The lock must exist before the pointer is queued, since the service may finish the request
    // before the put returns.
    request.lock = dexi_api_lock_alloc_locked();
    MatterApiRequest* pointer = &request;
    // The queue holds one pointer, so further callers block here until the service takes the one
    // before.
    dexi_check(dexi_message_queue_put(matter->request_queue, &pointer, DexiWaitForever) == DexiStatusOk);
    dexi_api_lock_wait_unlock_and_free(request.lock);
    if (!request.success) DEXI_LOG_E(kTag, "Request failed");
    return request;
}

MatterApiRequest request_of(MatterApiRequestType type) {
    // Zeroed, so success starts out false and fields the caller does not set have a defined value.
    MatterApiRequest request{};
    request.type = type;
    return request;
}

}  // namespace

int32_t matter_srv(void*) {
    // The zeroed memory supplies the start values: switch off, no fabrics, no frame sent, nothing
    // set aside.
    auto* matter = static_cast<MatterSrv*>(calloc(1, sizeof(MatterSrv)));
    matter->thread = dexi_thread_get_current_id();
    matter->event_loop = dexi_event_loop_alloc();
    matter->frame_queue = dexi_message_queue_alloc(kMatterFrameQueueLength, kMatterIntercomFrameSize);
    matter->request_queue = dexi_message_queue_alloc(kMatterRequestQueueLength, sizeof(MatterApiRequest*));
    dexi_event_loop_subscribe_message_queue(matter->event_loop, matter->frame_queue, DexiEventLoopEventIn, on_frame, matter);
    dexi_event_loop_subscribe_message_queue(matter->event_loop, matter->request_queue, DexiEventLoopEventIn, on_request, matter);
    matter->pubsub = dexi_pubsub_alloc();
    matter->cd.storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    // Frames can arrive on another thread from here on, so the frame queue must already exist.
    matter->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdMatter, on_intercom_frame, matter);
    // A co-processor that never gets ready still gets every later request.
    if (!initialize(matter)) DEXI_LOG_E(kTag, "initialization timed out");
    // Clients reach the service through this record. Creating it last means that no request comes
    // in before the start-up exchange has been answered or given up.
    dexi_record_create(RECORD_MATTER, matter);
    dexi_event_loop_run(matter->event_loop);
    dexi_crash("MatterSrv event loop ended");
}

DexiPubSub* matter_get_pubsub(MatterSrv* matter) {
    dexi_check(matter != nullptr);
    // Read directly from the caller's thread: the pointer is set before the record exists and does
    // not change afterwards.
    return matter->pubsub;
}

bool matter_get_switch_state(MatterSrv* matter, bool* state) {
    MatterApiRequest request = request_of(MatterApiRequestTypeGetSwitchState);
    submit(matter, request);
    if (state != nullptr) *state = request.switch_state;
    return request.success;
}

bool matter_set_switch_state(MatterSrv* matter, bool state) {
    MatterApiRequest request = request_of(MatterApiRequestTypeSetSwitchState);
    request.switch_state = state;
    return submit(matter, request).success;
}

bool matter_set_switch_startup_mode(MatterSrv* matter, MatterSwitchStartupMode mode) {
    dexi_check(mode < MatterSwitchStartupModeMAX);
    MatterApiRequest request = request_of(MatterApiRequestTypeSetSwitchStartupMode);
    request.startup_mode = mode;
    return submit(matter, request).success;
}

bool matter_factory_reset(MatterSrv* matter) {
    MatterApiRequest request = request_of(MatterApiRequestTypeReset);
    return submit(matter, request).success;
}

uint32_t matter_enable_commissioning(MatterSrv* matter, DexiString* qr_code, DexiString* manual_code) {
    dexi_check(qr_code != nullptr && manual_code != nullptr);
    MatterApiRequest request = request_of(MatterApiRequestTypeCommission);
    request.commission.qr_code = qr_code;
    request.commission.manual_code = manual_code;
    return submit(matter, request).commission.window_duration;
}

MatterCommissionedFabrics matter_commissioned_fabrics(MatterSrv* matter) {
    MatterApiRequest request = request_of(MatterApiRequestTypeGetFabrics);
    // The service thread makes the copy between frames, so the caller never sees a half-written
    // update.
    return submit(matter, request).fabrics;
}

const char* matter_get_wanted_cd_selection(MatterSrv* matter) {
    dexi_check(matter != nullptr);
    // This is the selection read at start-up; matter_set_wanted_cd_selection writes the file but
    // does not change this value.
    return matter->cd.wanted_selection;
}

bool matter_set_wanted_cd_selection(MatterSrv* matter, const char* selection) {
    dexi_check(matter != nullptr && selection != nullptr);
    // Runs on the caller's thread, so a slow card holds up the caller and not the service.
    return matter_cd_write_selection(&matter->cd, selection);
}

const char* matter_get_de_facto_cd_selection(MatterSrv* matter) {
    dexi_check(matter != nullptr);
    // Null means that the search at start-up ended without a certificate; callers get a printable
    // word instead.
    return matter->cd.de_facto_selection != nullptr ? matter->cd.de_facto_selection : kMatterCdNone;
}
