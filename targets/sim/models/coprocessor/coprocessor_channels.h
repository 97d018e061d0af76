// The co-processor's built-in channel services: key relay (0), status lights (3), shell (4),
// information items (9).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "models/coprocessor/coprocessor.h"

// Channel 0: one 4-byte message per button press or release, switch position change and wheel
// movement, in order. Messages wait until the device has announced the channel. A switch of its
// own reports where it stands first on each link (the device knows nothing after a boot of
// either side), then only its moves; its moves while the link is down are not history.
class InputRelayChannel : public CoprocessorChannel {
public:
    static constexpr uint8_t kId = 0;
    explicit InputRelayChannel(std::optional<uint8_t> switch_position = std::nullopt)
        : CoprocessorChannel(kId), switch_position_(switch_position) {}

    void relay(std::vector<uint8_t> message);
    void move_switch(uint8_t position);
    std::optional<uint8_t> switch_position() const { return switch_position_; }

    void on_reset() override;
    void on_device_ready() override;

private:
    std::deque<std::vector<uint8_t>> pending_;
    std::optional<uint8_t> switch_position_;
};

// Channel 3: the status lights. Every message is a 12-byte command (byte 8 the id): run a preset
// (byte 0, colour in bytes 1..4) or set the brightness (a little-endian float in bytes 0..3). The
// lights' LED driver (models/status_lights) shows them; anything else is refused on the log port.
class StatusLightsChannel : public CoprocessorChannel {
public:
    static constexpr uint8_t kId = 3;
    StatusLightsChannel() : CoprocessorChannel(kId) {}

    void on_reset() override;
    void on_frame(const uint8_t* data, size_t size) override;
};

// Channel 4: the co-processor's console. A session opens on a Spawn message and ends on a
// Disconnect; text travels in Data messages of at most 63 bytes after a status byte (type in
// bits 7..6, length in bits 5..0).
class ShellChannel : public CoprocessorChannel {
public:
    static constexpr uint8_t kId = 4;
    static constexpr const char* kPrompt = "\r\n917>: ";
    ShellChannel() : CoprocessorChannel(kId) {}

    void on_reset() override;
    void on_frame(const uint8_t* data, size_t size) override;

private:
    void print(const std::string& text);
    void on_key(char key);
    void execute(const std::string& line);

    bool session_ = false;
    std::string line_;
};

// Channel 9: the information items ("sl_nwp_firmware", "sl_wifi_mac", "sl_ble_mac"), each a
// 259-byte frame (key and value of 129 bytes, zero-terminated, then the last-item flag), sent once
// after the device announced the channel.
class InfoChannel : public CoprocessorChannel {
public:
    static constexpr uint8_t kId = 9;
    InfoChannel() : CoprocessorChannel(kId) {}

    void on_reset() override;
    void on_device_ready() override;

private:
    void send_item(size_t index);

    uint64_t generation_ = 0;
};

// The co-processor's information items, in the order they are sent.
std::vector<std::pair<std::string, std::string>> coprocessor_info_items(const CoprocessorConfig& config);
