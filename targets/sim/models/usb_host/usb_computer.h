// The computer behind the USB cable, for the simulator: it enumerates the device, takes a lease
// from the device's DHCP server like any computer, and then runs its own network stack (libslirp,
// restricted: nothing leaves this machine) on that address. Each forward listens on 127.0.0.1 of
// the host and carries connections to a TCP port of the device; each host service carries what
// the device sends to a port of the computer's address to a program on 127.0.0.1 of the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UsbForward {
    uint16_t host_port;    // 0: any free port (chosen and printed at start)
    uint16_t device_port;
};

// Parses "HOST_PORT:DEVICE_PORT"; an empty text on success, else the problem.
std::string usb_forward_parse(const std::string& text, UsbForward* forward);

struct UsbHostService {
    uint16_t port;       // on the computer's address, as the device sees it
    uint16_t host_port;  // on 127.0.0.1 of the host
    bool is_udp;
};

// Parses "PORT=HOST_PORT" or "PORT=HOST_PORT/udp"; an empty text on success, else the problem.
std::string usb_host_service_parse(const std::string& text, UsbHostService* service);
// Before usb_computer_start.
void usb_computer_add_host_service(const UsbHostService& service);
bool usb_computer_has_host_services();

// Told (on the computer's thread) that a forward's port, free at the start, could not be listened
// on once the device had its address; it may end the program.
using UsbComputerListenFailure = void (*)(const std::string& problem);

// Chooses the free host ports, checks that every port can be listened on now, and starts
// listening as soon as the device has been enumerated and has given an address. Returns the
// forwards with their chosen ports; a port that is taken (or no free one) is a problem text in
// `problem`, and nothing starts then.
std::vector<UsbForward> usb_computer_start(const std::vector<UsbForward>& forwards, std::string* problem,
                                           UsbComputerListenFailure on_listen_failure = nullptr);
