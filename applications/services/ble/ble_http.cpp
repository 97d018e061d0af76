// The HTTP repeater "BleHttp": a bonded phone's "Uart Rx" writes go unchanged to the device's own
// web server over a loopback connection, and the server's answer goes back as "Uart Tx"
// notifications of at most 237 bytes, each confirmed before the next. After each exchange the
// server closes, the repeater connects again and writes the finished request's number into
// "Uart Cnt".
//
// Threads: the BLE thread calls the Rx and session callbacks, start and stop; everything on the
// connection runs in the repeater's own thread, reached through net_wakeup. Two semaphores join
// them: `connection_ready` (the connection takes bytes) and `tx_done` (a piece was confirmed).
#include <atomic>
#include <cstring>

#include "ble/ble_i.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "net_engine/net_engine.h"
#include "net_lwip/net_lwip_socket.h"
#include "network/network.h"
#include "web_srv/http_repeater_peers.h"

namespace {

constexpr const char* kTag = "BleHttp";
constexpr const char* kServerUrl = "tcp://127.0.0.1:80";
constexpr uint32_t kStackSize = 8192;
constexpr uint32_t kPollMs = 1000;
constexpr uint32_t kPieceConfirmMs = 4000;
constexpr size_t kPieceMax = 237;
constexpr uint32_t kLockMs = 100;
// A write waits this long for the connection; then its bytes are dropped instead of holding the
// BLE thread for ever on a server that does not take connections.
constexpr uint32_t kConnectionWaitMs = 5000;
constexpr uint32_t kReconnectDelayMs = 1000;

}  // namespace

struct BleHttpRepeater {
    Ble* ble;
    DexiMutex* mutex;
    DexiSemaphore* connection_ready;
    DexiSemaphore* tx_done;
    DexiThread* thread;
    std::atomic<bool> exit;
    std::atomic<bool> session_reset;
    std::atomic<NetMgr*> mgr;
    std::atomic<unsigned long> connection_id;
    NetConn* connection;
    bool connected;         // the current connection was established
    bool reconnect;         // open a new one after this poll
    bool retry_later;       // the last one never came up
    uint32_t previous_request;
    uint32_t current_request;
};

