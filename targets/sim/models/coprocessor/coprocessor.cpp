// The co-processor's link side: reset and boot, the sync answer, framing with the check, the
// meta channel's announcements, the transmit queue and the record of what the device sent.
// Everything runs under the serial lock, in model events or in calls from tests and the HAL.
#include "models/coprocessor/coprocessor.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "models/coprocessor/boot_loader.h"
#include "models/coprocessor/backup_channel.h"
#include "models/coprocessor/coprocessor_channels.h"
#include "models/coprocessor/matter_channel.h"
#include "models/coprocessor/key_store_channel.h"
#include "models/coprocessor/wifi_radio.h"
#include "models/coprocessor/ble_channel.h"

namespace {

constexpr uint32_t kLinkBaudRate = 11'250'000;
constexpr uint8_t kSyncLeaderFirst = 0x55;
constexpr uint8_t kSyncLeaderSecond = 0xAA;
constexpr uint8_t kMetaTypeChannelReady = 0;
constexpr size_t kHeaderSize = 3;
// The check fills the last two bytes of the 1024-byte frame. The largest payload ends right before
// it: 3 + 1019 = 1022.
constexpr size_t kCheckOffset = 1022;
// A long simulator run must not keep every frame of its life.
constexpr size_t kRecordedFramesMax = 4096;

using Guard = std::lock_guard<std::recursive_mutex>;

// A payload over 1019 bytes is cut, not refused. The bytes between payload and check stay zero and
// are not covered by the check. The size goes low byte first: 300 bytes (0x012C) give frame[1] =
// 0x2C and frame[2] = 0x01.
CoprocessorFrame build_frame(uint8_t channel, const void* data, size_t size) {
    CoprocessorFrame frame{};
    if (size > kCoprocessorPayloadMax) size = kCoprocessorPayloadMax;
    frame[0] = channel;
    frame[1] = static_cast<uint8_t>(size);
    frame[2] = static_cast<uint8_t>(size >> 8);
    // The guard lets a caller pass null data with size 0 for an empty payload.
    if (size > 0) std::memcpy(frame.data() + kHeaderSize, data, size);
    const uint16_t check = coprocessor_frame_checksum(frame.data(), kHeaderSize + size);
    frame[kCheckOffset] = static_cast<uint8_t>(check);
    frame[kCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
    return frame;
}

// The raw bytes are kept whatever the outcome, so the record also shows bad frames. A wrong size
// or check leaves the payload empty; a good check with a channel of 12 or more keeps the payload
// but is still not valid.
CoprocessorReceivedFrame parse_frame(const CoprocessorFrame& raw) {
    CoprocessorReceivedFrame frame{raw, false, raw[0], {}};
    const size_t size = raw[1] | (raw[2] << 8);
    // The size field can hold up to 65535, so it must be bounded before the checksum and the copy
    // use it, or they would read past the frame.
    if (size > kCoprocessorPayloadMax) return frame;
    const uint16_t check = raw[kCheckOffset] | (raw[kCheckOffset + 1] << 8);
    if (coprocessor_frame_checksum(raw.data(), kHeaderSize + size) != check) return frame;
    frame.payload.assign(raw.begin() + kHeaderSize, raw.begin() + kHeaderSize + size);
    frame.valid = frame.channel < kCoprocessorChannelCount;
    return frame;
}

}  // namespace

// A CRC-16 with polynomial 0x0007, starting at 0, worked out a byte at a time without a table:
// multiplying a byte by 7 without carries takes at most 10 bits, so nothing needs a second
// reduction. The single byte 0x01 gives 1 ^ 2 ^ 4 = 0x0007, and a following 0x00 makes that
// 0x0700.
uint16_t coprocessor_frame_checksum(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint16_t x = static_cast<uint16_t>(data[i] ^ (crc >> 8));
        crc = static_cast<uint16_t>((x << 1) ^ (x << 2) ^ x ^ (crc << 8));
    }
    return crc;
}

// The two ids are hex digits run together without padding, the rest decimal. The default version
// reads "b0.2.14.0.5.0.21".
std::string coprocessor_version_text(const CoprocessorFirmwareVersion& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%x%x.%u.%u.%u.%u.%u.%u", v.chip_id, v.rom_id, v.major, v.minor,
                  v.security, v.patch, v.customer_id, v.build);
    return text;
}

// ---- Channels ------------------------------------------------------------------------------------

void CoprocessorChannel::send(const void* data, size_t size) { owner_->send_frame(id_, data, size); }

bool CoprocessorChannel::device_ready() const { return owner_->device_ready(id_); }

// ---- Life ----------------------------------------------------------------------------------------

