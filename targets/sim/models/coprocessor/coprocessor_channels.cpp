// The co-processor's built-in channel services. They run in model events with the serial lock held.
#include "models/coprocessor/coprocessor_channels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "models/log_port.h"
#include "models/status_lights/status_lights_model.h"

namespace {

// Console messages: type in the top two bits of the status byte, text length in the low six.
constexpr uint8_t kShellTypeSpawn = 0;
constexpr uint8_t kShellTypeDisconnect = 1;
constexpr uint8_t kShellTypeData = 2;
// The largest length that six bits can hold.
constexpr size_t kShellTextMax = 63;
constexpr size_t kShellLineMax = 128;

constexpr size_t kInfoTextSize = 129;
// A key field and a value field of 129 bytes each, then one byte that marks the last item: 259 in
// all.
constexpr size_t kInfoFrameSize = 2 * kInfoTextSize + 1;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// ---- Keys ----------------------------------------------------------------------------------------

void InputRelayChannel::relay(std::vector<uint8_t> message) {
    // With older messages still waiting, a new one joins the queue behind them even if the device
    // is ready, so the order is kept.
    if (device_ready() && pending_.empty()) {
        send(message.data(), message.size());
        return;
    }
    pending_.push_back(std::move(message));
}

// Without a switch of its own, each call is reported, repeats included. With one, only a real move
// counts.
void InputRelayChannel::move_switch(uint8_t position) {
    const std::vector<uint8_t> message{1, 0, position, 0};
    if (!switch_position_) return relay(message);
    if (position == *switch_position_) return;
    switch_position_ = position;
    // Before the device is ready only the position is stored, because on_device_ready reports it.
    // Moves from 1 to 2 and then 3 in that time give a single message with 3.
    if (device_ready()) relay(message);
}

// The switch is a physical one, so its position survives the reset; only unsent messages go.
void InputRelayChannel::on_reset() { pending_.clear(); }

// The switch position goes first, then the waiting messages, oldest first.
void InputRelayChannel::on_device_ready() {
    if (switch_position_) {
        const uint8_t message[4] = {1, 0, *switch_position_, 0};
        send(message, sizeof message);
    }
    while (!pending_.empty()) {
        send(pending_.front().data(), pending_.front().size());
        pending_.pop_front();
    }
}

// ---- Status lights -------------------------------------------------------------------------------

namespace {

constexpr size_t kStatusLightsCommandSize = 12;
constexpr size_t kStatusLightsCommandIdOffset = 8;
constexpr uint8_t kStatusLightsRunPreset = 0;
constexpr uint8_t kStatusLightsSetBrightness = 1;
constexpr uint8_t kStatusLightsPresetCount = 5;

void refuse_status_lights(const std::string& why) {
    status_lights_model_note_refused();
    const std::string line = "!! Co-processor model: status lights command refused: " + why + "\r\n";
    log_port_write(line.data(), line.size());
}

}  // namespace

// The lights keep what they show across a reset of the link's peer: only power clears them.
void StatusLightsChannel::on_reset() {}

void StatusLightsChannel::on_frame(const uint8_t* data, size_t size) {
    // The exact size is checked before any byte is read, since the command id sits at offset 8.
    if (size != kStatusLightsCommandSize) return refuse_status_lights(std::to_string(size) + " bytes");
    const uint8_t id = data[kStatusLightsCommandIdOffset];
    if (id == kStatusLightsRunPreset && data[0] < kStatusLightsPresetCount) {
        status_lights_model_run_preset(static_cast<StatusLightsModelPreset>(data[0]), {data[1], data[2], data[3], data[4]});
    } else if (id == kStatusLightsSetBrightness) {
        float brightness;
        // Copied bytewise because the data need not be aligned for a float.
        std::memcpy(&brightness, data, sizeof brightness);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(brightness >= 0.0f && brightness <= 2.55f)) return refuse_status_lights("brightness out of range");
        status_lights_model_set_brightness(brightness);
    } else {
        // Reached by an unknown id and also by a preset of 5 or more, so the message names both.
        refuse_status_lights("id " + std::to_string(id) + ", preset " + std::to_string(data[0]));
    }
}

// ---- Console -------------------------------------------------------------------------------------

void ShellChannel::on_reset() {
    session_ = false;
    line_.clear();
}

// The first byte must agree with the frame size: 0x85 is type 2 with 5 characters, so the frame
// has 6 bytes. Other sizes, type 3 and data outside a session are ignored.
void ShellChannel::on_frame(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t type = data[0] >> 6;
    const size_t length = data[0] & 0x3F;
    if (size != length + 1) return;
    if (type == kShellTypeSpawn) {
        session_ = true;
        // A spawn during a session starts afresh and discards the half-typed line.
        line_.clear();
        print(kPrompt);
    } else if (type == kShellTypeDisconnect) {
        on_reset();
    } else if (type == kShellTypeData && session_) {
        // The session is tested before each key, because "exit" can end it in mid-message; the
        // keys after it are then dropped.
        for (size_t i = 1; i < size && session_; ++i) on_key(static_cast<char>(data[i]));
    }
}

