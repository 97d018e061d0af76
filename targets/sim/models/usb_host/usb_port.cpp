// The cable model. Transfers start when both ends are ready (the device armed a buffer, the host
// has data or wants data) and complete after their wire time; completion raises the controller's
// interrupt with a TransferComplete event. Control transfers run their set-up, data and status
// stages as the host controller does.
#include "models/usb_host/usb_port.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>

#include "kernel/machine.h"

namespace {

constexpr uint8_t kDirectionIn = 0x80;

MachineTime wire_time_us(size_t bytes) {
    // Each packet also carries its token, handshake and framing: about 20 bytes.
    const uint64_t bits = (bytes + 20) * 8;
    // Rounds up to whole microseconds: 512 bytes make 532 * 8 = 4256 bits, or 8.87 us, which
    // becomes 9. An empty packet takes 1.
    const MachineTime us = (bits * 1'000'000 + UsbPort::kWireBitsPerSecond - 1) / UsbPort::kWireBitsPerSecond;
    return us == 0 ? 1 : us;
}

}  // namespace

UsbPort& board_usb_port() {
    static UsbPort* port = new UsbPort;  // never freed: model threads use it until _exit
    return *port;
}

// ---- Hold of virtual time --------------------------------------------------------------------------

void UsbPort::host_active() {
    // `host_holding_` records whether the one hold is taken, so repeated calls neither stack holds
    // nor release one twice.
    std::lock_guard<std::mutex> guard(lock_);
    host_waiting_ = false;
    if (!host_holding_) machine_hold_time();
    host_holding_ = true;
}

// Marks the host as waiting, which is what lets host_wake take the hold back for it.
void UsbPort::host_idle() {
    std::lock_guard<std::mutex> guard(lock_);
    host_waiting_ = true;
    if (host_holding_) machine_release_time();
    host_holding_ = false;
}

void UsbPort::host_leave() {
    std::lock_guard<std::mutex> guard(lock_);
    // Unlike host_idle this clears the waiting mark, so a later host_wake takes no hold that
    // nobody would release.
    host_waiting_ = false;
    if (host_holding_) machine_release_time();
    host_holding_ = false;
}

// A host that waits gets the hold at the moment of the change, so that time cannot move on before
// it has seen it. Without a host waiting nothing is held.
void UsbPort::host_wake() {
    std::function<void()> waker;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (host_waiting_ && !host_holding_) {
            machine_hold_time();
            host_holding_ = true;
        }
        // Copied here and called after the lock is released, so that the waker may itself use the
        // port.
        waker = waker_;
    }
    // Wakes all, since host_wait and host_on_in wait on the same condition variable for different
    // things.
    changed_.notify_all();
    if (waker) waker();
}

void UsbPort::host_set_waker(std::function<void()> waker) {
    std::lock_guard<std::mutex> guard(lock_);
    waker_ = std::move(waker);
}

// `ready` runs with `lock_` held, so it must read the fields directly; calling connected() or
// another locking method of the port from it would deadlock.
bool UsbPort::host_wait(const std::function<bool()>& ready, int timeout_ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // Fixed once, so wake-ups that do not satisfy `ready` cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool result = true;
    while (!ready()) {
        host_waiting_ = true;
        // Runs again after each wake-up that came too early, giving back the hold that host_wake
        // took for this thread.
        if (host_holding_) machine_release_time();
        host_holding_ = false;
        // A change may arrive just as the time runs out, so `ready` has the last word.
        if (changed_.wait_until(guard, deadline) == std::cv_status::timeout && !ready()) {
            result = false;
            break;
        }
    }
    host_waiting_ = false;
    // Taken on a timeout too: the caller goes on working either way. After a wake-up host_wake
    // usually has the hold already.
    if (!host_holding_) machine_hold_time();
    host_holding_ = true;
    return result;
}

void UsbPort::host_sleep(uint64_t us) {
    // Shared with the scheduled callback, which may still be running when this function returns.
    auto passed = std::make_shared<std::atomic<bool>>(false);
    machine_schedule_in(us, [this, passed] {
        passed->store(true);
        host_wake();
    });
    // The 60 seconds of host time are no limit on the sleep; a wait that times out simply starts
    // again until the device time has passed.
    while (!host_wait([&] { return passed->load(); }, 60000)) {
    }
}

// ---- Device side -------------------------------------------------------------------------------------

void UsbPort::push_event(const UsbBusEvent& event) {
    // Called with the lock held. The event is queued before the interrupt is raised so that the
    // handler finds it; without an interrupt number it just waits in the queue.
    events_.push_back(event);
    if (irq_ >= 0) machine_irq_raise(irq_);
}

void UsbPort::device_connect(bool connected) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        connected_ = connected;
    }
    // Called outside the block above because host_wake takes the same, non-recursive lock.
    host_wake();
}

void UsbPort::device_set_address(uint8_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    address_ = address;
}