Coprocessor::Coprocessor(const CoprocessorConfig& config)
    : config_(config), boot_loader_(std::make_unique<CoprocessorBootLoader>(*this)) {
    port_.set_baud_rate(kLinkBaudRate);
}

// Scheduled work may still be waiting with a pointer to this object. Clearing the shared flag
// under the lock makes that work skip itself when its time comes.
Coprocessor::~Coprocessor() {
    Guard guard(uart_lock());
    *alive_ = false;
    port_.reset();
    port_.disconnect();
}

void Coprocessor::schedule_in(MachineTime delay_us, std::function<void()> work) {
    std::weak_ptr<bool> alive = alive_;
    machine_schedule_in(delay_us, [alive, work = std::move(work)] {
        // The lock comes before the flag is read, so the destructor, which clears the flag under
        // the same lock, cannot run between the test and the work.
        Guard guard(uart_lock());
        const std::shared_ptr<bool> still = alive.lock();
        if (still && *still) work();
    });
}

// The object starts in InReset, so a released line counts as the end of a reset and starts the
// boot.
void Coprocessor::power_up() { set_reset_line(LineLevel::Released); }

// Only changes count: a second low in reset, or a high while booting or running, does nothing
// more. High and Released both end the reset.
void Coprocessor::set_reset_line(LineLevel level) {
    Guard guard(uart_lock());
    reset_line_ = level;
    if (level == LineLevel::Low) {
        if (state_ == CoprocessorState::InReset) return;
        state_ = CoprocessorState::InReset;
        // Makes a boot that is already scheduled stale. A release makes the generation 1, a low
        // makes it 2 and the next release 3; the first timer still carries 1 and does nothing, so
        // only the last release boots.
        ++boot_generation_;
        port_.reset();
        boot_loader_->stop();
        drop_link();
        return;
    }
    if (state_ != CoprocessorState::InReset) return;
    state_ = CoprocessorState::Booting;
    const uint64_t generation = ++boot_generation_;
    schedule_in(config_.boot_time_us, [this, generation] {
        if (generation == boot_generation_) boot();
    });
}

// The level is only stored here. boot() reads it when the boot time is over, so a change after
// that counts from the next reset.
void Coprocessor::set_boot_select_line(LineLevel level) {
    Guard guard(uart_lock());
    boot_select_line_ = level;
}

CoprocessorState Coprocessor::state() const {
    Guard guard(uart_lock());
    return state_;
}

int Coprocessor::boots() const {
    Guard guard(uart_lock());
    return boots_;
}

// These boots are counted in boots() too.
int Coprocessor::boots_into_boot_loader() const {
    Guard guard(uart_lock());
    return boot_loader_boots_;
}

void Coprocessor::boot() {
    ++boots_;
    // The boot-select pin is sampled as reset ends; a released pin reads high (pulled up).
    if (boot_select_line_ == LineLevel::Low) {
        ++boot_loader_boots_;
        state_ = CoprocessorState::BootLoader;
        boot_loader_->start();
        return;
    }
    port_.set_baud_rate(kLinkBaudRate);
    state_ = CoprocessorState::SyncLeader;
    arm_sync_byte();
}

// Forgets what belongs to one link. The received record, the sent counts, the fault settings and
// the channels themselves stay across a reset.
void Coprocessor::drop_link() {
    tx_queue_.clear();
    // Left true, this flag would stop start_next_transmit from sending anything on the next link.
    tx_busy_ = false;
    device_ready_.fill(false);
    sync_bytes_seen_ = 0;
    // The hooks run after the ready flags are cleared, so a channel that asks sees the device as
    // not ready. Frames sent from a hook are discarded, since the state is already InReset.
    for (auto& channel : channels_) channel->on_reset();
}

CoprocessorBootLoader& Coprocessor::boot_loader() { return *boot_loader_; }

// The config changes before the hook runs, and the hook runs with the serial lock held.
// Information items and the shell read the config at each use, so they report the new version
// without a reboot.
void Coprocessor::install_firmware_version(const CoprocessorFirmwareVersion& version) {
    Guard guard(uart_lock());
    config_.firmware_version = version;
    if (firmware_installed_) firmware_installed_(version);
}

void Coprocessor::set_firmware_installed_hook(std::function<void(const CoprocessorFirmwareVersion&)> hook) {
    Guard guard(uart_lock());
    firmware_installed_ = std::move(hook);
}

// ---- Sync ----------------------------------------------------------------------------------------

void Coprocessor::arm_sync_byte() {
    // One byte at a time, since the answer depends on each byte. The buffer is a member because
    // the receive completes after this call has returned.
    port_.receive(&sync_byte_, 1, [this] { on_sync_byte(); });
}

