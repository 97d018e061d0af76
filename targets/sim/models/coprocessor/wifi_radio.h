// The co-processor's Wi-Fi: channel 1 (requests, answers and link reports) and channel 2 (the
// Ethernet frames of the joined network), over a radio that hears the access points the user sets
// (--wifi-ap). Written from the wire as the co-processor sees it:
//
//   request, 100 bytes: type (0 Init, 1 Scan, 2 Connect, 3 Disconnect), then for Connect the SSID
//     (34 bytes, zero-terminated), the passphrase (64) and the security mode (1);
//   answer, 1016 bytes: type, status, 2 bytes of padding, then by type: the MAC address (Init), 28
//     scan entries of 36 bytes (SSID 34, security, RSSI as a positive byte) and their count at
//     offset 1012 (Scan), nothing (Connect, Disconnect);
//   link report, 1016 bytes of type 4: state (0 disconnected, 1 connected, 2 reconnecting), BSSID
//     (6), padding, RSSI (signed 32-bit), channel (16-bit), padding.
//
// A join succeeds with the access point's security mode and (unless open) its passphrase; it
// answers 7 (authentication failed) otherwise, and 6 (not found) for an SSID nobody sends. An
// access point that goes away turns a joined link to reconnecting (reported), back to connected
// when it returns, or to disconnected after 60 s without it.
//
// Everything runs with the serial lock held (model events, or calls that take it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/coprocessor/coprocessor.h"

constexpr uint8_t kWifiSecurityOpen = 0;
constexpr uint8_t kWifiSecurityModes = 7;  // open to WPA3 transition; 7 (unsupported) is not joinable

struct WifiAccessPoint {
    std::string ssid;
    uint8_t security = kWifiSecurityOpen;
    std::string passphrase;
    int rssi = -50;  // dBm
    bool on_air = true;
};

// Parses "SSID:SECURITY:PASSPHRASE:RSSI" (security by name: open, wpa, wpa2, wep, wpa_wpa2_mixed,
// wpa3, wpa3_transition); an empty text on success, else the problem.
std::string wifi_access_point_parse(const std::string& text, WifiAccessPoint* access_point);

// The network behind the joined access point (DHCP, names, the host's loopback): frames from the
// device go in; `to_device` takes frames out. Any host thread.
class WifiAirNetwork {
public:
    virtual ~WifiAirNetwork() = default;
    virtual void from_device(const uint8_t* frame, size_t size) = 0;
};

class WifiControlChannel;
class WifiDataChannel;

enum class WifiLinkState : uint8_t { Disconnected, Connected, Reconnecting };

class WifiRadio {
public:
    // The Init answer's MAC address.
    std::array<uint8_t, 6> mac{};
    std::vector<WifiAccessPoint> access_points;
    // Device time a scan and a join take before the answer.
    MachineTime scan_time_us = 1'500'000;
    MachineTime join_time_us = 1'000'000;
    MachineTime give_up_us = 60'000'000;

    WifiLinkState link() const { return link_; }
    const WifiAccessPoint* joined() const;
    // Requests the device sent on channel 1, by type, in order.
    std::vector<uint8_t> requests_seen;

    // Scripted actions (--wifi-events).
    void take_off_air(const std::string& ssid);
    void put_on_air(const std::string& ssid);
    void set_rssi(const std::string& ssid, int rssi);

    // Tests: a link report as the peer sends it (any state byte).
    void send_link_report(uint8_t state);
    // Tests and fuzzing: any message on channel 1 as the peer would send it.
    void send_control(const std::vector<uint8_t>& message);

    // Frames of the joined network, both ways (channel 2).
    void set_network(WifiAirNetwork* network) { network_ = network; }
    void frame_from_device(const uint8_t* frame, size_t size);
    void frame_to_device(const uint8_t* frame, size_t size);
    size_t frames_dropped() const { return frames_dropped_; }

private:
    friend class WifiControlChannel;
    friend class WifiDataChannel;
    friend void wifi_radio_add_channels(Coprocessor& coprocessor);
    void on_request(const uint8_t* data, size_t size);
    void answer(uint8_t type, uint8_t status, const std::vector<uint8_t>& body, MachineTime delay_us);
    void join(const uint8_t* credentials);
    WifiAccessPoint* find(const std::string& ssid);
    void set_link(WifiLinkState state);
    std::array<uint8_t, 6> bssid_of(const WifiAccessPoint& access_point) const;
    uint16_t channel_of(const WifiAccessPoint& access_point) const;

    WifiControlChannel* control_ = nullptr;
    WifiDataChannel* data_ = nullptr;
    WifiAirNetwork* network_ = nullptr;
    std::optional<size_t> joined_;
    WifiLinkState link_ = WifiLinkState::Disconnected;
    uint64_t generation_ = 0;  // a reset or a new request forgets answers in preparation
    size_t frames_dropped_ = 0;
};

// The radio of the attached co-processor, or null.
WifiRadio* wifi_radio();
// The access points and MAC address the next attached co-processor's radio starts with.
void wifi_radio_configure(const std::vector<WifiAccessPoint>& access_points, const std::array<uint8_t, 6>& mac);
// A MAC address of the co-processor derived from the board's unique id (locally administered).
std::array<uint8_t, 6> wifi_radio_mac_from_board_id(const uint8_t* unique_id, size_t size);
std::string wifi_radio_mac_text(const std::array<uint8_t, 6>& mac);
// Plugs channels 1 and 2 into a co-processor being attached.
void wifi_radio_add_channels(Coprocessor& coprocessor);

// Schedules radio and network actions on the device clock, from a script of the --keys form:
// "<ms>:ap-down SSID", "<ms>:ap-up SSID", "<ms>:dhcp off|on", "<ms>:rssi SSID DBM". Empty when
// valid, else what is wrong (nothing is scheduled then). `set_dhcp` carries the dhcp items.
struct WifiScriptStep {
    uint64_t when_us;
    std::string action;  // "ap-down", "ap-up", "dhcp", "rssi"
    std::string ssid;
    int value;  // dhcp: 1 on, 0 off; rssi: dBm
};
std::string wifi_script_parse(const std::string& script, std::vector<WifiScriptStep>* steps);
std::string wifi_radio_schedule(const std::string& script, std::function<void(bool on)> set_dhcp);
