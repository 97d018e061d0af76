// The BLE service thread "BleSrv": its event loop, the system command engine and the API calls.
//
// API callers are serialised by `current_command_lock`; the command in hand sits in
// `current_command` and its answer releases the caller through `current_command_api_lock`. Every
// wait for the co-processor is bounded (kBleApiTimeoutMs): a lost answer gives false, never a
// caller that hangs. System frames from the peer reach the thread through a short queue.
#include <cstring>

#include "ble/ble_i.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/string.h"
#include "dexi/core/thread.h"
#include "device_name/device_name.h"

namespace {

const char* const kCommandNames[BleCommandCount] = {"Unknown", "Init", "Enable", "Disable", "GetStatus",
                                                    "SetStatus", "ForgetPairing", "SetDeviceName"};

bool is_running(BleServiceStatus status) {
    return status == BleServiceStatusReady || status == BleServiceStatusAdvertising ||
           status == BleServiceStatusConnectable || status == BleServiceStatusConnected;
}

bool holds_command_lock(Ble* ble) {
    return dexi_mutex_get_owner(ble->current_command_lock) == dexi_thread_get_current_id();
}

// The end of a command the service invoked itself: its lock goes back.
void release_internal(Ble* ble) {
    if (!ble->command_internal || !holds_command_lock(ble)) return;
    ble->command_internal = false;
    ble->in_flight.store(BleCommandUnknown);
    dexi_event_loop_timer_stop(ble->internal_command_timer);
    dexi_mutex_release(ble->current_command_lock);
}

// The answer of an API command: the caller may go on.
void finish(Ble* ble, bool result) {
    ble->current_command.result = result;
    if (ble->command_internal) {
        release_internal(ble);
        return;
    }
    ble->in_flight.store(BleCommandUnknown);
    dexi_event_flag_set(ble->current_command_api_lock, kBleApiDoneBit);
}

bool send_system(Ble* ble, uint8_t command, const uint8_t* data, size_t size) {
    BleIntercomFrameHeader header{BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, command, 0, false,
                                  static_cast<uint32_t>(size)};
    ble->in_flight.store(command);
    if (ble->command_internal) dexi_event_loop_timer_start(ble->internal_command_timer, kBleApiTimeoutMs);
    return ble_send_frame(ble, header, data, size);
}

void send_or_fail(Ble* ble, uint8_t command, const uint8_t* data = nullptr, size_t size = 0) {
    if (!send_system(ble, command, data, size)) finish(ble, false);
}

// ---- Request handlers (this side's commands) ----------------------------------------------------

void request_init(Ble* ble) {
    if (ble->status == BleServiceStatusReset) {
        ble->status = BleServiceStatusInitialization;
        return send_or_fail(ble, BleCommandInit);
    }
    if (is_running(ble->status)) return finish(ble, true);
    if (ble->status == BleServiceStatusError) {
        DEXI_LOG_W(kBleCommandTag, "No init, error occured");
        return finish(ble, false);
    }
    // Initialization: the caller's bound answers it.
}

void request_enable(Ble* ble) {
    if (ble->status == BleServiceStatusReady) return send_or_fail(ble, BleCommandEnable);
    if (is_running(ble->status)) return finish(ble, true);
    if (ble->status == BleServiceStatusError) {
        DEXI_LOG_W(kBleCommandTag, "No enable, error occured");
        return finish(ble, false);
    }
}

void request_disable(Ble* ble) {
    if (ble->status == BleServiceStatusError) {
        DEXI_LOG_W(kBleCommandTag, "No disable, error occured");
        return finish(ble, false);
    }
    send_or_fail(ble, BleCommandDisable);
}

void request_plain(Ble* ble) { send_or_fail(ble, ble->current_command.command); }

void request_set_device_name(Ble* ble) {
    auto* device_name = static_cast<DeviceName*>(dexi_record_open(RECORD_DEVICE_NAME));
    DexiString* name = dexi_string_alloc();
    device_name_get(device_name, name);
    dexi_record_close(RECORD_DEVICE_NAME);
    uint8_t text[kBleDeviceNameMax + 1] = {};
    const size_t length = std::min(dexi_string_size(name), kBleDeviceNameMax);
    std::memcpy(text, dexi_string_get_cstr(name), length);
    dexi_string_free(name);
    send_or_fail(ble, BleCommandSetDeviceName, text, length + 1);
}

// ---- Response handlers (the peer's answers and reports) -----------------------------------------

void initialisation_watcher(Ble* ble);

void name_changed(const void*, void* context) {
    auto* ble = static_cast<Ble*>(context);
    dexi_event_loop_set_custom_event(ble->event_loop, BleEventTypeDeviceNameChanged);
}

void response_init(Ble* ble, const BleSystemFrame& frame) {
    if (!frame.header.result) {
        ble->status = BleServiceStatusError;
        DEXI_LOG_E(kBleCommandTag, "Init refused by the co-processor");
        return finish(ble, false);
    }
    ble->post_process = initialisation_watcher;
    for (uint8_t i = 0; i < BleServiceIndexCount; i++) ble_service_queue_init(ble, static_cast<BleServiceIndex>(i));
    // The internal Init keeps the command lock until the name's answer.
    ble->current_command.command = BleCommandSetDeviceName;
    request_set_device_name(ble);
}

void response_set_device_name(Ble* ble, const BleSystemFrame& frame) { finish(ble, frame.header.result); }

void response_enable(Ble* ble, const BleSystemFrame& frame) {
    if (frame.header.result && frame.header.data_size == 1 && frame.data[0] < BleServiceStatusCount) {
        ble->status = static_cast<BleServiceStatus>(frame.data[0]);
        ble_settings_save_enabled(true);
    }
    ble_http_repeater_start(ble->repeater);
    // Subscribers (the pairing timer of the settings) hear the new state before the caller goes on.
    ble_publish_state(ble, ble->status, "");
    finish(ble, frame.header.result);
}

void response_disable(Ble* ble, const BleSystemFrame& frame) {
    ble->status = frame.header.result ? BleServiceStatusReady : BleServiceStatusError;
    if (frame.header.result) ble_settings_save_enabled(false);
    ble_http_repeater_stop(ble->repeater);
    ble_publish_state(ble, ble->status, "");
    finish(ble, frame.header.result);
}

// The three checks of a status from the peer; false when the status is not usable.
bool check_status(Ble* ble, const BleSystemFrame& frame) {
    if (!frame.header.result || frame.header.data_size != sizeof(BleState)) {
        ble->status = BleServiceStatusError;
        DEXI_LOG_W(kBleCommandTag, "Failed to get state from remote");
        return false;
    }
    if (ble->status == BleServiceStatusError) {
        DEXI_LOG_W(kBleCommandTag, "Local service error");
        return false;
    }
    if (frame.data[0] == BleServiceStatusError || frame.data[0] >= BleServiceStatusCount) {
        ble->status = BleServiceStatusError;
        DEXI_LOG_W(kBleCommandTag, "Remote service error");
        return false;
    }
    return true;
}

BleState state_of(const BleSystemFrame& frame) {
    BleState state{};
    state.status = static_cast<BleServiceStatus>(frame.data[0]);
    std::memcpy(state.remote_device_address, frame.data + 1, kBleRemoteAddressSize);
    state.remote_device_address[kBleRemoteAddressSize - 1] = '\0';
    return state;
}

void response_get_status(Ble* ble, const BleSystemFrame& frame) {
    const bool ok = check_status(ble, frame);
    if (frame.header.data_size == sizeof(BleState)) {
        const BleState state = state_of(frame);
        std::memcpy(ble->current_command.data, &state, sizeof state);
        ble->current_command.data_size = sizeof state;
    }
    finish(ble, ok);
}

void response_forget(Ble* ble, const BleSystemFrame& frame) { finish(ble, frame.header.result); }

// A report of the peer (a phone came or went): published, never answered.
void request_set_status(Ble* ble, const BleSystemFrame& frame) {
    BleSystemFrame report = frame;
    report.header.result = true;
    if (!check_status(ble, report)) return;
    const BleState state = state_of(frame);
    std::memcpy(ble->remote_device_address, state.remote_device_address, kBleRemoteAddressSize);
    ble_publish_state(ble, state.status, state.remote_device_address);
}

struct CommandHandlers {
    void (*request)(Ble* ble);                                  // this side's command
    void (*response)(Ble* ble, const BleSystemFrame& frame);    // the peer's answer
    void (*peer_request)(Ble* ble, const BleSystemFrame& frame);  // the peer's own request
};

const CommandHandlers kHandlers[BleCommandCount] = {
    {nullptr, nullptr, nullptr},
    {request_init, response_init, nullptr},
    {request_enable, response_enable, nullptr},
    {request_disable, response_disable, nullptr},
    {request_plain, response_get_status, nullptr},
    {nullptr, nullptr, request_set_status},
    {request_plain, response_forget, nullptr},
    {request_set_device_name, response_set_device_name, nullptr},
};

void initialisation_watcher(Ble* ble) {
    for (const BleServiceObject& service : ble->services) {
        if (!service.ready) return;
    }
    ble->status = BleServiceStatusReady;
    DEXI_LOG_I(kBleTag, "Services ready");
    if (!ble->name_subscribed) {
        auto* device_name = static_cast<DeviceName*>(dexi_record_open(RECORD_DEVICE_NAME));
        dexi_pubsub_subscribe(device_name_get_pubsub(device_name), name_changed, ble);
        ble->name_subscribed = true;
    }
    ble->post_process = nullptr;
    if (ble->enabled_setting) dexi_event_loop_set_custom_event(ble->event_loop, BleEventTypeEnableOnStart);
}

// A frame from the peer, in the thread.
void handle_system_frame(Ble* ble, const BleSystemFrame& frame) {
    const CommandHandlers& handlers = kHandlers[frame.header.command];
    if (frame.header.frame_type == BleIntercomFrameTypeRequest) {
        if (handlers.peer_request == nullptr) {
            DEXI_LOG_W(kBleCommandTag, "Dropped a request %s from the peer", kCommandNames[frame.header.command]);
            return;
        }
        return handlers.peer_request(ble, frame);
    }
    if (handlers.response == nullptr || ble->in_flight.load() != frame.header.command) {
        // A late answer, after its caller gave up, or one nobody asked for.
        DEXI_LOG_W(kBleCommandTag, "Dropped an unexpected answer to %s", kCommandNames[frame.header.command]);
        return;
    }
    handlers.response(ble, frame);
}

// Writes a request with no data into the command slot and raises it; retried on the next pass
// while an API caller holds the slot.
void invoke(Ble* ble, BleSystemCommand command, BleEventType event) {
    if (dexi_mutex_acquire(ble->current_command_lock, kBleLockTimeoutMs) != DexiStatusOk) {
        DEXI_LOG_W(kBleCommandTag, "Invoke retry");
        dexi_event_loop_set_custom_event(ble->event_loop, event);
        return;
    }
    ble->command_internal = true;
    ble->current_command = BleCommand{command, false, {}, 0};
    kHandlers[command].request(ble);
}

void on_custom_events(uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    if (dexi_mutex_acquire(ble->ble_lock, kBleLockTimeoutMs) != DexiStatusOk) {
        DEXI_LOG_W(kBleTag, "Unable to lock BLE");
        return;
    }
    if (events & BleEventTypeDeviceNameChanged) invoke(ble, BleCommandSetDeviceName, BleEventTypeDeviceNameChanged);
    if (events & BleEventTypeInitOnStart) invoke(ble, BleCommandInit, BleEventTypeInitOnStart);
    if (events & BleEventTypeEnableOnStart) invoke(ble, BleCommandEnable, BleEventTypeEnableOnStart);
    if (events & BleEventTypeIncomingMessage) {
        const uint8_t command = ble->current_command.command;
        dexi_check(command > BleCommandUnknown && command < BleCommandCount && kHandlers[command].request != nullptr);
        kHandlers[command].request(ble);
    }
    dexi_mutex_release(ble->ble_lock);
}

void on_system_frame(DexiMessageQueue* queue, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleSystemFrame frame;
    if (dexi_message_queue_get(queue, &frame, 0) != DexiStatusOk) return;
    if (dexi_mutex_acquire(ble->ble_lock, kBleLockTimeoutMs) != DexiStatusOk) {
        DEXI_LOG_W(kBleTag, "Unable to lock BLE");
        return;
    }
    handle_system_frame(ble, frame);
    dexi_mutex_release(ble->ble_lock);
}

void on_service_queued(DexiMessageQueue* queue, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleServiceIndex index;
    if (dexi_message_queue_get(queue, &index, 0) != DexiStatusOk) return;
    ble_service_process(ble, index);
    if (ble->post_process != nullptr) ble->post_process(ble);
}

void on_internal_command_timeout(void* context) {
    auto* ble = static_cast<Ble*>(context);
    const uint8_t command = ble->in_flight.load();
    DEXI_LOG_W(kBleCommandTag, "No answer to %s", kCommandNames[command % BleCommandCount]);
    ble->current_command.result = false;
    release_internal(ble);
    // An initialisation nobody answered is tried again rather than left half-way for good.
    if (command == BleCommandInit && ble->status == BleServiceStatusInitialization) {
        ble->status = BleServiceStatusReset;
        dexi_event_loop_set_custom_event(ble->event_loop, BleEventTypeInitOnStart);
    }
}

// The receive thread: copies the frame where the service thread takes it.
void receive(const uint8_t* data, size_t size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleFrameView view{};
    const BleFrameProblem problem = ble_frame_read(data, size, &view);
    if (problem != BleFrameProblem::None) {
        DEXI_LOG_W(kBleTag, "Dropped a frame of %u bytes: %s", unsigned(size), ble_frame_problem_text(problem));
        return;
    }
    if (view.header.source == BleIntercomFrameSourceService) return ble_service_receive(ble, view, data, size);
    if (view.header.data_size > kBleSystemDataMax) {
        DEXI_LOG_W(kBleTag, "Dropped a system frame of %u bytes", unsigned(size));
        return;
    }
    BleSystemFrame frame{};
    frame.header = view.header;
    std::memcpy(frame.data, view.data, view.header.data_size);
    if (dexi_message_queue_put(ble->system_frames, &frame, kBleEnqueueTimeoutMs) != DexiStatusOk) {
        DEXI_LOG_W(kBleTag, "Packet lost!");
    }
}

Ble* ble_alloc() {
    auto* ble = new (calloc(1, sizeof(Ble))) Ble{};
    ble->status = BleServiceStatusReset;
    ble->ble_lock = dexi_mutex_alloc(DexiMutexTypeNormal);
    ble->system_frames = dexi_message_queue_alloc(kBleSystemFrameQueueDepth, sizeof(BleSystemFrame));
    ble->message_queue = dexi_message_queue_alloc(kBleServiceQueueDepth, sizeof(BleServiceIndex));
    ble->event_loop = dexi_event_loop_alloc();
    ble->on_status_change = dexi_pubsub_alloc();
    ble->current_command_api_lock = dexi_event_flag_alloc();
    ble->current_command_lock = dexi_mutex_alloc(DexiMutexTypeNormal);
    ble->internal_command_timer =
        dexi_event_loop_timer_alloc(ble->event_loop, on_internal_command_timeout, DexiEventLoopTimerTypeOnce, ble);
    ble->enabled_setting = ble_settings_load_enabled();
    dexi_event_loop_set_custom_event_callback(ble->event_loop, on_custom_events, ble);
    dexi_event_loop_subscribe_message_queue(ble->event_loop, ble->system_frames, DexiEventLoopEventIn, on_system_frame, ble);
    dexi_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue, DexiEventLoopEventIn, on_service_queued,
                                            ble);
    return ble;
}

