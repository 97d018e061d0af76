// The wireless co-processor of the simulated board: its own firmware, as host code behind the
// serial line (USART1 of the microcontroller), its reset line and its boot-select line.
//
// After reset it answers the link's two sync bytes, then exchanges 1024-byte frames addressed to
// one of twelve channels, announces each channel it serves on the meta channel, and runs the
// services of those channels. Channels are plug-ins (`CoprocessorChannel`); the ones built in
// relay the keys (channel 0), run a small shell (channel 4) and send the co-processor's
// information items (channel 9).
//
// Tests and the simulator drive it through this header: inject keys, inject faults, and read what
// the device sent on every channel. Every call takes the serial lock (`uart_lock`), so any host
// thread may call it; its own work runs in model events on the device clock.
#pragma once

#include <array>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/uart.h"

enum class LineLevel : uint8_t { Low, High, Released };

// Frame layout on the line (both directions).
constexpr size_t kCoprocessorFrameSize = 1024;
constexpr size_t kCoprocessorPayloadMax = 1019;
constexpr uint8_t kCoprocessorChannelCount = 12;
constexpr uint8_t kCoprocessorMetaChannel = 11;
using CoprocessorFrame = std::array<uint8_t, kCoprocessorFrameSize>;

uint16_t coprocessor_frame_checksum(const uint8_t* data, size_t size);

// The co-processor firmware's version fields, as its image header holds them.
struct CoprocessorFirmwareVersion {
    uint8_t chip_id = 0x0b;
    uint8_t rom_id = 0x00;
    uint8_t major = 2;
    uint8_t minor = 14;
    uint8_t security = 0;
    uint8_t patch = 5;
    uint8_t customer_id = 0;
    uint8_t build = 21;
};
// "%x%x.%u.%u.%u.%u.%u.%u" of chip id, ROM id, major, minor, security, patch, customer id, build.
std::string coprocessor_version_text(const CoprocessorFirmwareVersion& version);

struct CoprocessorConfig {
    // From the release of reset until the firmware listens on the line.
    MachineTime boot_time_us = 10'000;
    CoprocessorFirmwareVersion firmware_version;
    std::string wifi_mac = "02:4f:52:56:58:01";
    std::string ble_mac = "02:4f:52:56:58:02";
    // Pause between two information items (0: all at once).
    MachineTime info_item_interval_us = 0;
    // The mode switch, a physical switch: where it stands (0 to 4) when the co-processor powers
    // up. It reports that position once the device has announced the input channel (a change
    // from unknown for the device) and then each move to another position. None: no switch of
    // its own; every `set_switch_position` is reported as given (test scenes that place it
    // themselves).
    std::optional<uint8_t> switch_position;
};

constexpr uint8_t kCoprocessorSwitchPositions = 5;

enum class CoprocessorButton : uint8_t { Ok = 0, Back = 1, Start = 2 };

enum class CoprocessorState : uint8_t {
    InReset,
    Booting,
    BootLoader,   // started with boot-select low: firmware download mode
    SyncLeader,   // waiting for the first sync byte
    SyncFinish,   // answered it; waiting for the second
    Running,      // frames flow
};

// What the device sent, as it arrived.
struct CoprocessorReceivedFrame {
    CoprocessorFrame raw;
    bool valid;  // passed the size and check tests and names a channel below 12
    uint8_t channel;
    std::vector<uint8_t> payload;
};

class Coprocessor;
class CoprocessorBootLoader;

// A service of the co-processor bound to one channel. Its hooks run in model events with the
// serial lock held.
class CoprocessorChannel {
public:
    explicit CoprocessorChannel(uint8_t id) : id_(id) {}
    virtual ~CoprocessorChannel() = default;
    uint8_t id() const { return id_; }