namespace {

void take_all(DexiSemaphore* semaphore) {
    while (dexi_semaphore_acquire(semaphore, 0) == DexiStatusOk) {
    }
}

// Sends the server's bytes to the phone piece by piece; false when one was not confirmed in time.
bool forward_answer(BleHttpRepeater* repeater, const uint8_t* data, size_t size) {
    for (size_t offset = 0; offset < size; offset += kPieceMax) {
        const size_t piece = std::min(kPieceMax, size - offset);
        take_all(repeater->tx_done);
        ble_uart_tx_data(repeater->ble, BleUartChannelNordic, data + offset, piece);
        if (dexi_semaphore_acquire(repeater->tx_done, kPieceConfirmMs) != DexiStatusOk) {
            DEXI_LOG_W(kTag, "A piece was not confirmed: the session is reset");
            return false;
        }
    }
    return true;
}

void reset_session(BleHttpRepeater* repeater) {
    repeater->previous_request = 0;
    repeater->current_request = 0;
    if (repeater->connection != nullptr) repeater->connection->is_closing = true;
}

void on_connection(NetConn* c, NetEvent event, void* event_data) {
    auto* repeater = static_cast<BleHttpRepeater*>(c->fn_data);
    switch (event) {
    case NetEventConnect:
        DEXI_LOG_D(kTag, "Connected");
        if (!http_repeater_peer_add_as(c, HttpRepeaterLocalLink)) DEXI_LOG_W(kTag, "Not registered as a repeater");
        repeater->connected = true;
        if (repeater->previous_request == repeater->current_request) repeater->current_request++;
        dexi_semaphore_release(repeater->connection_ready);
        break;
    case NetEventWakeup: {
        const auto* bytes = static_cast<NetStr*>(event_data);
        if (bytes->len > 0) net_send(c, bytes->ptr, bytes->len);
        dexi_semaphore_release(repeater->connection_ready);
        break;
    }
    case NetEventRead:
        if (!forward_answer(repeater, c->recv.buf, c->recv.len)) reset_session(repeater);
        net_iobuf_del(&c->recv, 0, c->recv.len);
        break;
    case NetEventClose:
        http_repeater_peer_remove(c);
        take_all(repeater->connection_ready);
        repeater->connection = nullptr;
        repeater->connection_id.store(0);
        repeater->reconnect = true;
        repeater->retry_later = !repeater->connected;
        if (repeater->connected && !repeater->exit.load()) {
            // The exchange is over (or the session was reset): the phone hears its number.
            ble_uart_session_set_value(repeater->ble, repeater->current_request);
            repeater->previous_request = repeater->current_request;
        }
        break;
    default:
        break;
    }
}

void connect(BleHttpRepeater* repeater) {
    repeater->connected = false;
    repeater->reconnect = false;
    repeater->connection = net_connect(repeater->mgr.load(), kServerUrl, on_connection, repeater);
    if (repeater->connection == nullptr) {
        repeater->reconnect = true;
        repeater->retry_later = true;
        return;
    }
    repeater->connection_id.store(repeater->connection->id);
}

int32_t repeater_thread(void* context) {
    auto* repeater = static_cast<BleHttpRepeater*>(context);
    // A stop while the IP stack is not up yet must not wait for it.
    while (!dexi_record_exists(RECORD_NETWORK)) {
        if (repeater->exit.load()) return 0;
        dexi_delay_ms(kPollMs / 10);
    }
    NetSocketTransport transport = net_lwip_transport();
    repeater->mgr.store(net_mgr_alloc(&transport, &kNetLimitsDefault));
    connect(repeater);
    while (!repeater->exit.load()) {
        net_mgr_poll(repeater->mgr.load(), kPollMs);
        if (repeater->session_reset.exchange(false)) reset_session(repeater);
        if (repeater->reconnect && !repeater->exit.load()) {
            if (repeater->retry_later) dexi_delay_ms(kReconnectDelayMs);
            if (!repeater->exit.load()) connect(repeater);
        }
    }
    NetMgr* mgr = repeater->mgr.exchange(nullptr);
    net_mgr_free(mgr);
    repeater->connection = nullptr;
    network_deinit_current_thread();
    return 0;
}

// The BLE thread: a phone's write into "Uart Rx".
void on_rx(const uint8_t* data, size_t size, void* context) {
    auto* repeater = static_cast<BleHttpRepeater*>(context);
    NetMgr* mgr = repeater->mgr.load();
    if (repeater->thread == nullptr || mgr == nullptr ||
        dexi_semaphore_acquire(repeater->connection_ready, kConnectionWaitMs) != DexiStatusOk) {
        DEXI_LOG_W(kTag, "Dropped %u bytes: no connection to the web server", unsigned(size));
        return;
    }
    if (!net_wakeup(mgr, repeater->connection_id.load(), data, size)) {
        DEXI_LOG_W(kTag, "Dropped %u bytes: the repeater is busy", unsigned(size));
        dexi_semaphore_release(repeater->connection_ready);
    }
}

void on_tx_done(void* context) { dexi_semaphore_release(static_cast<BleHttpRepeater*>(context)->tx_done); }

// The BLE thread: the phone wrote "Uart Cnt".
void on_session(const uint8_t* data, size_t size, void* context) {
    auto* repeater = static_cast<BleHttpRepeater*>(context);
    if (size != sizeof(uint32_t)) {
        DEXI_LOG_W(kTag, "Wrong session data size");
        return;
    }
    const uint32_t value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    if (value != 0) {
        DEXI_LOG_I(kTag, "Session not 0, ignore");
        return;
    }
    DEXI_LOG_W(kTag, "Session reset");
    repeater->session_reset.store(true);
    if (NetMgr* mgr = repeater->mgr.load()) net_wakeup(mgr, 0, nullptr, 0);
}

}  // namespace

BleHttpRepeater* ble_http_repeater_alloc(Ble* ble) {
    auto* repeater = new (calloc(1, sizeof(BleHttpRepeater))) BleHttpRepeater{};
    repeater->ble = ble;
    repeater->mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    repeater->connection_ready = dexi_semaphore_alloc(1, 0);
    repeater->tx_done = dexi_semaphore_alloc(8, 0);
    ble_uart_set_rx_callback(ble, BleUartChannelNordic, on_rx, repeater);
    ble_uart_set_tx_done_callback(ble, BleUartChannelNordic, on_tx_done, repeater);
    ble_uart_set_session_callback(ble, on_session, repeater);
    return repeater;
}

void ble_http_repeater_start(BleHttpRepeater* repeater) {
    if (dexi_mutex_acquire(repeater->mutex, kLockMs) != DexiStatusOk) return;
    if (repeater->thread == nullptr) {
        repeater->exit.store(false);
        repeater->previous_request = 0;
        repeater->current_request = 0;
        repeater->thread = dexi_thread_alloc_ex("BleHttp", kStackSize, repeater_thread, repeater);
        dexi_thread_start(repeater->thread);
    }
    dexi_mutex_release(repeater->mutex);
}

void ble_http_repeater_stop(BleHttpRepeater* repeater) {
    if (dexi_mutex_acquire(repeater->mutex, kLockMs) != DexiStatusOk) return;
    if (repeater->thread != nullptr) {
        repeater->exit.store(true);
        if (NetMgr* mgr = repeater->mgr.load()) net_wakeup(mgr, 0, nullptr, 0);
        dexi_thread_join(repeater->thread);
        dexi_thread_free(repeater->thread);
        repeater->thread = nullptr;
        DEXI_LOG_I(kTag, "Ble repeater stopped");
    }
    dexi_mutex_release(repeater->mutex);
}