// An API command: false when the slot or the answer did not come within the bound.
bool call(Ble* ble, BleSystemCommand command, void* answer = nullptr, size_t answer_size = 0) {
    dexi_check(ble != nullptr);
    if (dexi_mutex_acquire(ble->current_command_lock, kBleApiTimeoutMs) != DexiStatusOk) {
        DEXI_LOG_W(kBleCommandTag, "%s: the service is busy", kCommandNames[command]);
        return false;
    }
    dexi_event_flag_clear(ble->current_command_api_lock, kBleApiDoneBit);
    ble->current_command = BleCommand{command, false, {}, 0};
    ble->command_internal = false;
    dexi_event_loop_set_custom_event(ble->event_loop, BleEventTypeIncomingMessage);
    const uint32_t flags = dexi_event_flag_wait(ble->current_command_api_lock, kBleApiDoneBit, DexiFlagWaitAny,
                                                kBleApiTimeoutMs);
    bool result = false;
    if (flags & DexiFlagError) {
        ble->in_flight.store(BleCommandUnknown);
        DEXI_LOG_W(kBleCommandTag, "%s: no answer within %lu ms", kCommandNames[command],
                   static_cast<unsigned long>(kBleApiTimeoutMs));
    } else {
        result = ble->current_command.result;
        if (answer != nullptr) std::memcpy(answer, ble->current_command.data, answer_size);
    }
    ble->current_command = BleCommand{};
    dexi_mutex_release(ble->current_command_lock);
    return result;
}

}  // namespace

