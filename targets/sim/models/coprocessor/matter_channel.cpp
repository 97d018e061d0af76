// The co-processor's Matter stack (channel 8) and the simulated controller. Hooks run in model
// events with the serial lock held; the public calls take it.
#include "models/coprocessor/matter_channel.h"

#include <cstring>
#include <mutex>

#include "kernel/machine.h"
#include "models/coprocessor/matter_script.h"
#include "models/log_port.h"
#include "models/uart.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Frame types as they go on the wire.
constexpr uint16_t kInitialization = 257;
constexpr uint16_t kBackendReady = 258;
constexpr uint16_t kSwitchState = 259;
constexpr uint16_t kSwitchStartupMode = 260;
constexpr uint16_t kReset = 261;
constexpr uint16_t kCommission = 262;
constexpr uint16_t kPairingCodes = 263;
constexpr uint16_t kCommissionStatus = 264;
constexpr uint16_t kFabricCountUpdate = 265;

constexpr uint8_t kStatusStarted = 1;
constexpr uint8_t kStatusComplete = 2;
constexpr uint8_t kStatusFailed = 3;
constexpr uint8_t kStartupModeCount = 4;

constexpr size_t kVersionTextOffset = 3;
// The field spans offsets 3 to 22, so the certificate length follows directly at 23 and the
// certificate itself at 25.
constexpr size_t kVersionTextSize = 20;
constexpr size_t kCertificateLengthOffset = 23;
constexpr size_t kCertificateOffset = 25;
constexpr size_t kCertificateSize = 512;
constexpr size_t kQrCodeSize = 256;
constexpr size_t kManualCodeSize = 27;

constexpr MachineTime kCommissioningUs = 1'000'000;
constexpr MachineTime kWindowUs = 900'000'000;

// Copies at most size - 1 characters into a zeroed field, so the text always ends in a zero and
// the rest is padding: the 11 characters of the manual code leave 16 zero bytes in its 27-byte
// field.
std::vector<uint8_t> text_field(const char* text, size_t size) {
    std::vector<uint8_t> field(size, 0);
    std::memcpy(field.data(), text, std::min(std::strlen(text), size - 1));
    return field;
}

}  // namespace

// Every frame has the full 538 bytes whatever its payload. The copy starts at offset 2 and is
// capped at 535 bytes, so it ends at offset 536 at the latest and byte 537 stays zero, as on_frame
// also demands of incoming frames.
void MatterChannel::send_frame(uint16_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(kFrameSize, 0);
    frame[0] = static_cast<uint8_t>(type & 0xFF);
    frame[1] = static_cast<uint8_t>(type >> 8);
    if (!payload.empty()) std::memcpy(frame.data() + 2, payload.data(), std::min(payload.size(), kFrameSize - 3));
    send(frame.data(), frame.size());
}

// Returns nothing, so that callers can refuse and leave in one statement. The count also includes
// controller requests that found no open window.
void MatterChannel::refuse(const std::string& why) {
    ++state_.refused;
    const std::string line = "!! Co-processor model: Matter " + why + "\r\n";
    log_port_write(line.data(), line.size());
}

// Raising the generation disarms the callbacks already scheduled: each captured the old value and
// does nothing once the two differ. The fabric count, the switch and the start-up mode survive a
// reset.
void MatterChannel::on_reset() {
    ++generation_;
    state_.window_open = false;
}

void MatterChannel::take_initialization(const uint8_t* data) {
    ++state_.initializations;
    state_.hardware_version = data[2];
    // The length is bounded by the field because a text filling all 20 bytes has no terminating
    // zero.
    state_.hardware_version_text.assign(reinterpret_cast<const char*>(data + kVersionTextOffset),
                                        strnlen(reinterpret_cast<const char*>(data + kVersionTextOffset), kVersionTextSize));
    state_.certificate_length = static_cast<uint16_t>(data[kCertificateLengthOffset] | (data[kCertificateLengthOffset + 1] << 8));
    // This limit keeps the copy below inside the frame: 25 + 512 = 537, so even the longest
    // certificate stops before the final zero byte. A refused frame schedules no ready report, yet
    // certificate_length keeps the value that was refused.
    if (state_.certificate_length > kCertificateSize) {
        state_.certificate.clear();
        return refuse("initialization refused: certificate length " + std::to_string(state_.certificate_length));
    }
    state_.certificate.assign(data + kCertificateOffset, data + kCertificateOffset + state_.certificate_length);
    // The state is recorded by now, so turning the answer off suppresses only the ready report.
    if (!answers_initialization) return;
    const uint64_t generation = generation_;
    coprocessor().schedule_in(ready_delay_us, [this, generation] {
        if (generation == generation_) send_frame(kBackendReady);
    });
}