// Moves the handshake on by one byte: 0x55 is answered and leads to SyncFinish, then 0xAA is
// answered and starts the frames. Another byte, such as a repeated 0x55 in SyncFinish, is counted
// and passed over. While silent, bytes are counted but the state does not move.
void Coprocessor::on_sync_byte() {
    ++sync_bytes_seen_;
    if (state_ == CoprocessorState::SyncLeader && sync_byte_ == kSyncLeaderFirst && !silent_) {
        state_ = CoprocessorState::SyncFinish;
        // In both noisy answers the expected byte comes last. In the second this matters most,
        // because the byte after 0xAA is already the start of a frame.
        answer_sync(sync_noise_ ? std::vector<uint8_t>{0x00, 0xFF, kSyncLeaderSecond, 0x13, kSyncLeaderFirst}
                                : std::vector<uint8_t>{kSyncLeaderFirst});
    } else if (state_ == CoprocessorState::SyncFinish && sync_byte_ == kSyncLeaderSecond && !silent_) {
        // The next byte in either direction starts a frame, so the frames queue behind the answer.
        answer_sync(sync_noise_ ? std::vector<uint8_t>{kSyncLeaderFirst, kSyncLeaderFirst, 0x7E, kSyncLeaderSecond}
                                : std::vector<uint8_t>{kSyncLeaderSecond});
        start_frames();
        // Returns without arming another sync byte: start_frames has set up the frame receive, and
        // a one-byte receive would take the start of the first frame.
        return;
    }
    if (state_ == CoprocessorState::SyncLeader || state_ == CoprocessorState::SyncFinish) arm_sync_byte();
}

void Coprocessor::answer_sync(const std::vector<uint8_t>& bytes) {
    if (!port_.transmit_idle()) return;  // still answering: the device reads the earlier answer
    // Kept in a member because the caller's vector is a temporary, while the transmit works from
    // the pointer until its callback runs.
    sync_answer_ = bytes;
    // Marks the line as taken, so the announcements queued by start_frames wait until the callback
    // starts them behind the answer.
    tx_busy_ = true;
    port_.transmit(sync_answer_.data(), sync_answer_.size(), [this] {
        tx_busy_ = false;
        start_next_transmit();
    });
}

void Coprocessor::start_frames() {
    // The state must change first: arm_frame and send_frame both do nothing unless it is Running.
    // The receive is armed before the announcements, so the device's replies find it ready.
    state_ = CoprocessorState::Running;
    arm_frame();
    for (const auto& channel : channels_) announce(channel->id());
}

// ---- Frames --------------------------------------------------------------------------------------

void Coprocessor::arm_frame() {
    // Callers need not know whether a receive is pending; arming again is a no-op, as is arming
    // while flow control is held or the link is down.
    if (hold_flow_control_ || state_ != CoprocessorState::Running || port_.receive_armed()) return;
    port_.receive(rx_frame_.data(), rx_frame_.size(), [this] { on_frame_received(); });
}

// Each full frame is recorded before any test of it, so tests can also read invalid frames and
// those that arrive while silent.
void Coprocessor::on_frame_received() {
    received_.push_back(parse_frame(rx_frame_));
    if (received_.size() > kRecordedFramesMax) received_.pop_front();
    // Handlers get their own copy, independent of the record, where older entries are dropped.
    const CoprocessorReceivedFrame frame = received_.back();
    if (frame.valid && !silent_) dispatch(frame);
    arm_frame();
}

// Meta frames mark channels as ready; other frames go to the channel they name, and are ignored
// when no service is plugged in there.
void Coprocessor::dispatch(const CoprocessorReceivedFrame& frame) {
    if (frame.channel == kCoprocessorMetaChannel) {
        // Only ids below the meta channel's own 11 can be announced, which also keeps the index
        // inside device_ready_. The payload {0, 4} marks channel 4 as ready.
        if (frame.payload.size() != 2 || frame.payload[0] != kMetaTypeChannelReady ||
            frame.payload[1] >= kCoprocessorMetaChannel) {
            return;
        }
        const uint8_t id = frame.payload[1];
        // Set before the hook, because a service may check device_ready() while it sends. It is
        // also set for a channel without a service; one plugged in later sees the flag, but
        // add_channel does not call its hook.
        device_ready_[id] = true;
        if (CoprocessorChannel* target = channel(id)) target->on_device_ready();
        return;
    }
    if (CoprocessorChannel* target = channel(frame.channel)) {
        target->on_frame(frame.payload.data(), frame.payload.size());
    }
}