bool ble_send_frame(Ble* ble, const BleIntercomFrameHeader& header, const uint8_t* data, size_t size) {
    dexi_check(size <= kBleFrameDataMax);
    uint8_t frame[kBleFrameHeaderSize + kBleFrameDataMax];
    BleIntercomFrameHeader sized = header;
    sized.data_size = static_cast<uint32_t>(size);
    ble_frame_header_write(sized, frame);
    if (size > 0) std::memcpy(frame + kBleFrameHeaderSize, data, size);
    const size_t total = kBleFrameHeaderSize + size;
    if (intercom_tx(ble->intercom_ch, frame, total, DexiWaitForever) != total) {
        DEXI_LOG_E(kBleTag, "Send failed: the link is down");
        return false;
    }
    return true;
}

void ble_publish_state(Ble* ble, BleServiceStatus status, const char* address) {
    BleState state{};
    state.status = status;
    std::strncpy(state.remote_device_address, address, kBleRemoteAddressSize - 1);
    dexi_pubsub_publish(ble->on_status_change, &state);
}

void ble_set_error(Ble* ble) { ble->status = BleServiceStatusError; }

void ble_release_api(Ble* ble, bool result) {
    if (ble->in_flight.load() == BleCommandUnknown && !ble->command_internal) return;
    finish(ble, result);
}