    // The co-processor was reset: forget every session.
    virtual void on_reset() {}
    // The device announced this channel (once per link).
    virtual void on_device_ready() {}
    virtual void on_frame(const uint8_t* data, size_t size) {}

protected:
    void send(const void* data, size_t size);
    bool device_ready() const;
    Coprocessor& coprocessor() { return *owner_; }

private:
    friend class Coprocessor;
    uint8_t id_;
    Coprocessor* owner_ = nullptr;
};

class Coprocessor {
public:
    explicit Coprocessor(const CoprocessorConfig& config);
    ~Coprocessor();
    Coprocessor(const Coprocessor&) = delete;
    Coprocessor& operator=(const Coprocessor&) = delete;

    const CoprocessorConfig& config() const { return config_; }
    UartPort& port() { return port_; }

    // ---- Lines (driven by the microcontroller) ----
    void set_reset_line(LineLevel level);
    void set_boot_select_line(LineLevel level);
    CoprocessorState state() const;
    // How many times it came out of reset.
    int boots() const;
    int boots_into_boot_loader() const;

    // Runs `work` with the serial lock held after `delay_us` of device time, unless the
    // co-processor is gone by then.
    void schedule_in(MachineTime delay_us, std::function<void()> work);

    // ---- Boot loader (models/coprocessor/boot_loader.h) ----
    // What answers on the line after a reset with boot-select low.
    CoprocessorBootLoader& boot_loader();
    // A network-processor image was installed: the firmware reports its version from now on.
    void install_firmware_version(const CoprocessorFirmwareVersion& version);
    // Runs on each such installation (the simulator keeps the co-processor's flash in its data
    // folder).
    void set_firmware_installed_hook(std::function<void(const CoprocessorFirmwareVersion&)> hook);

    // ---- Channels ----
    // Plugs in a service (replacing one of the same id). On a running link it is announced at
    // once; otherwise when the link comes up.
    void add_channel(std::unique_ptr<CoprocessorChannel> channel);
    CoprocessorChannel* channel(uint8_t id);
    bool device_ready(uint8_t channel) const;
    // Queues a frame for the device. Any channel id is accepted, so that tests can send what the
    // device must refuse.
    void send_frame(uint8_t channel, const void* data, size_t size);
    // Queues 1024 bytes exactly as given (frames no device may accept).
    void send_raw_frame(const CoprocessorFrame& frame);

    // ---- Keys (channel 0) ----
    void press_button(CoprocessorButton button);
    void release_button(CoprocessorButton button);
    // Moves the mode switch (reported when it really moves, or at the next link when the link is
    // not up; see `CoprocessorConfig::switch_position`).
    void set_switch_position(uint8_t position);
    // Where the switch stands; none without a switch of its own.
    std::optional<uint8_t> switch_position() const;
    // One message per step, as the encoder reports a turn (signed: negative turns down).
    void turn_wheel(int16_t steps);
    // Any input message as it goes on the line (tests of malformed ones).
    void send_input_message(const std::vector<uint8_t>& message);

    // ---- Faults ----
    // Answers nothing: no sync answer, and the frames it would send are lost (those it receives
    // are recorded but go unanswered) until it talks again.
    void set_silent(bool silent);
    // Sends stray bytes around its sync answers (other bytes, and extra first-step leaders
    // during the second step).
    void set_sync_noise(bool noise);
    // The next frame it sends carries a wrong check.
    void corrupt_next_frame();
    // The next frame it sends is lost on the way: the device never sees it.
    void drop_next_frame();
    // Stops taking frames: its RTS stays deasserted until released.
    void set_hold_flow_control(bool hold);

    // ---- Record ----
    // The latest frames the device sent (the oldest are forgotten beyond a few thousand).
    std::vector<CoprocessorReceivedFrame> received_frames() const;
    // Payloads of the valid frames the device sent on `channel`, in order.
    std::vector<std::vector<uint8_t>> received_on(uint8_t channel) const;
    size_t sent_count(uint8_t channel) const;
    // Sync bytes it has seen from the device since the last reset.
    size_t sync_bytes_seen() const;