// Outside Running the frame is dropped without notice, not kept for the next link. The data is
// copied into the queue, so the caller's buffer is free on return.
void Coprocessor::send_frame(uint8_t channel, const void* data, size_t size) {
    Guard guard(uart_lock());
    if (state_ != CoprocessorState::Running) return;
    tx_queue_.push_back(build_frame(channel, data, size));
    start_next_transmit();
}

void Coprocessor::send_raw_frame(const CoprocessorFrame& frame) {
    Guard guard(uart_lock());
    if (state_ != CoprocessorState::Running) return;
    tx_queue_.push_back(frame);
    start_next_transmit();
}

// Channel 4 goes out as header 11, 2, 0 and payload 0, 4.
void Coprocessor::announce(uint8_t channel) {
    const uint8_t ready[2] = {kMetaTypeChannelReady, channel};
    send_frame(kCoprocessorMetaChannel, ready, sizeof ready);
}

// Puts at most one frame on the line. It is called after each queueing and from each transmit's
// callback, which keeps the queue moving in order.
void Coprocessor::start_next_transmit() {
    if (tx_busy_ || state_ != CoprocessorState::Running) return;
    // Lost frames never reach the line.
    while (!tx_queue_.empty() && (silent_ || drop_next_)) {
        // Silence empties the whole queue and leaves a pending drop for later. Without silence one
        // frame is lost: with A and B queued, A goes, the flag clears and B is sent.
        if (!silent_) drop_next_ = false;
        tx_queue_.pop_front();
    }
    if (tx_queue_.empty()) return;
    // The frame leaves the queue for a member that stays put during the transmit.
    tx_frame_ = tx_queue_.front();
    tx_queue_.pop_front();
    if (corrupt_next_) {
        corrupt_next_ = false;
        // Any nonzero mask changes the byte, so a check that was right becomes wrong.
        tx_frame_[kCheckOffset] ^= 0x5A;
    }
    // Counts frames that reach the line, corrupted ones included and lost ones not. The index is
    // the raw channel byte, hence 256 entries.
    ++sent_count_[tx_frame_[0]];
    tx_busy_ = true;
    port_.transmit(tx_frame_.data(), tx_frame_.size(), [this] {
        tx_busy_ = false;
        start_next_transmit();
    });
}

// ---- Channels ------------------------------------------------------------------------------------

void Coprocessor::add_channel(std::unique_ptr<CoprocessorChannel> channel) {
    Guard guard(uart_lock());
    // The owner is null until here, so a channel must not send or ask device_ready() in its
    // constructor.
    channel->owner_ = this;
    const uint8_t id = channel->id();
    auto existing = channels_.begin();
    while (existing != channels_.end() && (*existing)->id() != id) ++existing;
    // A replacement takes the old service's place and so keeps the order of announcements. It
    // destroys the old one, so pointers from channel() to it end here.
    if (existing != channels_.end()) {
        *existing = std::move(channel);
    } else {
        channels_.push_back(std::move(channel));
    }
    if (state_ == CoprocessorState::Running) announce(id);
}

CoprocessorChannel* Coprocessor::channel(uint8_t id) {
    Guard guard(uart_lock());
    for (auto& channel : channels_) {
        if (channel->id() == id) return channel.get();
    }
    return nullptr;
}

bool Coprocessor::device_ready(uint8_t channel) const {
    Guard guard(uart_lock());
    return channel < kCoprocessorChannelCount && device_ready_[channel];
}

// ---- Keys ----------------------------------------------------------------------------------------

void Coprocessor::send_input_message(const std::vector<uint8_t>& message) {
    Guard guard(uart_lock());
    if (auto* relay = dynamic_cast<InputRelayChannel*>(channel(InputRelayChannel::kId))) relay->relay(message);
}

// The third byte is the button, the fourth 0 for a press and 1 for a release: pressing Back sends
// {0, 0, 1, 0}.
void Coprocessor::press_button(CoprocessorButton button) {
    send_input_message({0, 0, static_cast<uint8_t>(button), 0});
}

void Coprocessor::release_button(CoprocessorButton button) {
    send_input_message({0, 0, static_cast<uint8_t>(button), 1});
}

void Coprocessor::set_switch_position(uint8_t position) {
    Guard guard(uart_lock());
    if (auto* relay = dynamic_cast<InputRelayChannel*>(channel(InputRelayChannel::kId))) relay->move_switch(position);
}

// Looks for the relay by type, not by id.
std::optional<uint8_t> Coprocessor::switch_position() const {
    Guard guard(uart_lock());
    for (const auto& channel : channels_) {
        if (const auto* relay = dynamic_cast<const InputRelayChannel*>(channel.get())) return relay->switch_position();
    }
    return std::nullopt;
}

