// The port controller over the USB source model: what the source sends arrives here on model
// events and is handed to the driver's interrupt handler; what the driver sends reaches the
// source once its time on the wire has passed.
#include "dexi_hal/ucpd.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "kernel/machine.h"
#include "models/power/power_board.h"

namespace {

constexpr int kIrqUcpd = 2;  // the lowest number used on the board: served first

// The message part carries data for the two receive events; the other events are pushed with it
// zeroed.
struct PendingEvent {
    DexiHalUcpdEvent event;
    DexiHalUcpdRxMessage message;
};

// Holds the state that three sides share: the source model calling the phy_ methods, the interrupt
// handler emptying the queue, and the dexi_hal_ucpd_ functions called by the driver. Each of them
// takes power_board_lock() before touching it. The lock is recursive, so a phy_ call made on a
// thread that already holds it does not block itself.
class UcpdPort : public UsbPdSinkPhy {
public:
    void phy_cc_changed() override {
        std::lock_guard<std::recursive_mutex> hold(power_board_lock());
        if (!initialised || !detection) {
            // With the detectors off the change is remembered as one flag, however many changes
            // occur, and set_detection() turns it into one event. Before init it is dropped, since
            // there is no handler to tell.
            cc_change_missed = initialised;
            return;
        }
        push({DexiHalUcpdEventTypeC, {}});
    }

    void phy_receive(const uint8_t* data, size_t size, bool crc_ok) override {
        std::lock_guard<std::recursive_mutex> hold(power_board_lock());
        if (rx_line == 0) return;
        PendingEvent start{DexiHalUcpdEventRxOrderedSet, {}};
        start.message.ordered_set = DexiHalUcpdOrderedSetSop;
        push(start);
        PendingEvent end{DexiHalUcpdEventRxMessageEnd, {}};
        end.message.ordered_set = DexiHalUcpdOrderedSetSop;
        // A message longer than the buffer is cut to kDexiHalUcpdMessageMax and marked as an
        // error, so the copy below stays inside data and the driver can tell that the bytes are
        // incomplete.
        end.message.error = !crc_ok || size > kDexiHalUcpdMessageMax;
        end.message.size = static_cast<uint8_t>(std::min(size, kDexiHalUcpdMessageMax));
        std::memcpy(end.message.data, data, end.message.size);
        push(end);
    }

    void phy_hard_reset() override {
        std::lock_guard<std::recursive_mutex> hold(power_board_lock());
        if (rx_line != 0) push({DexiHalUcpdEventRxHardReset, {}});
    }

    // The caller holds the lock. Raising once per event is harmless when the handler has already
    // drained the queue: it finds it empty and returns.
    void push(const PendingEvent& event) {
        events.push_back(event);
        machine_irq_raise(kIrqUcpd);
    }

    DexiHalUcpdHandler handler = nullptr;
    void* context = nullptr;
    bool initialised = false;
    bool detection = false;
    bool cc_change_missed = false;
    uint8_t rx_line = 0;
    uint8_t rx_ordered_set = 0;
    std::deque<PendingEvent> events;
    // One slot, not a queue: the next message end handled overwrites a message that was not taken.
    bool rx_waiting = false;
    DexiHalUcpdRxMessage rx_message{};
};

UcpdPort port;

// One event per handler call, in the order they happened on the line.
void ucpd_isr(void*) {
    for (;;) {
        PendingEvent event;
        {
            // The lock covers taking the event and latching its data, and is released before the
            // driver's handler runs. Latching here rather than on arrival means that
            // rx_ordered_set() and rx_take() answer for the event being handled, even when later
            // messages are already queued.
            std::lock_guard<std::recursive_mutex> hold(power_board_lock());
            if (port.events.empty()) return;
            event = port.events.front();
            port.events.pop_front();
            if (event.event == DexiHalUcpdEventRxOrderedSet) port.rx_ordered_set = event.message.ordered_set;
            if (event.event == DexiHalUcpdEventRxMessageEnd) {
                port.rx_message = event.message;
                port.rx_waiting = true;
            }
        }
        port.handler(event.event, port.context);
    }
}

}  // namespace

// Handler and context are stored before the interrupt is registered and the port connected, so the
// first event finds them in place. Events left in the queue by an earlier run are discarded.
void dexi_hal_ucpd_init(DexiHalUcpdHandler handler, void* context) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    port.handler = handler;
    port.context = context;
    port.initialised = true;
    port.detection = true;
    port.rx_line = 0;
    port.events.clear();
    machine_irq_register(kIrqUcpd, "UCPD1", ucpd_isr, nullptr);
    power_board_connect_usb_phy(&port);
}

void dexi_hal_ucpd_set_detection(bool enabled) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    port.detection = enabled;
    // A change that happened while the detectors were off shows as soon as they are on again.
    if (enabled && port.cc_change_missed) {
        port.cc_change_missed = false;
        port.push({DexiHalUcpdEventTypeC, {}});
    }
}

void dexi_hal_ucpd_get_cc_levels(uint8_t* cc1, uint8_t* cc2) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    *cc1 = 0;
    *cc2 = 0;
    if (power_board_attached()) power_board_usb().cc_levels(cc1, cc2);
}

void dexi_hal_ucpd_rx_enable(uint8_t cc_line) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    port.rx_line = cc_line;
}

void dexi_hal_ucpd_rx_disable() {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    port.rx_line = 0;
    // Receive events still queued go too, so the driver is not told of a message after switching
    // the receiver off. CC changes, hard resets and sent reports stay in the queue.
    std::erase_if(port.events, [](const PendingEvent& e) {
        return e.event == DexiHalUcpdEventRxOrderedSet || e.event == DexiHalUcpdEventRxMessageEnd;
    });
}

uint8_t dexi_hal_ucpd_rx_ordered_set() {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    return port.rx_ordered_set;
}

// Gives each latched message once; a second call returns false and leaves *message untouched until
// another message end is handled.
bool dexi_hal_ucpd_rx_take(DexiHalUcpdRxMessage* message) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    if (!port.rx_waiting) return false;
    *message = port.rx_message;
    port.rx_waiting = false;
    return true;
}

void dexi_hal_ucpd_tx(uint8_t ordered_set, const uint8_t* data, size_t size) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    // Delivery happens later, when the caller may have reused its buffer, so the scheduled
    // function owns a copy.
    std::vector<uint8_t> bytes(data, data + size);
    const MachineTime wire = UsbSource::wire_time_us(size);
    machine_schedule_in(wire, [bytes = std::move(bytes), ordered_set] {
        std::lock_guard<std::recursive_mutex> held(power_board_lock());
        // Checked when the wire time has passed, not when sending starts: a receiver switched off
        // or a source detached meanwhile means that the source gets nothing. Other ordered sets do
        // not reach it either.
        if (ordered_set == DexiHalUcpdOrderedSetSop && port.rx_line != 0 && power_board_attached()) {
            power_board_usb().sink_transmitted(bytes.data(), bytes.size());
        }
        // Reported whether or not the source got the message, so a driver waiting for the end of
        // its transmission goes on.
        port.push({DexiHalUcpdEventTxMessageSent, {}});
    });
}

void dexi_hal_ucpd_tx_hard_reset() {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    machine_schedule_in(UsbSource::wire_time_us(0), [] {
        std::lock_guard<std::recursive_mutex> held(power_board_lock());
        if (power_board_attached()) power_board_usb().sink_hard_reset();
    });
}