void UsbPort::device_transfer(uint8_t endpoint, void* buffer, uint32_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    Armed& armed = endpoints_[endpoint];
    // Arming replaces whatever was armed on this endpoint before.
    armed = Armed{};
    armed.busy = true;
    armed.length = length;
    if (endpoint & kDirectionIn) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        // IN bytes are copied, so the device may reuse its buffer at once. For OUT only the
        // pointer is kept, and the buffer must stay valid until the transfer completes.
        armed.in_data.assign(bytes, bytes + length);
        start_in(endpoint);
    } else {
        armed.buffer = static_cast<uint8_t*>(buffer);
        start_out(endpoint);
    }
}

void UsbPort::device_stall(uint8_t endpoint) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stalled_[endpoint] = true;
        // Drops the armed transfer, so a completion already scheduled for it finds nothing and
        // returns. The wake below lets a waiting host_control see the stall.
        endpoints_.erase(endpoint);
    }
    host_wake();
}

void UsbPort::device_close_endpoints() {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = endpoints_.begin(); it != endpoints_.end();) {
        // Masking off the direction bit spares both halves of endpoint 0. Transfers already on the
        // wire stay as well and still complete with an event.
        if ((it->first & 0x7F) != 0 && !it->second.moving) it = endpoints_.erase(it);
        else ++it;
    }
}

bool UsbPort::device_take_event(UsbBusEvent* event) {
    std::lock_guard<std::mutex> guard(lock_);
    if (events_.empty()) return false;
    *event = events_.front();
    events_.pop_front();
    return true;
}

// With the lock held. An IN transfer moves as soon as it is armed, unless the bus sleeps.
void UsbPort::start_in(uint8_t endpoint) {
    Armed& armed = endpoints_[endpoint];
    // A transfer held back by a suspended bus stays armed, and host_resume starts it. One already
    // moving is not stopped by a suspend.
    if (!armed.busy || armed.moving || suspended_) return;
    armed.moving = true;
    machine_schedule_in(wire_time_us(armed.in_data.size()), [this, endpoint] { complete_in(endpoint); });
}

void UsbPort::complete_in(uint8_t endpoint) {
    std::vector<uint8_t> data;
    std::function<void(uint8_t, std::vector<uint8_t>)> deliver;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = endpoints_.find(endpoint);
        if (found == endpoints_.end() || !found->second.moving) return;  // closed meanwhile
        data = std::move(found->second.in_data);
        // The endpoint is freed before the event is pushed, so the device can arm it again as soon
        // as it handles the event.
        endpoints_.erase(found);
        if ((endpoint & 0x7F) == 0) {
            ep0_in_.insert(ep0_in_.end(), data.begin(), data.end());
            ep0_in_done_ = true;
        } else {
            deliver = on_in_;
            // Counted under the lock, so that host_on_in with an empty callback knows of this
            // delivery although the call itself runs unlocked.
            if (deliver) ++deliveries_;
        }
        // The size must be read here, before the data is moved into the callback.
        push_event(UsbBusEvent{UsbBusEventType::TransferComplete, {}, endpoint, static_cast<uint32_t>(data.size())});
    }
    if (deliver) {
        deliver(endpoint, std::move(data));
        std::lock_guard<std::mutex> guard(lock_);
        --deliveries_;
        changed_.notify_all();
    }
    // Comes after the delivery, so a host waiting for a frame finds it already queued.
    host_wake();
}

// With the lock held. Host data waiting for this endpoint moves once the device has a buffer armed.
void UsbPort::start_out(uint8_t endpoint) {
    auto armed = endpoints_.find(endpoint);
    auto queue = host_out_.find(endpoint);
    // Called from both sides, when a buffer is armed and when data is queued; whichever comes
    // second starts the transfer, and a repeated call does nothing while it moves.
    if (armed == endpoints_.end() || !armed->second.busy || armed->second.moving || suspended_) return;
    if (queue == host_out_.end() || queue->second.empty()) return;
    armed->second.moving = true;
    machine_schedule_in(wire_time_us(queue->second.front().size()), [this, endpoint] { complete_out(endpoint); });
}

void UsbPort::complete_out(uint8_t endpoint) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto armed = endpoints_.find(endpoint);
        auto& queue = host_out_[endpoint];
        if (armed == endpoints_.end() || !armed->second.moving || queue.empty()) return;
        std::vector<uint8_t> data = std::move(queue.front());
        queue.pop_front();
        // With 64 bytes armed and 100 queued, 64 are copied and reported and the rest is dropped,
        // as the whole packet has left the queue.
        const uint32_t length = std::min<uint32_t>(armed->second.length, static_cast<uint32_t>(data.size()));
        if (length > 0) std::memcpy(armed->second.buffer, data.data(), length);
        // One armed buffer takes one queued packet. The next packet waits until the device arms
        // the endpoint again.
        endpoints_.erase(armed);
        // Set for any OUT packet on endpoint 0, so it ends the data stage of an OUT request as
        // well as the status stage of an IN request.
        if (endpoint == 0) ep0_status_done_ = true;
        push_event(UsbBusEvent{UsbBusEventType::TransferComplete, {}, endpoint, length});
    }
    host_wake();
}