    // Power comes on with the reset line released: it boots on its own.
    void power_up();

private:
    void boot();
    void arm_sync_byte();
    void on_sync_byte();
    void answer_sync(const std::vector<uint8_t>& bytes);
    void start_frames();
    void announce(uint8_t channel);
    void arm_frame();
    void on_frame_received();
    void dispatch(const CoprocessorReceivedFrame& frame);
    void start_next_transmit();
    void drop_link();

    CoprocessorConfig config_;
    UartPort port_{"co-processor UART"};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    CoprocessorState state_ = CoprocessorState::InReset;
    LineLevel reset_line_ = LineLevel::Released;
    LineLevel boot_select_line_ = LineLevel::Released;
    uint64_t boot_generation_ = 0;
    int boots_ = 0;
    int boot_loader_boots_ = 0;

    uint8_t sync_byte_ = 0;
    size_t sync_bytes_seen_ = 0;
    std::vector<uint8_t> sync_answer_;
    bool silent_ = false;
    bool sync_noise_ = false;

    CoprocessorFrame rx_frame_{};
    bool hold_flow_control_ = false;
    std::deque<CoprocessorReceivedFrame> received_;
    std::array<bool, kCoprocessorChannelCount> device_ready_{};

    std::deque<CoprocessorFrame> tx_queue_;
    CoprocessorFrame tx_frame_{};
    bool tx_busy_ = false;
    bool corrupt_next_ = false;
    bool drop_next_ = false;
    std::array<size_t, 256> sent_count_{};

    std::vector<std::unique_ptr<CoprocessorChannel>> channels_;
    std::unique_ptr<CoprocessorBootLoader> boot_loader_;
    std::function<void(const CoprocessorFirmwareVersion&)> firmware_installed_;
};

// ---- The board's co-processor ----

// The microcontroller's end of the line (USART1). It exists with or without a co-processor.
UartPort& board_intercom_uart();
// Creates a fresh co-processor with the built-in channels, wired to USART1 and to the lines, and
// powers it up. Call after machine_init (the simulator and each test scenario).
Coprocessor& coprocessor_attach(const CoprocessorConfig& config = {});
// The attached co-processor, or null.
Coprocessor* coprocessor();
// Detaches it (the line then has nobody at the other end).
void coprocessor_detach();

// Lines as the microcontroller drives them (the HAL's reset routine).
void coprocessor_drive_reset_line(LineLevel level);
void coprocessor_drive_boot_select_line(LineLevel level);

// Schedules key actions on the device clock, from a script of items separated by "," or ";":
// "<ms>:press <ok|back|start>", "<ms>:release <button>", "<ms>:click <button>" (press, then release
// 100 ms later), "<ms>:switch <0-4>", "<ms>:wheel <steps>" (signed). Returns an empty text when
// the script is valid, else what is wrong (nothing is scheduled then).
std::string coprocessor_schedule_keys(const std::string& script);
// Schedules link faults on the device clock, from a script of the same form: "<ms>:silent on|off",
// "<ms>:noise on|off" (stray bytes around the sync answers), "<ms>:corrupt" and "<ms>:drop" (the
// next frame it sends has a wrong check, or is lost), "<ms>:hold on|off" (it stops taking frames).
// Returns an empty text when the script is valid, else what is wrong (nothing is scheduled then).
std::string coprocessor_schedule_faults(const std::string& script);
// Schedules boot loader faults on the device clock, from a script of the same form:
// "<ms>:refuse on|off" (every installation fails), "<ms>:silent on|off" (it answers nothing),
// "<ms>:bad-sequence" (its next Kermit acknowledgement carries a wrong sequence number). Returns
// an empty text when the script is valid, else what is wrong (nothing is scheduled then).
std::string coprocessor_schedule_boot_loader_faults(const std::string& script);
// The attached co-processor's flash keeps its installed network-processor firmware in `path`
// (read now when it exists, written at each installation).
void coprocessor_keep_firmware_in(const std::string& path);
