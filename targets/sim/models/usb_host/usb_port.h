// The USB cable between the device's USB controller and the computer's host controller. The
// device side (called by the board's HAL on the CPU) arms endpoint transfers and reads bus events;
// the host side (the computer model's thread) sends set-up packets, writes and reads endpoints and
// suspends the bus. Data moves at the link's wire rate in device time: a transfer completes once
// its bytes would have crossed the cable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

enum class UsbBusEventType : uint8_t { Reset, Setup, TransferComplete, Suspend, Resume };

struct UsbBusEvent {
    UsbBusEventType type;
    uint8_t setup[8];
    uint8_t endpoint;  // address with the direction bit (0x80 = IN)
    uint32_t length;
};

enum class UsbControlResult : uint8_t { Ok, Stall, NotConnected };

class UsbPort {
public:
    // High speed: 480 Mbit/s on the wire.
    static constexpr uint64_t kWireBitsPerSecond = 480'000'000;

    // ---- Device side (the controller) ----------------------------------------------------------
    void device_set_irq(int irq) { irq_ = irq; }
    void device_connect(bool connected);
    void device_set_address(uint8_t address);
    // Arms one transfer. IN data is taken at once; an OUT buffer is filled when host data comes.
    void device_transfer(uint8_t endpoint, void* buffer, uint32_t length);
    void device_stall(uint8_t endpoint);
    void device_close_endpoints();
    // Takes the next event for the controller's interrupt; false when none waits.
    bool device_take_event(UsbBusEvent* event);

    // ---- Host side (the computer model's thread) -----------------------------------------------
    // Waits until the device has pulled up its data line.
    bool host_wait_connected(int timeout_ms);
    void host_reset();
    // A control transfer: `data` is sent for an OUT request and receives the answer of an IN one.
    UsbControlResult host_control(const uint8_t setup[8], std::vector<uint8_t>* data);
    // Bulk or interrupt OUT: queued; delivered once the device arms a buffer.
    void host_write(uint8_t endpoint, std::vector<uint8_t> data);
    size_t host_pending_writes(uint8_t endpoint);
    void host_suspend();
    void host_resume();
    // Called (on a host thread) with every completed IN transfer of a non-control endpoint.
    void host_on_in(std::function<void(uint8_t endpoint, std::vector<uint8_t> data)> callback);

    bool connected();
    uint8_t address();
    bool suspended();

    // Virtual time holds while the host model works and is let go while it waits for the device or
    // for outside input. Whatever wakes it (a transfer it waits for) takes the hold on its behalf.
    void host_active();
    void host_idle();
    // The host model stops looking at the port: nothing is held for it any more.
    void host_leave();
    // A host that waits elsewhere than in host_wait (in poll) is woken by this as well.
    void host_set_waker(std::function<void()> waker);
    // Lets `us` microseconds of device time pass.
    void host_sleep(uint64_t us);
    // Called with every change the host may wait for (also from outside the port).
    void host_wake();
    // Waits (idle) until `ready` holds, up to `timeout_ms` of host time; active again afterwards.
    bool host_wait(const std::function<bool()>& ready, int timeout_ms);

private:
    struct Armed {
        uint8_t* buffer = nullptr;
        uint32_t length = 0;
        bool busy = false;     // armed and not yet completed
        bool moving = false;   // its bytes are on the wire
        std::vector<uint8_t> in_data;
    };

    void push_event(const UsbBusEvent& event);
    void start_out(uint8_t endpoint);
    void start_in(uint8_t endpoint);
    void complete_out(uint8_t endpoint);
    void complete_in(uint8_t endpoint);

    std::mutex lock_;
    std::condition_variable changed_;
    int irq_ = -1;
    bool connected_ = false;
    bool suspended_ = false;
    uint8_t address_ = 0;
    std::deque<UsbBusEvent> events_;
    std::map<uint8_t, Armed> endpoints_;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> host_out_;
    std::map<uint8_t, bool> stalled_;
    // Control endpoint as the host sees it.
    std::vector<uint8_t> ep0_in_;
    bool ep0_in_done_ = false;
    bool ep0_status_done_ = false;
    std::function<void(uint8_t, std::vector<uint8_t>)> on_in_;
    int deliveries_ = 0;  // calls of `on_in_` under way (outside the lock)
    bool host_holding_ = false;
    bool host_waiting_ = false;
    std::function<void()> waker_;
};

// The board's one USB port.
UsbPort& board_usb_port();