// ---- Host side ---------------------------------------------------------------------------------------

bool UsbPort::host_wait_connected(int timeout_ms) {
    return host_wait([this] { return connected_; }, timeout_ms);
}

void UsbPort::host_reset() {
    std::lock_guard<std::mutex> guard(lock_);
    address_ = 0;
    suspended_ = false;
    // Completions already scheduled find no endpoint and return without an event. The connection
    // and events still queued are kept.
    endpoints_.clear();
    host_out_.clear();
    stalled_.clear();
    push_event(UsbBusEvent{UsbBusEventType::Reset, {}, 0, 0});
}

// Blocks through all stages of the transfer. A stage that times out is reported as Stall, just
// like a real one.
UsbControlResult UsbPort::host_control(const uint8_t setup[8], std::vector<uint8_t>* data) {
    const bool in = (setup[0] & kDirectionIn) != 0;
    const uint16_t length = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!connected_) return UsbControlResult::NotConnected;
        // A new set-up packet ends any earlier stall of endpoint 0, and leftovers of an abandoned
        // request must not be taken for this one's answer.
        stalled_[0x00] = stalled_[0x80] = false;
        ep0_in_.clear();
        ep0_in_done_ = false;
        ep0_status_done_ = false;
        endpoints_.erase(0x00);
        endpoints_.erase(0x80);
        host_out_[0x00].clear();
        UsbBusEvent event{UsbBusEventType::Setup, {}, 0, 8};
        std::memcpy(event.setup, setup, 8);
        push_event(event);
        if (!in && length > 0) {
            // The lock is still held, so the device cannot take the Setup event before its data is
            // queued.
            host_out_[0x00].push_back(*data);
        }
    }
    constexpr int kLimitMs = 5000;
    auto stalled = [this] { return stalled_[0x00] || stalled_[0x80]; };
    if (in && length > 0) {
        if (!host_wait([&] { return ep0_in_done_ || stalled(); }, kLimitMs) || stalled()) return UsbControlResult::Stall;
        {
            std::lock_guard<std::mutex> guard(lock_);
            *data = ep0_in_;
            ep0_status_done_ = false;
            host_out_[0x00].push_back({});  // status stage: a zero-length OUT packet
            start_out(0x00);
        }
        if (!host_wait([&] { return ep0_status_done_ || stalled(); }, kLimitMs) || stalled()) return UsbControlResult::Stall;
        return UsbControlResult::Ok;
    }
    if (!in && length > 0) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Does nothing if the device's own arming has already started the data stage.
            start_out(0x00);
        }
        if (!host_wait([&] { return ep0_status_done_ || stalled(); }, kLimitMs) || stalled()) return UsbControlResult::Stall;
    }
    // Status stage of an OUT request or of one without data: a zero-length IN packet.
    {
        std::lock_guard<std::mutex> guard(lock_);
        ep0_in_done_ = false;
    }
    if (!host_wait([&] { return ep0_in_done_ || stalled(); }, kLimitMs) || stalled()) return UsbControlResult::Stall;
    return UsbControlResult::Ok;
}

void UsbPort::host_write(uint8_t endpoint, std::vector<uint8_t> data) {
    std::lock_guard<std::mutex> guard(lock_);
    host_out_[endpoint].push_back(std::move(data));
    start_out(endpoint);
}

size_t UsbPort::host_pending_writes(uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(lock_);
    // Includes a packet on the wire, since it leaves the queue only on completion.
    return host_out_[endpoint].size();
}

void UsbPort::host_suspend() {
    std::lock_guard<std::mutex> guard(lock_);
    suspended_ = true;
    push_event(UsbBusEvent{UsbBusEventType::Suspend, {}, 0, 0});
}

void UsbPort::host_resume() {
    std::lock_guard<std::mutex> guard(lock_);
    suspended_ = false;
    push_event(UsbBusEvent{UsbBusEventType::Resume, {}, 0, 0});
    // Starts what was armed during the suspend. Neither call adds or removes an endpoint, so the
    // loop's iterators stay valid.
    for (auto& [endpoint, armed] : endpoints_) {
        if (endpoint & kDirectionIn) start_in(endpoint);
        else start_out(endpoint);
    }
}

// An empty callback also waits for a delivery under way, so that a host may go once it returns.
void UsbPort::host_on_in(std::function<void(uint8_t, std::vector<uint8_t>)> callback) {
    std::unique_lock<std::mutex> guard(lock_);
    on_in_ = std::move(callback);
    // Must not be reached from inside the callback, whose own delivery would keep the count above
    // zero for good.
    if (!on_in_) changed_.wait(guard, [this] { return deliveries_ == 0; });
}

bool UsbPort::connected() {
    std::lock_guard<std::mutex> guard(lock_);
    return connected_;
}

uint8_t UsbPort::address() {
    std::lock_guard<std::mutex> guard(lock_);
    return address_;
}

bool UsbPort::suspended() {
    std::lock_guard<std::mutex> guard(lock_);
    return suspended_;
}
