// The thread "WifiSrv": serves one request at a time (api_semaphore held while it is in flight),
// reads the co-processor's answers and link reports, runs the WifiInfo state machine and joins the
// saved network at start and again, with back-off, whenever it was lost or could not be joined.
//
// Nothing here waits on a peer: the DHCP wait is a loop timer and a semaphore the loop watches,
// so answers and link reports keep draining while an address is awaited. The receive callback of
// channel 1 runs on the intercom receive thread and never blocks it either.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "network/network.h"
#include "wifi/wifi_i.h"
#include "wifi/wifi_settings.h"

namespace {

// Turns calls from other threads, timers and co-processor messages into steps of one state machine
// on one event loop. A request takes api_semaphore, is copied into api_message and raises an
// event; serve_request checks it against the state and sends it, and the matching answer leads to
// end_request, which frees the semaphore and wakes the caller. A Connect with DHCP stays in flight
// beyond its answer, until the address arrives or the wait times out and it becomes a Disconnect.
// Link reports need no request and may move the state at any time.
constexpr const char* kTag = "WifiSrv";
constexpr int32_t kRssiReset = -99;

// ---- State machine -------------------------------------------------------------------------------

constexpr const char* kInvalidTransition[WifiStateMax] = {
    "Invalid transition from WifiStateUnknown",    "Invalid transition from WifiStateDisconnected",
    "Invalid transition from WifiStateConnected",  "Invalid transition from WifiStateConnecting",
    "Invalid transition from WifiStateDisconnecting", "Invalid transition from WifiStateReconnecting",
};

// What a move does to WifiInfo besides its state: clear it, take name and security from the
// credentials, or take the addresses.
enum class InfoChange : uint8_t { None, Reset, Network, IpConfig };

struct Transition {
    WifiState from;
    WifiState to;
    InfoChange change;
};

// The complete list of legal moves; any other pair stops the device, so code checks the state
// before it calls transition. Connecting to Disconnecting serves the DHCP timeout. A failed
// Connect goes back to Disconnected with None, so the name of the network that failed stays
// visible until something replaces it.
constexpr Transition kTransitions[] = {
    {WifiStateUnknown, WifiStateDisconnected, InfoChange::Reset},
    {WifiStateDisconnected, WifiStateConnecting, InfoChange::Network},
    {WifiStateConnecting, WifiStateConnected, InfoChange::IpConfig},
    {WifiStateConnecting, WifiStateDisconnected, InfoChange::None},
    {WifiStateConnecting, WifiStateDisconnecting, InfoChange::None},
    {WifiStateConnected, WifiStateDisconnecting, InfoChange::None},
    {WifiStateConnected, WifiStateReconnecting, InfoChange::None},
    {WifiStateDisconnecting, WifiStateDisconnected, InfoChange::Reset},
    {WifiStateReconnecting, WifiStateConnected, InfoChange::IpConfig},
    {WifiStateReconnecting, WifiStateDisconnected, InfoChange::Reset},
    {WifiStateReconnecting, WifiStateDisconnecting, InfoChange::None},
};

void reset_info(WifiInfo* info) {
    *info = WifiInfo{};
    info->rssi = kRssiReset;
}

// `credentials` for the move to Connecting, `ip_config` for the moves to Connected.
void transition(Wifi* wifi, WifiState to, const WifiCredentials* credentials = nullptr,
                const WifiIpConfig* ip_config = nullptr) {
    // State and fields change within one acquire and release, so a watcher does not see Connected
    // with the old addresses.
    auto* info = static_cast<WifiInfo*>(dexi_state_acquire(wifi->state));
    const WifiState from = info->state;
    // Checked before the value serves as an index into kInvalidTransition.
    if (from >= WifiStateMax) dexi_crash("Invalid WifiState value");
    const Transition* found = nullptr;
    for (const Transition& candidate : kTransitions) {
        if (candidate.from == from && candidate.to == to) found = &candidate;
    }
    if (found == nullptr) dexi_crash(kInvalidTransition[from]);
    switch (found->change) {
        case InfoChange::Reset:
            reset_info(info);
            break;
        case InfoChange::Network:
            dexi_check(credentials);
            std::memcpy(info->ssid, credentials->ssid, kWifiSsidSize);
            // The name comes from a caller and may fill all 34 bytes without a terminator; logging
            // and watchers rely on one.
            info->ssid[kWifiSsidSize - 1] = '\0';
            info->security_mode = credentials->security_mode;
            break;
        case InfoChange::IpConfig:
            dexi_check(ip_config);
            info->ip_config = *ip_config;
            break;
        case InfoChange::None:
            break;
    }
    // Must follow the switch: reset_info clears the whole struct, and a zero state means Unknown.
    info->state = to;
    dexi_state_release(wifi->state);
}

// A copy. On the service thread its state stays true until that thread itself makes the next move,
// since the state changes nowhere else.
WifiInfo current_info(Wifi* wifi) {
    WifiInfo info;
    dexi_state_get(wifi->state, &info);
    return info;
}

WifiState current_state(Wifi* wifi) { return current_info(wifi).state; }

// ---- Requests ------------------------------------------------------------------------------------

void end_request(Wifi* wifi, WifiStatus status) {
    WifiMessage& message = wifi->api_message;
    // The first result wins. After a DHCP timeout the status already holds
    // WifiStatusConfigurationFailed, and the Ok of the Disconnect that follows must not replace
    // it. The pointer leads to the caller's stack, so this write comes before the unlock.
    if (message.status != nullptr && *message.status == WifiStatusMax) *message.status = status;
    // The passphrase leaves this side only in the request to the co-processor.
    std::memset(&message.connect_message.credentials.passphrase, 0, kWifiPassphraseSize);
    std::memset(wifi->request, 0, sizeof wifi->request);
    wifi->request_in_flight = false;
    // Taken out before the semaphore is released: from then on another thread may overwrite
    // api_message, and the wrong caller would be woken.
    DexiEventFlag* lock = message.lock;
    message.lock = nullptr;
    dexi_semaphore_release(wifi->api_semaphore);
    if (lock != nullptr) dexi_api_lock_unlock(lock);
}

// Decides by state alone whether a request may go out. Connect needs Disconnected; in every other
// state, Unknown included, it ends with WifiStatusAlreadyConnected.
WifiStatus check_allowed(WifiRequestType type, WifiState state) {
    switch (type) {
        case WifiRequestTypeInit:
            return state == WifiStateUnknown ? WifiStatusOk : WifiStatusError;
        case WifiRequestTypeScan:
            return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusScanNotPossible;
        case WifiRequestTypeConnect:
            return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusAlreadyConnected;
        case WifiRequestTypeDisconnect:
            return state == WifiStateConnected || state == WifiStateConnecting || state == WifiStateReconnecting
                       ? WifiStatusOk
                       : WifiStatusAlreadyDisconnected;
        case WifiRequestTypeBackendInfo:
            return state == WifiStateConnected || state == WifiStateReconnecting ? WifiStatusOk : WifiStatusError;
        default:
            dexi_crash("Invalid WifiRequestType value");
    }
}

// A request the link could not carry (it failed for good) ends as an error.
void send_request(Wifi* wifi) {
    WifiMessage& message = wifi->api_message;
    wifi_request_write(message.request_type, &message.connect_message.credentials, wifi->request);
    if (intercom_tx(wifi->intercom_ch_control, wifi->request, kWifiRequestSize, DexiWaitForever) == kWifiRequestSize) {
        return;
    }
    DEXI_LOG_E(kTag, "Request type: %d could not be sent", message.request_type);
    const WifiState state = current_state(wifi);
    // Only Connect and Disconnect changed the state before sending. Init and Scan left it alone,
    // so there is nothing to take back for them.
    if (state == WifiStateConnecting || state == WifiStateDisconnecting) transition(wifi, WifiStateDisconnected);
    end_request(wifi, WifiStatusError);
}

void serve_request(Wifi* wifi) {
    // Holds because a request is queued only by the holder of api_semaphore, which end_request
    // releases after clearing the flag.
    dexi_check(!wifi->request_in_flight);
    wifi->request_in_flight = true;
    WifiMessage& message = wifi->api_message;
    const WifiStatus allowed = check_allowed(message.request_type, current_state(wifi));
    if (allowed != WifiStatusOk) {
        DEXI_LOG_E(kTag, "Request type: %d failed with status: %d", message.request_type, allowed);
        // A refused request never reaches the co-processor, and the state stays as it was.
        return end_request(wifi, allowed);
    }
    if (message.request_type == WifiRequestTypeConnect) {
        // The move comes before the send, so watchers see Connecting while the radio works, and
        // both the answer and a failed send find the state they expect.
        transition(wifi, WifiStateConnecting, &message.connect_message.credentials);
        DEXI_LOG_I(kTag, "Connecting to \"%s\"", current_info(wifi).ssid);
    } else if (message.request_type == WifiRequestTypeDisconnect) {
        transition(wifi, WifiStateDisconnecting);
    }
    send_request(wifi);
}

// Internal requests wait for nobody: dropped when another request is in flight. True when queued.
bool queue_internal(Wifi* wifi, const WifiMessage& message) {
    // The semaphore taken here is given back by end_request, not by this function. Internal
    // messages carry neither status nor lock, so their end wakes nobody.
    if (dexi_semaphore_acquire(wifi->api_semaphore, 0) != DexiStatusOk) return false;
    wifi->api_message = message;
    dexi_event_loop_set_custom_event(wifi->event_loop, WifiEventRequest);
    return true;
}

// The API side: waits its turn, hands the message over and waits for the end of the request.
WifiStatus call(Wifi* wifi, WifiMessage* message) {
    dexi_check(wifi);
    // Lives on this stack while the service writes to it through message->status, which is valid
    // because this function returns only after the unlock.
    WifiStatus result = WifiStatusMax;
    message->status = &result;
    message->lock = dexi_api_lock_alloc_locked();
    DexiEventFlag* lock = message->lock;
    // Holding the semaphore is what makes it legal to write api_message. It stays held until the
    // service ends the request.
    dexi_check(dexi_semaphore_acquire(wifi->api_semaphore, DexiWaitForever) == DexiStatusOk);
    wifi->api_message = *message;
    dexi_event_loop_set_custom_event(wifi->event_loop, WifiEventRequest);
    dexi_api_lock_wait_unlock_and_free(lock);
    return result;
}

// ---- The saved network ---------------------------------------------------------------------------

void stop_retrying(Wifi* wifi) {
    dexi_event_loop_timer_stop(wifi->retry_timer);
    // The next failure starts again at 30 s instead of where the back-off had got to.
    wifi->retry_delay_ms = kWifiRetryFirstMs;
}

bool saved_network_exists() {
    WifiSettings saved;
    wifi_settings_load(&saved);
    const bool has_network = saved.credentials.ssid[0] != '\0';
    // The loaded copy includes the passphrase, although only the name was of interest.
    std::memset(&saved, 0, sizeof saved);
    return has_network;
}

// While a network is saved, a device that is not joined tries again later, each time later.
void schedule_retry(Wifi* wifi) {
    const bool has_network = saved_network_exists();
    // A timer already running keeps its time, so several failures in a row neither postpone the
    // attempt nor lengthen the delay.
    if (!has_network || dexi_event_loop_timer_is_running(wifi->retry_timer)) return;
    DEXI_LOG_I(kTag, "Joining the saved network again in %lu s", static_cast<unsigned long>(wifi->retry_delay_ms / 1000));
    dexi_event_loop_timer_start(wifi->retry_timer, wifi->retry_delay_ms);
    // Prepares the delay after this one: 30, 60, 120, 240 and 480 s, then 600 s, because 960 would
    // pass the limit.
    wifi->retry_delay_ms = wifi->retry_delay_ms * 2 > kWifiRetryMaxMs ? kWifiRetryMaxMs : wifi->retry_delay_ms * 2;
}

void connect_saved_network(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // The timer may fire after a user's Connect has already started or succeeded; then there is
    // nothing to do.
    if (current_state(wifi) != WifiStateDisconnected) return;
    WifiMessage message{};
    message.request_type = WifiRequestTypeConnect;
    WifiSettings saved;
    wifi_settings_load(&saved);
    if (saved.credentials.ssid[0] == '\0') {
        DEXI_LOG_I(kTag, "No SSID specified");
        return;
    }
    message.connect_message.credentials = saved.credentials;
    message.connect_message.ip_config = saved.ip_config;
    std::memset(&saved, 0, sizeof saved);
    // Another request, such as a scan, holds the semaphore. The attempt is put off, not lost.
    if (!queue_internal(wifi, message)) schedule_retry(wifi);
    std::memset(&message, 0, sizeof message);
}

void save_network(Wifi* wifi, const WifiConnectMessage& connect) {
    WifiSettings settings{connect.credentials, connect.ip_config};
    // The flag follows the file: if writing fails, it keeps its value and the connection still
    // counts as a success.
    if (wifi_settings_save(&settings)) wifi->has_saved_network = true;
    else DEXI_LOG_E(kTag, "Failed to save the network");
    std::memset(&settings, 0, sizeof settings);
}

void forget_network(Wifi* wifi) {
    if (wifi_settings_reset()) wifi->has_saved_network = false;
    else DEXI_LOG_E(kTag, "Failed to forget the network");
}

// ---- Addresses -----------------------------------------------------------------------------------

void log_connection_success(Wifi* wifi) {
    const WifiInfo info = current_info(wifi);
    const uint8_t* a = info.ip_config.ip4.address.bytes;
    DEXI_LOG_I(kTag, "Connection success\r\n\tSSID:\t\t%s\r\n\tIPv4 address:\t%hhu.%hhu.%hhu.%hhu", info.ssid, a[0],
               a[1], a[2], a[3]);
}

void enter_connected(Wifi* wifi) {
    WifiIpConfig actual;
    // Read back from the interface, because with DHCP the request holds no usable address.
    wifi_netif_get_config(wifi, &actual);
    transition(wifi, WifiStateConnected, nullptr, &actual);
    log_connection_success(wifi);
}

void connect_succeeded(Wifi* wifi) {
    enter_connected(wifi);
    // Has to come before end_request, which wipes the passphrase in api_message.
    save_network(wifi, wifi->api_message.connect_message);
    stop_retrying(wifi);
    end_request(wifi, WifiStatusOk);
}

// Brings the interface up; true when it has its address already (static), false while DHCP works.
bool bring_up(Wifi* wifi, const WifiIpConfig* ip_config, WifiDhcpWait purpose) {
    wifi_netif_up(wifi, ip_config);
    if (ip_config->mgmt == WifiIpManagementStatic) return true;
    DEXI_LOG_I(kTag, "Waiting for IP configuration");
    // Can be set after the interface came up: even if the address is there already,
    // address_arrived runs on this same loop, after this function has returned.
    wifi->dhcp_wait = purpose;
    dexi_event_loop_timer_start(wifi->dhcp_timer, kWifiDhcpTimeoutMs);
    return false;
}

// Leaves forget_on_success false, so its answer keeps the saved network and schedules a retry.
WifiMessage internal_disconnect() {
    WifiMessage message{};
    message.request_type = WifiRequestTypeDisconnect;
    return message;
}

void address_arrived(DexiSemaphore* semaphore, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // Takes the token without waiting, so that the loop does not report the same one again.
    dexi_semaphore_acquire(semaphore, 0);
    const WifiDhcpWait purpose = wifi->dhcp_wait;
    // An address that arrives after a timeout or a cancelled wait is dropped here.
    if (purpose == WifiDhcpWait::None) return;
    wifi->dhcp_wait = WifiDhcpWait::None;
    dexi_event_loop_timer_stop(wifi->dhcp_timer);
    if (purpose == WifiDhcpWait::Connect) return connect_succeeded(wifi);
    // A reconnection belongs to no request: nothing to save and no caller to wake.
    enter_connected(wifi);
}

// No address in time: a Connect turns into a Disconnect whose answer ends it; a reconnection
// queues one.
void address_timed_out(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    const WifiDhcpWait purpose = wifi->dhcp_wait;
    if (purpose == WifiDhcpWait::None) return;
    wifi->dhcp_wait = WifiDhcpWait::None;
    DEXI_LOG_E(kTag, "Failed to receive IP configuration");
    if (purpose == WifiDhcpWait::Reconnect) {
        queue_internal(wifi, internal_disconnect());
        return;
    }
    WifiMessage& message = wifi->api_message;
    // Set now, so that the caller learns of the missing address and not of the result of the
    // Disconnect.
    if (message.status != nullptr && *message.status == WifiStatusMax) *message.status = WifiStatusConfigurationFailed;
    // The request in flight changes its type instead of ending: the semaphore stays held, the
    // caller keeps waiting, and handle_response accepts the Disconnect answer because the types
    // match.
    message.request_type = WifiRequestTypeDisconnect;
    message.forget_on_success = false;
    transition(wifi, WifiStateDisconnecting);
    send_request(wifi);
}

void cancel_address_wait(Wifi* wifi) {
    wifi->dhcp_wait = WifiDhcpWait::None;
    dexi_event_loop_timer_stop(wifi->dhcp_timer);
}

// ---- Answers -------------------------------------------------------------------------------------

void answer_failed(Wifi* wifi, const WifiResponse& response) {
    const WifiMessage& message = wifi->api_message;
    DEXI_LOG_E(kTag, "Request type: %d failed with status: %d", response.type, response.status);
    if (message.request_type == WifiRequestTypeConnect || message.request_type == WifiRequestTypeDisconnect) {
        const WifiState state = current_state(wifi);
        // A refused Disconnect also ends in Disconnected; failed Init and Scan requests do not
        // come through here.
        if (state == WifiStateConnecting || state == WifiStateDisconnecting) transition(wifi, WifiStateDisconnected);
        // The saved network stays as it was; the device comes back to it later.
        schedule_retry(wifi);
    }
    end_request(wifi, response.status);
}

void answer_init(Wifi* wifi, const WifiResponse& response) {
    // Runs once: Init is allowed only in Unknown, and the next line leaves that state for good.
    // The interface must exist before Disconnected permits a Connect.
    wifi_netif_setup(wifi, response.hw_address);
    transition(wifi, WifiStateDisconnected);
    // Deferred to the loop because Init still holds the semaphore here; a direct call would find
    // it taken and fall back to the 30 s retry.
    dexi_event_loop_pend_callback(wifi->event_loop, connect_saved_network, wifi);
    end_request(wifi, WifiStatusOk);
}

void answer_scan(Wifi* wifi, const WifiResponse& response) {
    const WifiScanMessage& scan = wifi->api_message.scan_message;
    // The smaller of both numbers: 28 networks found with room for 10 give 10. The caller's
    // buffers are valid here since it is still blocked in call.
    const uint8_t count = response.count < scan.max_count ? response.count : scan.max_count;
    std::memcpy(scan.data, response.scan_results, count * sizeof(WifiScanResult));
    *scan.count = count;
    end_request(wifi, WifiStatusOk);
}

void answer_connect(Wifi* wifi) {
    // With a static configuration the request ends here; with DHCP it stays in flight until
    // address_arrived or address_timed_out.
    if (bring_up(wifi, &wifi->api_message.connect_message.ip_config, WifiDhcpWait::Connect)) connect_succeeded(wifi);
}

void answer_disconnect(Wifi* wifi) {
    // A Disconnect may be served while a reconnection waits for its address; the timer must not
    // fire into the new state.
    cancel_address_wait(wifi);
    wifi_netif_down(wifi);
    transition(wifi, WifiStateDisconnected);
    // True only for wifi_disconnect. After a DHCP timeout the saved network stays and is tried
    // again.
    if (wifi->api_message.forget_on_success) {
        forget_network(wifi);
        stop_retrying(wifi);
    } else {
        schedule_retry(wifi);
    }
    end_request(wifi, WifiStatusOk);
}

void handle_link_report(Wifi* wifi, const WifiBackendInfo& report) {
    const WifiInfo info = current_info(wifi);
    if (info.state == WifiStateConnected && report.state == WifiBackendStateReconnecting) {
        DEXI_LOG_W(kTag, "Disconnected from \"%s\", trying to reconnect", info.ssid);
        wifi_netif_down(wifi);
        transition(wifi, WifiStateReconnecting);
    } else if (info.state == WifiStateReconnecting && report.state == WifiBackendStateConnected) {
        DEXI_LOG_I(kTag, "Reconnected to \"%s\"", info.ssid);
        // Uses the configuration published before the loss, which the move to Reconnecting left in
        // place: a static address is applied again, while Dynamic starts DHCP afresh.
        if (bring_up(wifi, &info.ip_config, WifiDhcpWait::Reconnect)) enter_connected(wifi);
    } else if (info.state == WifiStateReconnecting && report.state == WifiBackendStateDisconnected) {
        cancel_address_wait(wifi);
        transition(wifi, WifiStateDisconnected);
        schedule_retry(wifi);
    }
    // Done after the moves above, because one that resets WifiInfo would wipe these values. They
    // are taken from each report, whether or not it changed the state.
    auto* changed = static_cast<WifiInfo*>(dexi_state_acquire(wifi->state));
    std::memcpy(changed->bssid, report.bssid, sizeof changed->bssid);
    changed->channel = report.channel;
    changed->rssi = report.rssi;
    dexi_state_release(wifi->state);
}

// What the co-processor sends never stops the device: a message that answers nothing is dropped.
void handle_response(Wifi* wifi, const uint8_t* data) {
    WifiResponse& response = *wifi->response;  // over a kilobyte: kept off the thread's stack
    if (!wifi_response_read(data, kWifiResponseSize, &response)) {
        DEXI_LOG_E(kTag, "Dropped a response of type %u, status %u", data[0], data[1]);
        return;
    }
    // Handled before the checks below, as a report may come with no request in flight.
    if (response.type == WifiRequestTypeBackendInfo) return handle_link_report(wifi, response.backend_info);
    // Three cases answer nothing: no request is in flight; the Connect was already answered and
    // waits for its address, so a second answer would start DHCP again; or the type differs, such
    // as a late Connect answer after the request became a Disconnect.
    if (!wifi->request_in_flight || wifi->dhcp_wait == WifiDhcpWait::Connect ||
        response.type != wifi->api_message.request_type) {
        DEXI_LOG_E(kTag, "Dropped a response of type %d: it answers no request in flight", response.type);
        return;
    }
    if (response.status != WifiStatusOk) return answer_failed(wifi, response);
    switch (response.type) {
        case WifiRequestTypeInit:
            return answer_init(wifi, response);
        case WifiRequestTypeScan:
            return answer_scan(wifi, response);
        case WifiRequestTypeConnect:
            return answer_connect(wifi);
        case WifiRequestTypeDisconnect:
            return answer_disconnect(wifi);
        default:
            return end_request(wifi, WifiStatusOk);
    }
}

void drain_responses(DexiMessageQueue* queue, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    uint8_t* data = static_cast<uint8_t*>(malloc(kWifiResponseSize));
    while (dexi_message_queue_get(queue, data, 0) == DexiStatusOk) handle_response(wifi, data);
    free(data);
}

// The overflow slots, after what the queue held.
void drain_overflow(Wifi* wifi) {
    uint8_t* data = static_cast<uint8_t*>(malloc(kWifiResponseSize));
    // The response goes before the report. Each is copied under the lock and handled after its
    // release, so the receive thread waits for a copy at most, not for the handling.
    for (bool* waiting : {&wifi->overflow_response_waiting, &wifi->overflow_report_waiting}) {
        dexi_mutex_acquire(wifi->overflow_lock, DexiWaitForever);
        const bool had = *waiting;
        if (had) {
            std::memcpy(data, waiting == &wifi->overflow_response_waiting ? wifi->overflow_response : wifi->overflow_report,
                        kWifiResponseSize);
        }
        *waiting = false;
        dexi_mutex_release(wifi->overflow_lock);
        if (had) handle_response(wifi, data);
    }
    free(data);
}

void on_custom_event(uint32_t events, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if (events & WifiEventOverflow) {
        // Messages in the queue are older than those in the slots, so they are handled first to
        // keep the order.
        drain_responses(wifi->response_queue, wifi);
        drain_overflow(wifi);
    }
    // Comes last, so an answer left over from an earlier request is dropped before the new one is
    // in flight and cannot be taken for its answer.
    if (events & WifiEventRequest) serve_request(wifi);
    if (events & ~(WifiEventRequest | WifiEventOverflow)) dexi_crash("Unknown custom event");
}

// On the intercom receive thread, which carries every channel (the DHCP answers too): it never
// waits here. A full queue keeps a response in a slot of its own and the latest link report in
// another.
void receive_response(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // Exactly one size is accepted, because the queue and the slots copy that many bytes.
    if (size != kWifiResponseSize) {
        DEXI_LOG_E(kTag, "Dropped a message of %u bytes", static_cast<unsigned>(size));
        return;
    }
    // With three messages waiting the queue is full, and the fourth goes to a slot below.
    if (dexi_message_queue_put(wifi->response_queue, data, 0) == DexiStatusOk) return;
    const bool is_report = data[0] == WifiRequestTypeBackendInfo;
    dexi_mutex_acquire(wifi->overflow_lock, DexiWaitForever);
    // A newer message replaces an unread one of its kind; for reports only the latest matters.
    std::memcpy(is_report ? wifi->overflow_report : wifi->overflow_response, data, kWifiResponseSize);
    (is_report ? wifi->overflow_report_waiting : wifi->overflow_response_waiting) = true;
    dexi_mutex_release(wifi->overflow_lock);
    dexi_event_loop_set_custom_event(wifi->event_loop, WifiEventOverflow);
}

Wifi* wifi_alloc() {
    auto* wifi = static_cast<Wifi*>(calloc(1, sizeof(Wifi)));
    wifi->event_loop = dexi_event_loop_alloc();
    wifi->response_queue = dexi_message_queue_alloc(kWifiResponseQueueSize, kWifiResponseSize);
    // Starts free, so the first request can take it at once; dhcp_semaphore starts empty, as no
    // address has come yet.
    wifi->api_semaphore = dexi_semaphore_alloc(1, 1);
    wifi->dhcp_semaphore = dexi_semaphore_alloc(1, 0);
    wifi->state = dexi_state_alloc(sizeof(WifiInfo));
    wifi->overflow_lock = dexi_mutex_alloc(DexiMutexTypeNormal);
    wifi->dhcp_timer = dexi_event_loop_timer_alloc(wifi->event_loop, address_timed_out, DexiEventLoopTimerTypeOnce, wifi);
    wifi->retry_timer =
        dexi_event_loop_timer_alloc(wifi->event_loop, connect_saved_network, DexiEventLoopTimerTypeOnce, wifi);
    wifi->retry_delay_ms = kWifiRetryFirstMs;
    wifi->response = static_cast<WifiResponse*>(calloc(1, sizeof(WifiResponse)));
    dexi_event_loop_set_custom_event_callback(wifi->event_loop, on_custom_event, wifi);
    dexi_event_loop_subscribe_message_queue(wifi->event_loop, wifi->response_queue, DexiEventLoopEventIn,
                                            drain_responses, wifi);
    dexi_event_loop_subscribe_semaphore(wifi->event_loop, wifi->dhcp_semaphore, DexiEventLoopEventIn, address_arrived,
                                        wifi);
    return wifi;
}

}  // namespace