int32_t ble_srv(void*) {
    Ble* ble = ble_alloc();
    ble->thread_id = dexi_thread_get_current_id();
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    ble->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdBle, receive, ble);
    ble_services_alloc(ble);
    ble->repeater = ble_http_repeater_alloc(ble);
    dexi_event_loop_set_custom_event(ble->event_loop, BleEventTypeInitOnStart);
    dexi_record_create(RECORD_BLE, ble);
    dexi_event_loop_run(ble->event_loop);
    return 0;
}

bool ble_get_state(Ble* ble, BleState* state) {
    dexi_check(state != nullptr);
    BleState answer{};
    const bool ok = call(ble, BleCommandGetStatus, &answer, sizeof answer);
    *state = answer;
    return ok;
}

bool ble_start(Ble* ble) { return call(ble, BleCommandEnable); }
bool ble_stop(Ble* ble) { return call(ble, BleCommandDisable); }

bool ble_forget(Ble* ble) {
    BleState state{};
    if (!ble_get_state(ble, &state)) return false;
    if (state.status == BleServiceStatusReset || state.status == BleServiceStatusError) return false;
    return call(ble, BleCommandForgetPairing);
}

DexiPubSub* ble_get_pubsub(Ble* ble) {
    dexi_check(ble != nullptr);
    return ble->on_status_change;
}