void MatterChannel::on_frame(const uint8_t* data, size_t size) {
    // Must come first: the checks and reads below index up to byte 537 without looking at the size
    // again.
    if (size != kFrameSize) return refuse("frame refused: " + std::to_string(size) + " bytes");
    if (data[kFrameSize - 1] != 0) return refuse("frame refused: its last byte is not zero");
    const uint16_t type = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const uint64_t generation = generation_;
    switch (type) {
    case kInitialization:
        return take_initialization(data);
    case kSwitchState:
        state_.switch_on = data[2] != 0;
        return;
    case kSwitchStartupMode:
        // Valid modes are 0 to 3; a refused one leaves the stored mode unchanged.
        if (data[2] >= kStartupModeCount) return refuse("start-up mode " + std::to_string(data[2]) + " refused");
        state_.startup_mode = data[2];
        return;
    case kReset:
        ++state_.resets;
        state_.fabrics = 0;
        state_.window_open = false;
        return send_frame(kFabricCountUpdate, {0});
    case kCommission:
        ++state_.commission_requests;
        state_.window_open = true;
        // The captured request count lets a newer request outdate this timer, so each one gets a
        // full 900 s. With requests at 0 s and 600 s, the first timer fires at 900 s, finds count
        // 2 instead of its own 1 and leaves the window open; the second closes it at 1500 s.
        coprocessor().schedule_in(kWindowUs, [this, generation, count = state_.commission_requests] {
            if (generation == generation_ && count == state_.commission_requests) state_.window_open = false;
        });
        if (!answers_commission) return;
        coprocessor().schedule_in(codes_delay_us, [this, generation] {
            if (generation != generation_) return;
            // The list is read when the callback runs, not when the request came, so changes made
            // during the delay still count. Each report also updates the held switch state, which
            // ends at the last entry.
            for (const bool on : switch_reports_before_codes) {
                state_.switch_on = on;
                send_frame(kSwitchState, {static_cast<uint8_t>(on)});
            }
            // The two fields form one payload of 256 + 27 = 283 bytes, which puts the manual code
            // at offset 258 of the frame.
            std::vector<uint8_t> codes = text_field(kQrCode, kQrCodeSize);
            const std::vector<uint8_t> manual = text_field(kManualCode, kManualCodeSize);
            codes.insert(codes.end(), manual.begin(), manual.end());
            send_frame(kPairingCodes, codes);
        });
        return;
    default:
        return refuse("frame type " + std::to_string(type) + " refused");
    }
}

void MatterChannel::controller_commission(bool succeed) {
    Guard guard(uart_lock());
    if (!device_ready() || !state_.window_open) return refuse("controller: no commissioning window is open");
    // Closed at once rather than on completion, so a second controller is refused until the device
    // asks for a new window.
    state_.window_open = false;
    send_frame(kCommissionStatus, {kStatusStarted});
    const uint64_t generation = generation_;
    coprocessor().schedule_in(kCommissioningUs, [this, generation, succeed] {
        if (generation != generation_) return;
        if (!succeed) return send_frame(kCommissionStatus, {kStatusFailed});
        // The new count goes out before the Complete status, so the device already has it when
        // commissioning is reported as done. A failure leaves the count alone.
        state_.fabrics = static_cast<uint8_t>(state_.fabrics + 1);
        send_frame(kFabricCountUpdate, {state_.fabrics});
        send_frame(kCommissionStatus, {kStatusComplete});
    });
}

// The state changes even while the device is not ready; only the report is left out then, and it
// is not sent later.
void MatterChannel::remote_switch(bool on) {
    Guard guard(uart_lock());
    state_.switch_on = on;
    if (device_ready()) send_frame(kSwitchState, {static_cast<uint8_t>(on)});
}

void MatterChannel::set_fabrics(uint8_t count) {
    Guard guard(uart_lock());
    state_.fabrics = count;
    if (device_ready()) send_frame(kFabricCountUpdate, {count});
}

// The copy is made while the lock is held, so the caller gets a consistent snapshot that later
// events do not alter.
MatterModelState MatterChannel::state() const {
    Guard guard(uart_lock());
    return state_;
}

// The cast yields null both when the channel pointer is null and when the channel is of another
// type.
MatterChannel* coprocessor_matter() {
    Coprocessor* attached = coprocessor();
    return attached != nullptr ? dynamic_cast<MatterChannel*>(attached->channel(MatterChannel::kId)) : nullptr;
}

// ---- Script --------------------------------------------------------------------------------------

namespace {

void act(MatterChannel& matter, const MatterScriptStep& step) {
    switch (step.action) {
    case MatterScriptAction::CommissionOk: return matter.controller_commission(true);
    case MatterScriptAction::CommissionFail: return matter.controller_commission(false);
    case MatterScriptAction::SwitchOn: return matter.remote_switch(true);
    case MatterScriptAction::SwitchOff: return matter.remote_switch(false);
    case MatterScriptAction::Fabrics: return matter.set_fabrics(step.fabrics);
    }
}

}  // namespace

// The whole script is parsed before the first step is scheduled, so an error in the last item
// prevents the earlier ones too.
std::string coprocessor_schedule_matter(const std::string& script) {
    std::vector<MatterScriptStep> steps;
    const std::string problem = matter_script_parse(script, &steps);
    if (!problem.empty()) return problem;
    for (const MatterScriptStep& step : steps) {
        // The step is captured by value because the vector is gone when the event runs. The
        // channel is looked up at that moment, and without one the step is silently dropped.
        machine_schedule_at(step.when_us, [step] {
            if (MatterChannel* matter = coprocessor_matter()) act(*matter, step);
        });
    }
    return "";
}
