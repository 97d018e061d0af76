// The network behind the simulated access points: libslirp, restricted (nothing leaves this
// machine), on 10.0.2.0/24 with its DHCP server (the device gets 10.0.2.15) and a name server of
// the model's own at 10.0.2.3 that answers only the names set for host services.
//
// What the device may reach, and nothing else:
//   - the gateway 10.0.2.2, which stands for the host's loopback: PORT of a host service without a
//     name there is 127.0.0.1:HOST_PORT of the host;
//   - each name of a host service, at an address of its own (10.0.2.100 onwards), whose PORT is
//     127.0.0.1:HOST_PORT (TCP through a slirp forward to a Unix socket of the model that it joins
//     to the host program; datagrams through a host socket of their own);
//   - DHCP (unless switched off) and the name server.
// Every other frame is dropped and counted; one to an address outside the network is told on
// standard error. Forwards (--wifi-forward) carry host connections to a port of the device, from
// the gateway's address, as a computer on that Wi-Fi would; they follow the device to the address it
// sends from (a static one as well as the lease).
//
// One host thread runs it; slirp's clock is device time. Virtual time holds while the thread works
// and while a host program owes an answer (up to 250 ms of host time), as the USB computer does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WifiHostService {
    std::string name;    // empty: at the gateway
    uint16_t port;       // as the device sees it
    uint16_t host_port;  // on 127.0.0.1 of the host
    bool is_udp;
};

struct WifiForward {
    uint16_t host_port;  // 0: any free port (chosen and printed at start)
    uint16_t device_port;
};

struct WifiNetworkConfig {
    std::vector<WifiHostService> services;
    std::vector<WifiForward> forwards;
};

// Parses "HOST_PORT:DEVICE_PORT"; an empty text on success, else the problem.
std::string wifi_forward_parse(const std::string& text, WifiForward* forward);

// Starts the network behind the attached co-processor's radio. False, with the problem, when a
// forward's port cannot be listened on.
bool wifi_network_start(const WifiNetworkConfig& config, std::string* problem);
// DHCP answers on or off (a DHCP server that went silent).
void wifi_network_set_dhcp(bool on);
// Frames the closed network refused so far.
size_t wifi_network_dropped_frames();