int32_t wifi_srv(void*) {
    Wifi* wifi = wifi_alloc();
    wifi->intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    dexi_record_open(RECORD_NETWORK);
    wifi->intercom_ch_control = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiControl, receive_response, wifi);
    WifiMessage init{};
    init.request_type = WifiRequestTypeInit;
    // Queued before the record exists, so Init holds the semaphore first and every call from
    // outside waits until it has ended.
    queue_internal(wifi, init);
    // Read before the record is created, so the first caller of wifi_has_saved_network already
    // gets the right answer.
    wifi->has_saved_network = saved_network_exists();
    dexi_record_create(RECORD_WIFI, wifi);
    dexi_event_loop_run(wifi->event_loop);
    dexi_crash("WifiSrv loop ended");
}

DexiState* wifi_get_state(Wifi* wifi) {
    dexi_check(wifi);
    return wifi->state;
}

WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    dexi_check(wifi && info);
    // Needs no request: it returns at once, even while a Connect is in flight.
    dexi_state_get(wifi->state, info);
    return WifiStatusOk;
}

WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    dexi_check(results && count && max_count != 0);
    WifiMessage message{};
    message.request_type = WifiRequestTypeScan;
    // Both pointers go to the service thread, which writes through them only on success; after any
    // other status the count is unchanged.
    message.scan_message = WifiScanMessage{results, count, max_count};
    return call(wifi, &message);
}

WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    dexi_check(credentials && ip_config);
    WifiMessage message{};
    message.request_type = WifiRequestTypeConnect;
    message.connect_message.credentials = *credentials;
    message.connect_message.ip_config = *ip_config;
    const WifiStatus status = call(wifi, &message);
    // The service wipes its own copy when the request ends; this one on the caller's stack holds
    // the passphrase too.
    std::memset(&message, 0, sizeof message);
    return status;
}

WifiStatus wifi_disconnect(Wifi* wifi) {
    WifiMessage message{};
    message.request_type = WifiRequestTypeDisconnect;
    message.forget_on_success = true;
    return call(wifi, &message);
}

bool wifi_has_saved_network(Wifi* wifi) {
    dexi_check(wifi);
    // Reads the flag without queueing, so it does not wait behind a running request.
    return wifi->has_saved_network;
}
