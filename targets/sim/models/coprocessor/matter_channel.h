// Channel 8 of the co-processor: its Matter stack as the device sees it. It takes the device's
// 538-byte frames (initialization, switch state, start-up mode, reset, commissioning window) and
// answers as the stack does: ready some time after the initialization, the pairing codes soon
// after a commissioning window opens. A simulated controller commissions (or fails to) while a
// window is open, and the home's own switch changes the state from the other side.
//
// Written from the wire format: type (16-bit little-endian) at offset 0, payload from offset 2,
// byte 537 always zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/coprocessor/coprocessor.h"

struct MatterModelState {
    int initializations = 0;           // initialization frames taken
    uint8_t hardware_version = 0;      // of the last one
    std::string hardware_version_text;
    uint16_t certificate_length = 0;
    std::vector<uint8_t> certificate;  // the bytes the length names
    bool switch_on = false;            // the switch as the stack holds it
    uint8_t startup_mode = 0;
    uint8_t fabrics = 0;
    bool window_open = false;
    int commission_requests = 0;
    int resets = 0;
    int refused = 0;                   // frames it could not take
};

class MatterChannel : public CoprocessorChannel {
public:
    static constexpr uint8_t kId = 8;
    static constexpr size_t kFrameSize = 538;
    static constexpr const char* kQrCode = "MT:Y3.13OTB00KA0648G00";
    static constexpr const char* kManualCode = "21308150046";

    MatterChannel() : CoprocessorChannel(kId) {}

    // ---- Behaviour (tests may change it before the device asks) ----
    // From the initialization to the ready report; never when `answers_initialization` is false.
    MachineTime ready_delay_us = 300'000;
    bool answers_initialization = true;
    // From the commissioning request to the pairing codes; never when `answers_commission` is false.
    MachineTime codes_delay_us = 20'000;
    bool answers_commission = true;
    // Switch reports sent, in this order, right before the pairing codes.
    std::vector<bool> switch_reports_before_codes;

    // ---- The other side of the network (any host thread) ----
    // A controller commissions through the open window: status Started, then Complete with one
    // fabric more (or Failed) a second later. Without a window it is refused on the log port.
    void controller_commission(bool succeed);
    // The home's automation switches the device's switch.
    void remote_switch(bool on);
    // The stack reports this fabric count.
    void set_fabrics(uint8_t count);

    MatterModelState state() const;

    void on_reset() override;
    void on_frame(const uint8_t* data, size_t size) override;

private:
    void send_frame(uint16_t type, const std::vector<uint8_t>& payload = {});
    void refuse(const std::string& why);
    void take_initialization(const uint8_t* data);

    MatterModelState state_;
    uint64_t generation_ = 0;  // a reset forgets what was scheduled before it
};

// The attached co-processor's Matter channel, or null.
MatterChannel* coprocessor_matter();

// Schedules Matter actions on the device clock, from a script of items separated by "," or ";":
// "<ms>:matter-commission ok|fail", "<ms>:matter-switch on|off", "<ms>:matter-fabrics <0-255>".
// Returns an empty text when the script is valid, else what is wrong (nothing is scheduled then).
std::string coprocessor_schedule_matter(const std::string& script);