// Edits and echoes one line, as a terminal expects. Keys outside the handled ones are dropped
// without an echo, as are printable ones once the line holds 128 characters.
void ShellChannel::on_key(char key) {
    if (key == '\r') {
        print("\r\n");
        const std::string line = trimmed(line_);
        line_.clear();
        if (line == "exit") {
            // The shell ends the session itself: the device's side detaches.
            const uint8_t disconnect = kShellTypeDisconnect << 6;
            send(&disconnect, 1);
            // Returning here also skips the prompt, which would otherwise follow the disconnect.
            session_ = false;
            return;
        }
        execute(line);
        print(kPrompt);
    } else if (key == 0x7F || key == 0x08) {
        if (line_.empty()) return;
        line_.pop_back();
        // Steps back, overwrites the character with a space and steps back again.
        print("\b \b");
    } else if (key == 0x03) {
        line_.clear();
        print("^C");
        print(kPrompt);
    } else if (key >= 0x20 && key <= 0x7E && line_.size() < kShellLineMax) {
        line_ += key;
        print(std::string(1, key));
    }
}

void ShellChannel::execute(const std::string& line) {
    // An empty line prints nothing, so the user just gets a new prompt.
    if (line.empty()) return;
    if (line == "device_info") {
        char text[200];
        for (const auto& [key, value] : coprocessor_info_items(coprocessor().config())) {
            std::snprintf(text, sizeof text, "%-30s: %s\r\n", key.c_str(), value.c_str());
            print(text);
        }
    } else if (line == "help") {
        print("device_info - firmware version and addresses\r\nexit - end the session\r\nhelp - this list\r\n");
    } else {
        print("Unknown command: " + line + "\r\n");
    }
}

// Splits the text into messages of at most 63 characters. 150 characters go as 63, 63 and 24, with
// first bytes 0xBF, 0xBF and 0x98; an empty text sends nothing.
void ShellChannel::print(const std::string& text) {
    for (size_t offset = 0; offset < text.size(); offset += kShellTextMax) {
        const size_t length = std::min(kShellTextMax, text.size() - offset);
        uint8_t message[1 + kShellTextMax];
        message[0] = static_cast<uint8_t>((kShellTypeData << 6) | length);
        std::memcpy(message + 1, text.data() + offset, length);
        send(message, length + 1);
    }
}

// ---- Information items ---------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> coprocessor_info_items(const CoprocessorConfig& config) {
    return {
        {"sl_nwp_firmware", coprocessor_version_text(config.firmware_version)},
        {"sl_wifi_mac", config.wifi_mac},
        {"sl_ble_mac", config.ble_mac},
    };
}

// Items already scheduled keep their old number and are not sent on the next link.
void InfoChannel::on_reset() { ++generation_; }

void InfoChannel::on_device_ready() {
    const MachineTime interval = coprocessor().config().info_item_interval_us;
    if (interval == 0) {
        for (size_t i = 0; i < coprocessor_info_items(coprocessor().config()).size(); ++i) send_item(i);
        return;
    }
    const uint64_t generation = generation_;
    const size_t count = coprocessor_info_items(coprocessor().config()).size();
    for (size_t i = 0; i < count; ++i) {
        // Delays count from the announcement: an interval of 10'000 puts the three items at 0,
        // 10'000 and 20'000 microseconds.
        coprocessor().schedule_in(interval * i, [this, generation, i] {
            if (generation == generation_) send_item(i);
        });
    }
}

// The list is built anew for each item, so a version installed between two items is reported. The
// index must lie within that list.
void InfoChannel::send_item(size_t index) {
    const auto items = coprocessor_info_items(coprocessor().config());
    uint8_t frame[kInfoFrameSize] = {};
    const auto& [key, value] = items[index];
    // At most 128 characters are copied into the zeroed field, so a terminating zero remains even
    // when a longer text is cut.
    std::strncpy(reinterpret_cast<char*>(frame), key.c_str(), kInfoTextSize - 1);
    std::strncpy(reinterpret_cast<char*>(frame + kInfoTextSize), value.c_str(), kInfoTextSize - 1);
    // Marks the end of the list: of three items, index 2 carries 1 and the others 0.
    frame[2 * kInfoTextSize] = index + 1 == items.size() ? 1 : 0;
    send(frame, sizeof frame);
}