// The wheel's encoder reports each detent on its own: a turn of N steps is N messages of step +1
// or -1, in order; no turn sends nothing.
void Coprocessor::turn_wheel(int16_t steps) {
    const auto bits = static_cast<uint16_t>(steps > 0 ? 1 : -1);
    // The step goes low byte first: -3 steps send {2, 0, 0xFF, 0xFF} three times.
    const std::vector<uint8_t> step{2, 0, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)};
    // Widened to int first, since the magnitude of -32768 does not fit in 16 bits. The lock is
    // taken per message, so another thread's input may fall between two steps.
    for (int remaining = std::abs(static_cast<int>(steps)); remaining > 0; --remaining) send_input_message(step);
}

// ---- Faults --------------------------------------------------------------------------------------

void Coprocessor::set_silent(bool silent) {
    Guard guard(uart_lock());
    silent_ = silent;
}

void Coprocessor::set_sync_noise(bool noise) {
    Guard guard(uart_lock());
    sync_noise_ = noise;
}

void Coprocessor::corrupt_next_frame() {
    Guard guard(uart_lock());
    corrupt_next_ = true;
}

// If a corruption is pending too, the first frame is lost and the next one sent is corrupted. Sync
// answers use up neither.
void Coprocessor::drop_next_frame() {
    Guard guard(uart_lock());
    drop_next_ = true;
}

void Coprocessor::set_hold_flow_control(bool hold) {
    Guard guard(uart_lock());
    hold_flow_control_ = hold;
    if (hold) {
        port_.abort_receive();
    } else {
        arm_frame();
    }
}

// ---- Record --------------------------------------------------------------------------------------

std::vector<CoprocessorReceivedFrame> Coprocessor::received_frames() const {
    Guard guard(uart_lock());
    return {received_.begin(), received_.end()};
}

std::vector<std::vector<uint8_t>> Coprocessor::received_on(uint8_t channel) const {
    Guard guard(uart_lock());
    std::vector<std::vector<uint8_t>> payloads;
    for (const auto& frame : received_) {
        if (frame.valid && frame.channel == channel) payloads.push_back(frame.payload);
    }
    return payloads;
}

size_t Coprocessor::sent_count(uint8_t channel) const {
    Guard guard(uart_lock());
    return sent_count_[channel];
}

size_t Coprocessor::sync_bytes_seen() const {
    Guard guard(uart_lock());
    return sync_bytes_seen_;
}

// ---- The board's co-processor -------------------------------------------------------------------

namespace {

std::shared_ptr<Coprocessor>& attached() {
    static auto* instance = new std::shared_ptr<Coprocessor>;  // used until the process ends
    return *instance;
}

}  // namespace

UartPort& board_intercom_uart() {
    static auto* port = new UartPort("USART1");
    return *port;
}

// The old co-processor is detached before the new one is wired to the same port. Channels are
// plugged in before power-up, so the first link announces them in this order. The reference holds
// until the next attach or detach.
Coprocessor& coprocessor_attach(const CoprocessorConfig& config) {
    Guard guard(uart_lock());
    coprocessor_detach();
    auto created = std::make_shared<Coprocessor>(config);
    created->add_channel(std::make_unique<InputRelayChannel>(config.switch_position));
    created->add_channel(std::make_unique<StatusLightsChannel>());
    created->add_channel(std::make_unique<ShellChannel>());
    created->add_channel(std::make_unique<InfoChannel>());
    created->add_channel(std::make_unique<BackupChannel>());
    created->add_channel(std::make_unique<MatterChannel>());
    created->add_channel(std::make_unique<KeyStoreChannel>());
    wifi_radio_add_channels(*created);
    created->add_channel(std::make_unique<BleChannel>(coprocessor_ble_bond_file()));
    board_intercom_uart().reset();
    UartPort::connect(board_intercom_uart(), created->port());
    attached() = created;
    created->power_up();
    return *created;
}

Coprocessor* coprocessor() {
    Guard guard(uart_lock());
    return attached().get();
}

// Dropping the last owner runs the destructor here, which takes the same lock again; the mutex is
// recursive.
void coprocessor_detach() {
    Guard guard(uart_lock());
    attached().reset();
}

void coprocessor_drive_reset_line(LineLevel level) {
    Guard guard(uart_lock());
    if (attached()) attached()->set_reset_line(level);
}

void coprocessor_drive_boot_select_line(LineLevel level) {
    Guard guard(uart_lock());
    if (attached()) attached()->set_boot_select_line(level);
}
