// The co-processor's Wi-Fi radio and its channels 1 and 2. Runs with the serial lock held.
#include "models/coprocessor/wifi_radio.h"

#include <cstdio>
#include <cstring>

#include "models/coprocessor/timed_script.h"

namespace {

// Plays the radio side of channels 1 and 2 on one WifiRadio, which both channels keep alive
// through a shared_ptr. A request goes from WifiControlChannel to on_request, which answers at
// once or through later(); Ethernet frames cross WifiDataChannel while link_ is Connected. Delayed
// work remembers the generation_ it was prepared under and drops itself when a reset, disconnect
// or join has moved that on. wifi_radio_configure has to come before wifi_radio_add_channels,
// which copies the settings into the new radio and makes it the one wifi_radio() returns.
constexpr size_t kRequestSize = 100;
constexpr size_t kAnswerSize = 1016;
constexpr size_t kBodyOffset = 4;
constexpr size_t kScanEntrySize = 36;
constexpr size_t kScanEntriesMax = 28;
// Counted from the start of the message: 4 header bytes + 28 entries * 36 bytes = 1012. Body
// indexes subtract kBodyOffset.
constexpr size_t kScanCountOffset = 1012;
constexpr size_t kSsidSize = 34;
constexpr size_t kPassphraseSize = 64;
constexpr uint8_t kTypeInit = 0, kTypeScan = 1, kTypeConnect = 2, kTypeDisconnect = 3, kTypeLinkReport = 4;
constexpr uint8_t kStatusOk = 0, kStatusNotFound = 6, kStatusAuthenticationFailed = 7;

// Allocated once and not freed, so the list stays usable while other static objects are destroyed.
std::vector<WifiAccessPoint>& configured_access_points() {
    static auto* access_points = new std::vector<WifiAccessPoint>;
    return *access_points;
}

std::array<uint8_t, 6>& configured_mac() {
    static std::array<uint8_t, 6> mac{0x02, 0x4f, 0x52, 0x56, 0x58, 0x01};
    return mac;
}

// Does not own the radio: the channels do, and the control channel's destructor clears this
// pointer.
WifiRadio*& attached_radio() {
    static WifiRadio* radio = nullptr;
    return radio;
}

// Passing an earlier result as `hash` gives a second, different hash of the same bytes.
uint32_t fnv1a(const uint8_t* data, size_t size, uint32_t hash = 2166136261u) {
    for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// A field filled to its last byte has no terminator; the text is then all `size` bytes.
std::string text_field(const uint8_t* data, size_t size) {
    const void* end = std::memchr(data, 0, size);
    return std::string(reinterpret_cast<const char*>(data), end ? static_cast<const uint8_t*>(end) - data : size);
}

}  // namespace

class WifiControlChannel : public CoprocessorChannel {
public:
    explicit WifiControlChannel(std::shared_ptr<WifiRadio> radio) : CoprocessorChannel(1), radio_(std::move(radio)) {}
    ~WifiControlChannel() override {
        // Compared first, so that destroying an old co-processor after a new one is attached
        // leaves the new radio in place.
        if (attached_radio() == radio_.get()) attached_radio() = nullptr;
    }
    void on_reset() override {
        // Scans, joins and give-up timers still pending see another generation and do nothing. The
        // access points keep their current state.
        radio_->generation_++;
        radio_->joined_.reset();
        radio_->link_ = WifiLinkState::Disconnected;
    }
    void on_frame(const uint8_t* data, size_t size) override { radio_->on_request(data, size); }
    void transmit(const void* data, size_t size) { send(data, size); }
    void later(MachineTime delay_us, std::function<void()> work) { coprocessor().schedule_in(delay_us, std::move(work)); }

private:
    std::shared_ptr<WifiRadio> radio_;
};

class WifiDataChannel : public CoprocessorChannel {
public:
    explicit WifiDataChannel(std::shared_ptr<WifiRadio> radio) : CoprocessorChannel(2), radio_(std::move(radio)) {}
    void on_frame(const uint8_t* data, size_t size) override { radio_->frame_from_device(data, size); }
    void transmit(const void* data, size_t size) {
        // Frames for a device that is not ready vanish here without counting in frames_dropped_.
        if (device_ready()) send(data, size);
    }

private:
    std::shared_ptr<WifiRadio> radio_;
};

// ---- Radio ---------------------------------------------------------------------------------------

const WifiAccessPoint* WifiRadio::joined() const { return joined_ ? &access_points[*joined_] : nullptr; }

// Exact, case-sensitive match; the first of several equal SSIDs wins. The pointer is into
// access_points and lasts only until that vector changes size.
WifiAccessPoint* WifiRadio::find(const std::string& ssid) {
    for (WifiAccessPoint& access_point : access_points) {
        if (access_point.ssid == ssid) return &access_point;
    }
    return nullptr;
}

// Derived from the SSID alone, so a network keeps its BSSID from run to run. The leading 0x0a
// marks a locally administered unicast address.
std::array<uint8_t, 6> WifiRadio::bssid_of(const WifiAccessPoint& access_point) const {
    const uint32_t hash = fnv1a(reinterpret_cast<const uint8_t*>(access_point.ssid.data()), access_point.ssid.size());
    return {0x0a, 0x57, uint8_t(hash >> 24), uint8_t(hash >> 16), uint8_t(hash >> 8), uint8_t(hash)};
}

// The remainder is 0 to 10, which gives channels 1 to 11.
uint16_t WifiRadio::channel_of(const WifiAccessPoint& access_point) const {
    const uint32_t hash = fnv1a(reinterpret_cast<const uint8_t*>(access_point.ssid.data()), access_point.ssid.size());
    return static_cast<uint16_t>(1 + hash % 11);
}

// Pads each message to the full 1016 bytes and cuts a body beyond 1012. Without a delay it is sent
// before this returns, so callers can rely on the order of consecutive answers.
void WifiRadio::answer(uint8_t type, uint8_t status, const std::vector<uint8_t>& body, MachineTime delay_us) {
    std::vector<uint8_t> message(kAnswerSize, 0);
    message[0] = type;
    message[1] = status;
    if (!body.empty()) std::memcpy(message.data() + kBodyOffset, body.data(), std::min(body.size(), kAnswerSize - kBodyOffset));
    const uint64_t generation = generation_;
    WifiControlChannel* control = control_;
    if (delay_us == 0) return control->transmit(message.data(), message.size());
    control->later(delay_us, [this, control, generation, message] {
        if (generation == generation_) control->transmit(message.data(), message.size());
    });
}

void WifiRadio::on_request(const uint8_t* data, size_t size) {
    // A request of another length is neither recorded nor answered; an unknown type of the right
    // length is recorded only.
    if (size != kRequestSize) return;
    const uint8_t type = data[0];
    requests_seen.push_back(type);
    if (type == kTypeInit) {
        answer(kTypeInit, kStatusOk, std::vector<uint8_t>(mac.begin(), mac.end()), 0);
    } else if (type == kTypeScan) {
        // 1012 - 4 + 1 = 1009 bytes: the body ends with the count.
        std::vector<uint8_t> body(kScanCountOffset - kBodyOffset + 1, 0);
        uint8_t count = 0;
        for (const WifiAccessPoint& access_point : access_points) {
            if (!access_point.on_air || count == kScanEntriesMax) continue;
            uint8_t* entry = body.data() + count * kScanEntrySize;
            // At most 33 bytes are copied, so the field keeps a terminating zero.
            std::memcpy(entry, access_point.ssid.data(), std::min(access_point.ssid.size(), kSsidSize - 1));
            entry[kSsidSize] = access_point.security;
            // The sign is dropped on the wire: -50 dBm is sent as 50.
            entry[kSsidSize + 1] = static_cast<uint8_t>(-access_point.rssi);
            count++;
        }
        body[kScanCountOffset - kBodyOffset] = count;
        // The list is gathered when the request arrives and only its delivery waits for
        // scan_time_us.
        answer(kTypeScan, kStatusOk, body, scan_time_us);
    } else if (type == kTypeConnect) {
        join(data + 1);
    } else if (type == kTypeDisconnect) {
        // Drops the answer of a scan or join still in preparation, so nothing of it follows the
        // disconnect's answer.
        generation_++;
        joined_.reset();
        set_link(WifiLinkState::Disconnected);
        answer(kTypeDisconnect, kStatusOk, {}, 0);
    }
}

// Reads 34 + 64 + 1 = 99 bytes, which on_request's length check guarantees after the type byte.
// The status is settled from the access points as they are now and delivered after join_time_us.
// An open network ignores the passphrase.
void WifiRadio::join(const uint8_t* credentials) {
    const std::string ssid = text_field(credentials, kSsidSize);
    const std::string passphrase = text_field(credentials + kSsidSize, kPassphraseSize);
    const uint8_t security = credentials[kSsidSize + kPassphraseSize];
    WifiAccessPoint* access_point = find(ssid);
    uint8_t status = kStatusOk;
    if (access_point == nullptr || !access_point->on_air) {
        status = kStatusNotFound;
    } else if (security != access_point->security ||
               (security != kWifiSecurityOpen && passphrase != access_point->passphrase)) {
        status = kStatusAuthenticationFailed;
    }
    // The new number also discards an earlier join or scan that has not answered yet.
    const uint64_t generation = ++generation_;
    // An index, unlike a pointer, survives a reallocation of access_points. The 0 for an unknown
    // SSID is not used, because its status is not Ok.
    const size_t index = access_point != nullptr ? static_cast<size_t>(access_point - access_points.data()) : 0;
    control_->later(join_time_us, [this, generation, status, index] {
        if (generation != generation_) return;
        if (status == kStatusOk) {
            // Has to be set before the link report, which takes its BSSID, signal and channel from
            // joined().
            joined_ = index;
            set_link(WifiLinkState::Connected);
        }
        answer(kTypeConnect, status, {}, 0);
        // The joined access point's signal, channel and BSSID follow the answer.
        if (status == kStatusOk) send_link_report(static_cast<uint8_t>(WifiLinkState::Connected));
    });
}

void WifiRadio::set_link(WifiLinkState state) { link_ = state; }

// Body bytes: 0 state, 1-6 BSSID, 8-11 RSSI, 12-13 channel, both numbers little-endian. An RSSI of
// -50 becomes ce ff ff ff. Without a joined access point all but the state stay zero.
void WifiRadio::send_link_report(uint8_t state) {
    std::vector<uint8_t> body(16, 0);
    body[0] = state;
    if (const WifiAccessPoint* access_point = joined()) {
        const auto bssid = bssid_of(*access_point);
        std::memcpy(body.data() + 1, bssid.data(), 6);
        const uint32_t rssi = static_cast<uint32_t>(access_point->rssi);
        for (int i = 0; i < 4; i++) body[8 + i] = static_cast<uint8_t>(rssi >> (8 * i));
        const uint16_t channel = channel_of(*access_point);
        body[12] = static_cast<uint8_t>(channel);
        body[13] = static_cast<uint8_t>(channel >> 8);
    }
    answer(kTypeLinkReport, kStatusOk, body, 0);
}

void WifiRadio::send_control(const std::vector<uint8_t>& message) {
    control_->transmit(message.data(), message.size());
}

// Other access points just disappear from scans and joins; only losing the joined one touches the
// link and starts the give-up timer.
void WifiRadio::take_off_air(const std::string& ssid) {
    WifiAccessPoint* access_point = find(ssid);
    if (access_point == nullptr || !access_point->on_air) return;
    access_point->on_air = false;
    if (joined() != access_point || link_ != WifiLinkState::Connected) return;
    set_link(WifiLinkState::Reconnecting);
    send_link_report(static_cast<uint8_t>(WifiLinkState::Reconnecting));
    const uint64_t generation = generation_;
    control_->later(give_up_us, [this, generation] {
        // A reset, disconnect or join request in the meantime has changed generation_, and the
        // link is no longer this timer's to end.
        if (generation != generation_ || link_ != WifiLinkState::Reconnecting) return;
        set_link(WifiLinkState::Disconnected);
        send_link_report(static_cast<uint8_t>(WifiLinkState::Disconnected));
        // Cleared after the report, so that the last report still names the access point that was
        // lost.
        joined_.reset();
    });
}

// The link resumes without a new request only while it is Reconnecting. Once the radio has given
// up, joined_ is empty and the device has to connect again.
void WifiRadio::put_on_air(const std::string& ssid) {
    WifiAccessPoint* access_point = find(ssid);
    if (access_point == nullptr || access_point->on_air) return;
    access_point->on_air = true;
    if (joined() != access_point || link_ != WifiLinkState::Reconnecting) return;
    set_link(WifiLinkState::Connected);
    send_link_report(static_cast<uint8_t>(WifiLinkState::Connected));
}

void WifiRadio::set_rssi(const std::string& ssid, int rssi) {
    WifiAccessPoint* access_point = find(ssid);
    if (access_point == nullptr) return;
    access_point->rssi = rssi;
    if (joined() == access_point && link_ == WifiLinkState::Connected) {
        send_link_report(static_cast<uint8_t>(WifiLinkState::Connected));
    }
}

// Only the joined network's frames pass; without one they are lost in the air.
void WifiRadio::frame_from_device(const uint8_t* frame, size_t size) {
    // A connected link without a network_ behind it loses frames too, and they count the same.
    if (link_ != WifiLinkState::Connected || network_ == nullptr) {
        frames_dropped_++;
        return;
    }
    network_->from_device(frame, size);
}

void WifiRadio::frame_to_device(const uint8_t* frame, size_t size) {
    // Network code calls this from its own host threads, so it takes the serial lock itself; the
    // mutex is recursive, so a thread already holding it may call too.
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    if (link_ != WifiLinkState::Connected || data_ == nullptr) return;
    data_->transmit(frame, size);
}

// ---- The board's radio -----------------------------------------------------------------------------

WifiRadio* wifi_radio() { return attached_radio(); }

// Only stores the settings; a radio already attached keeps its own copies.
void wifi_radio_configure(const std::vector<WifiAccessPoint>& access_points, const std::array<uint8_t, 6>& mac) {
    configured_access_points() = access_points;
    configured_mac() = mac;
}

// The second hash starts from the first, so the address carries 32 bits of `low` and 8 more from
// `high`.
std::array<uint8_t, 6> wifi_radio_mac_from_board_id(const uint8_t* unique_id, size_t size) {
    const uint32_t low = fnv1a(unique_id, size);
    const uint32_t high = fnv1a(unique_id, size, low);
    return {0x02, uint8_t(high >> 8), uint8_t(low >> 24), uint8_t(low >> 16), uint8_t(low >> 8), uint8_t(low)};
}

std::string wifi_radio_mac_text(const std::array<uint8_t, 6>& mac) {
    // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

void wifi_radio_add_channels(Coprocessor& coprocessor) {
    auto radio = std::make_shared<WifiRadio>();
    radio->access_points = configured_access_points();
    radio->mac = configured_mac();
    auto control = std::make_unique<WifiControlChannel>(radio);
    auto data = std::make_unique<WifiDataChannel>(radio);
    // Taken before the moves below empty the unique_ptrs. They are plain pointers because the
    // channels already own the radio, and owning them back would form a cycle.
    radio->control_ = control.get();
    radio->data_ = data.get();
    coprocessor.add_channel(std::move(control));
    coprocessor.add_channel(std::move(data));
    attached_radio() = radio.get();
}

// ---- Scripted actions ------------------------------------------------------------------------------

std::string wifi_radio_schedule(const std::string& script, std::function<void(bool on)> set_dhcp) {
    std::vector<WifiScriptStep> steps;
    const std::string problem = wifi_script_parse(script, &steps);
    if (!problem.empty()) return problem;
    for (const WifiScriptStep& step : steps) {
        // The step is captured by value, since `steps` is gone when the action runs.
        machine_schedule_at(step.when_us, [step, set_dhcp] {
            // Handled before the lock is taken, so set_dhcp is called without this function
            // holding the serial lock.
            if (step.action == "dhcp") {
                if (set_dhcp) set_dhcp(step.value != 0);
                return;
            }
            std::lock_guard<std::recursive_mutex> guard(uart_lock());
            // Looked up when the action runs, as the co-processor may have been replaced or
            // removed since scheduling.
            WifiRadio* radio = wifi_radio();
            if (radio == nullptr) return;
            if (step.action == "ap-down") radio->take_off_air(step.ssid);
            if (step.action == "ap-up") radio->put_on_air(step.ssid);
            if (step.action == "rssi") radio->set_rssi(step.ssid, step.value);
        });
    }
    return "";
}
