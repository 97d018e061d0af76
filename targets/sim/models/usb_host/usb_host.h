// The computer on the other end of the USB cable: it enumerates the device as an operating system
// does (reads every descriptor, picks the configuration, switches the NCM data interface to its
// alternate setting 1) and then exchanges Ethernet frames with it in NCM transfer blocks. Its
// methods block and run on a host thread of the caller (a test, or the slirp link's thread).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "models/usb_host/usb_port.h"

struct UsbHostDevice {
    std::vector<uint8_t> device;
    std::vector<uint8_t> qualifier;
    std::vector<uint8_t> configuration;
    std::vector<uint8_t> other_speed;
    std::vector<uint8_t> bos;
    std::vector<uint8_t> ms_os_20_set;
    std::vector<uint8_t> webusb_url;
    std::map<uint8_t, std::string> strings;  // index to text (ASCII of the UTF-16 descriptor)
    std::array<uint8_t, 6> mac{};            // the computer's MAC, from the MAC string
};

struct UsbHostLease {
    std::array<uint8_t, 4> address{};
    std::array<uint8_t, 4> server{};
    std::array<uint8_t, 4> netmask{};
    uint32_t lease_time = 0;
    std::string domain;
};

class UsbHost {
public:
    explicit UsbHost(UsbPort& port) : port_(port) {}
    // Stops the port's deliveries to this computer (waiting for one under way): the device may
    // still complete a transfer after the computer went.
    ~UsbHost();
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // Attach, reset, address, every descriptor, configuration 1 and alternate setting 1. An empty
    // text on success, else what went wrong.
    std::string enumerate(UsbHostDevice* device, int attach_timeout_ms = 10000);
    // One control request, as the computer would send it (for requests beyond enumeration).
    UsbControlResult control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                             std::vector<uint8_t>* data);

    // Sends one Ethernet frame in a transfer block of its own.
    void send_frame(const std::vector<uint8_t>& frame);
    // Frames the device sent, oldest first; waits up to `timeout_ms` of host time for one.
    bool receive_frame(std::vector<uint8_t>* frame, int timeout_ms);
    size_t frames_waiting();

    // DHCP client on the link: DISCOVER, OFFER, REQUEST, ACK from `mac`.
    bool take_lease(const std::array<uint8_t, 6>& mac, UsbHostLease* lease, int timeout_ms = 5000);

    // Called (on a host thread) whenever a frame from the device arrives.
    void set_frame_listener(std::function<void()> listener);

    void suspend() { port_.host_suspend(); }
    void resume() { port_.host_resume(); }
    UsbPort& port() { return port_; }

private:
    void on_in(uint8_t endpoint, std::vector<uint8_t> data);
    bool read_descriptor(uint8_t type, uint8_t index, uint16_t language, std::vector<uint8_t>* out);

    UsbPort& port_;
    std::mutex lock_;
    std::deque<std::vector<uint8_t>> frames_;
    uint16_t sequence_ = 0;
    bool listening_ = false;
    std::function<void()> frame_listener_;
};

// Splits a received NCM block into its frames (empty when malformed).
std::vector<std::vector<uint8_t>> usb_host_parse_block(const std::vector<uint8_t>& block);
std::vector<uint8_t> usb_host_build_block(uint16_t sequence, const std::vector<uint8_t>& frame);
