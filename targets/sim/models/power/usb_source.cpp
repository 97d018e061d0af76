// The USB-C source's policy engine, with the protocol layer's message ids, GoodCRC and retries.
// Times are the protocol's nominal ones; every action is a model event on the
// device clock, so a run in virtual time is reproducible.
#include "models/power/usb_source.h"

#include <cstdio>

#include "models/power/pd_wire.h"

namespace {

// Delay from 5 V appearing on the port to the first Source_Capabilities, used after a plug and
// again after Hard Reset recovery.
constexpr MachineTime kFirstSourceCapUs = 250'000;
constexpr MachineTime kSendSourceCapUs = 150'000;
// With the first offer at 250 ms and the others 150 ms apart, the fiftieth and last goes out 7.6 s
// after the plug if no sink acknowledges.
constexpr unsigned kCapsCount = 50;
constexpr MachineTime kReceiveUs = 1'000;          // waiting for GoodCRC
// Retries come on top of the first transmission, so a message goes out at most three times.
constexpr unsigned kRetryCount = 2;
constexpr MachineTime kTurnaroundUs = 50;          // GoodCRC after the end of a message
constexpr MachineTime kSenderResponseUs = 30'000;  // a Request after Source_Capabilities
constexpr MachineTime kSrcTransitionUs = 30'000;   // Accept to the new voltage
constexpr MachineTime kSupplySettleUs = 20'000;    // the new voltage to PS_RDY
constexpr MachineTime kPsHardResetUs = 30'000;
// Counted from the moment VBUS drops, not from the Hard Reset: 5 V returns at 30 + 700 = 730 ms
// and the first offer follows at 980 ms.
constexpr MachineTime kSrcRecoverUs = 700'000;
constexpr MachineTime kPpsTimeoutUs = 15'000'000;
constexpr MachineTime kSoftResetCapsUs = 20'000;
constexpr uint32_t kSafe5VMv = 5000;

// Only valid for messages without data objects, since control and data messages number their types
// separately. The names are indexed by type, so their order matters; a type above 16 falls back to
// "Control".
const char* control_name(uint8_t type) {
    static const char* const names[] = {
        "Control0", "GoodCRC", "GotoMin", "Accept", "Reject", "Ping", "PS_RDY", "Get_Source_Cap",
        "Get_Sink_Cap", "DR_Swap", "PR_Swap", "VCONN_Swap", "Wait", "Soft_Reset", "Data_Reset",
        "Data_Reset_Complete", "Not_Supported",
    };
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "Control";
}

const char* data_name(uint8_t type) {
    switch (type) {
    case kPdDataSourceCapabilities: return "Source_Capabilities";
    case kPdDataRequest: return "Request";
    case kPdDataSinkCapabilities: return "Sink_Capabilities";
    case kPdDataVendorDefined: return "Vendor_Defined";
    default: return "Data";
    }
}

}  // namespace

// The lock is shared with the power board and recursive, which lets a timer that already holds it
// call methods that take it again. A default UsbSourceConfig counts as plugged in, so the port has
// to be marked empty here.
UsbSource::UsbSource() : lock_(power_board_lock()) { config_.plugged = false; }

MachineTime UsbSource::wire_time_us(size_t bytes) {
    // 64 preamble bits, 20 SOP bits, 10 line bits per byte (4b5b), 40 CRC bits, 5 EOP bits.
    const uint64_t bits = 64 + 20 + bytes * 10 + 40 + 5;
    // Bits divided by 300 kbit/s, rounded up to a whole microsecond. A bare two-byte header makes
    // 149 bits, 496.67 us, and gives 497; six bytes make 189 bits and give exactly 630.
    return (bits * 1'000'000 + 299'999) / 300'000;
}

uint32_t UsbSource::current_capability_ma() const {
    if (!config_.plugged) return 0;
    // Once a contract stands, its current replaces the one advertised by Rp. Position 0 means no
    // contract, because object positions count from 1.
    if (contract_position_ != 0) return contract_ma_;
    static const uint32_t by_level[] = {0, 500, 1500, 3000};
    return by_level[config_.rp_level & 3];
}

void UsbSource::cc_levels(uint8_t* cc1, uint8_t* cc2) const {
    *cc1 = 0;
    *cc2 = 0;
    if (!config_.plugged) return;
    // The forced fault takes precedence over the cable's orientation, but an unplugged port still
    // shows 0 on both pins.
    if (both_lines_active_) {
        *cc1 = *cc2 = config_.rp_level;
    } else if (config_.flipped) {
        *cc2 = config_.rp_level;
    } else {
        *cc1 = config_.rp_level;
    }
}

void UsbSource::set_both_lines_active(bool active) {
    both_lines_active_ = active;
    if (sink_) sink_->phy_cc_changed();
}

// Old protocol state is cleared before VBUS changes, so a vbus_changed listener never sees the
// contract of the previous source. The caller must hold the board's lock, as this method does not
// take it; the same goes for unplug and flip.
void UsbSource::plug(const UsbSourceConfig& config) {
    config_ = config;
    config_.plugged = true;
    reset_protocol();
    set_vbus(kSafe5VMv);
    if (sink_) sink_->phy_cc_changed();
    // Without offers the port stays a plain 5 V Type-C source and no message is ever started from
    // here.
    if (!config_.offers.empty()) start_negotiation(kFirstSourceCapUs);
}

void UsbSource::unplug() {
    config_.plugged = false;
    reset_protocol();
    set_vbus(0);
    if (sink_) sink_->phy_cc_changed();
}

void UsbSource::flip() {
    if (!config_.plugged) return;
    // A copy is needed because unplug alters config_. The sink sees a full detach and attach, with
    // VBUS going to 0 V and back to 5 V, and any contract is lost.
    UsbSourceConfig flipped = config_;
    flipped.flipped = !flipped.flipped;
    unplug();
    plug(flipped);
}

void UsbSource::reset_protocol() {
    // Timers are not cancelled; each one captures the generation and does nothing once it differs.
    // Code that schedules work after a reset must therefore read generation_ after this call, not
    // before.
    generation_++;
    tx_message_id_ = 0;
    // -1 matches no real id (0..7), so the first message after a reset is never taken for a
    // repeat.
    rx_message_id_ = -1;
    pending_ = {};
    awaiting_caps_ack_ = false;
    caps_sent_ = 0;
    contract_position_ = 0;
    contract_ma_ = 0;
    pps_contract_ = false;
}

void UsbSource::set_vbus(uint32_t mv) {
    // Listeners hear only real changes of voltage. A change of current at the same voltage has to
    // be announced separately, as handle_request does.
    if (vbus_mv_ == mv) return;
    vbus_mv_ = mv;
    if (vbus_changed) vbus_changed();
}

void UsbSource::start_negotiation(MachineTime delay_us) {
    const uint64_t generation = generation_;
    caps_sent_ = 0;
    machine_schedule_in(delay_us, [this, generation] { caps_timer(generation); });
}

// Source_Capabilities until the sink acknowledges one, every tTypeCSendSourceCap, nCapsCount times.
void UsbSource::caps_timer(uint64_t generation) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Ends the series when the port was reset or unplugged, or when the limit is reached.
    if (generation != generation_ || !config_.plugged || caps_sent_ >= kCapsCount) return;
    caps_sent_++;
    awaiting_caps_ack_ = true;
    send_source_capabilities();
    machine_schedule_in(kSendSourceCapUs, [this, generation] {
        std::lock_guard<std::recursive_mutex> held(lock_);
        // An acknowledged offer clears the flag and stops the series. Until then every round
        // reuses the same message id, because the id advances only on a GoodCRC.
        if (generation == generation_ && awaiting_caps_ack_) caps_timer(generation);
    });
}

// One object per offer, in the same order. handle_request relies on this: position 1 in a Request
// means offers[0], so leaving out or reordering an entry here would make the sink get another
// supply than it asked for.
std::vector<uint32_t> UsbSource::source_capability_objects() const {
    std::vector<uint32_t> objects;
    for (const PdOffer& offer : config_.offers) {
        // Variable is tested first, so an offer with both flags set is announced as variable.
        if (offer.variable) {
            objects.push_back(pd_variable_object(offer.min_mv, offer.max_mv, offer.max_ma));
        } else if (offer.programmable) {
            objects.push_back(pd_pps_object(offer.min_mv, offer.max_mv, offer.max_ma));
        } else {
            // The last argument is true only when this fixed supply is the first object in the
            // list.
            objects.push_back(pd_fixed_object(offer.max_mv, offer.max_ma, objects.empty()));
        }
    }
    return objects;
}

void UsbSource::send_source_capabilities() { send_message(kPdDataSourceCapabilities, source_capability_objects()); }

uint16_t UsbSource::header(uint8_t type, size_t objects, uint8_t message_id, bool extended) const {
    return pd_header(type, objects, message_id, config_.spec_revision, /*source=*/true, extended);
}

void UsbSource::send_message(uint8_t type, const std::vector<uint32_t>& objects, bool extended) {
    // The id is read but not advanced; that happens in sink_transmitted when the matching GoodCRC
    // arrives, so retries carry the same id.
    const uint8_t id = tx_message_id_;
    std::vector<uint8_t> bytes = pd_encode(header(type, objects.size(), id, extended), objects);
    if (extended) {
        // An extended header: chunked, chunk 0, two bytes of data follow.
        bytes.insert(bytes.end(), {0x02, 0x80, 0x00, 0x00});
    }
    // There is a single slot for an unacknowledged message: sending another one replaces it and
    // ends the retries of the former.
    pending_ = {bytes, true, 0};
    // Kept apart from pending_, which is emptied by the acknowledgement, so that
    // repeat_last_message still has the bytes afterwards.
    last_sent_ = bytes;
    transmit(bytes);
    await_good_crc(generation_, id);
}

// Waits for the message's own time on the wire plus 1 ms for the answer. For a two-byte control
// message that is 497 + 1000 = 1497 us per try.
void UsbSource::await_good_crc(uint64_t generation, uint8_t message_id) {
    const MachineTime wait = wire_time_us(pending_.bytes.size()) + kReceiveUs;
    machine_schedule_in(wait, [this, generation, message_id] {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (generation != generation_ || !pending_.wants_good_crc) return;
        // The slot may by now hold a later message; its different id keeps this old timer from
        // retrying it.
        if (pd_header_id(pd_read_header(pending_.bytes.data())) != message_id) return;
        // tries is 0 and 1 on the first two time-outs, which retransmit; on the third it is 2 and
        // the source gives up. The message id then stays where it was.
        if (pending_.tries++ < kRetryCount) {
            transmit(pending_.bytes);
            await_good_crc(generation, message_id);
            return;
        }
        trace_.push_back({machine_now(), true, "no GoodCRC"});
        pending_ = {};
    });
}

// Puts a frame on the wire without expecting an acknowledgement; send_message adds that. The trace
// entry is written at the start of sending, so it appears even if the frame is later dropped by
// deliver.
void UsbSource::transmit(std::vector<uint8_t> bytes, bool crc_ok) {
    record(true, bytes, crc_ok ? "" : " (damaged)");
    const uint64_t generation = generation_;
    machine_schedule_in(wire_time_us(bytes.size()), [this, bytes = std::move(bytes), crc_ok, generation] {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        deliver(bytes, crc_ok, generation);
    });
}

void UsbSource::deliver(std::vector<uint8_t> bytes, bool crc_ok, uint64_t generation) {
    // The state is checked again on arrival: a frame still under way when the port is reset or
    // unplugged is lost, as is one with no sink connected.
    if (generation != generation_ || !config_.plugged || sink_ == nullptr) return;
    sink_->phy_receive(bytes.data(), bytes.size(), crc_ok);
}

void UsbSource::record(bool from_source, const std::vector<uint8_t>& bytes, const char* note) {
    if (bytes.size() < 2) return;
    const uint16_t h = pd_read_header(bytes.data());
    const uint8_t type = pd_header_type(h);
    const size_t objects = pd_header_objects(h);
    // Extended messages have their own type numbers, so they are shown by number. Otherwise the
    // object count decides which name table applies, giving for example "Accept #2".
    std::string text = pd_header_extended(h) ? "Extended" + std::to_string(type)
                       : objects == 0        ? std::string(control_name(type))
                                             : std::string(data_name(type));
    text += " #" + std::to_string(pd_header_id(h));
    // The header may promise more objects than the frame holds. Object i ends at byte 2 + 4 * i +
    // 4, so a frame of six bytes yields one object at most.
    for (size_t i = 0; i < objects && 2 + 4 * i + 4 <= bytes.size(); i++) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), " %08X", pd_read_object(bytes.data(), i));
        text += hex;
    }
    text += note;
    trace_.push_back({machine_now(), from_source, text});
}

void UsbSource::sink_transmitted(const uint8_t* data, size_t size) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!config_.plugged || size < 2) return;
    std::vector<uint8_t> bytes(data, data + size);
    record(false, bytes);
    const uint16_t h = pd_read_header(data);
    const uint8_t id = pd_header_id(h);
    if (pd_header_objects(h) == 0 && pd_header_type(h) == kPdControlGoodCrc) {
        // Only a GoodCRC with the id of the waiting message counts; a late or stray one is
        // recorded in the trace and otherwise ignored.
        if (pending_.wants_good_crc && pd_header_id(pd_read_header(pending_.bytes.data())) == id) {
            // The type is read before pending_ is emptied, since the bytes are gone afterwards.
            const uint8_t acked_type = pd_header_type(pd_read_header(pending_.bytes.data()));
            const bool acked_caps = pd_header_objects(pd_read_header(pending_.bytes.data())) > 0 &&
                                    acked_type == kPdDataSourceCapabilities;
            pending_ = {};
            // Ids have three bits, so 7 is followed by 0.
            tx_message_id_ = (tx_message_id_ + 1) & 7;
            if (acked_caps) {
                awaiting_caps_ack_ = false;
                const uint64_t generation = generation_;
                // Starts the wait for a Request. handle_request raises the serial too, which
                // disarms this timer; if nothing comes within 30 ms, the source sends a Hard
                // Reset.
                const uint64_t serial = ++request_serial_;
                machine_schedule_in(kSenderResponseUs, [this, generation, serial] {
                    std::lock_guard<std::recursive_mutex> held(lock_);
                    if (generation == generation_ && serial == request_serial_) {
                        trace_.push_back({machine_now(), true, "no Request in time"});
                        send_hard_reset();
                    }
                });
            }
        }
        return;
    }
    // Every other message is acknowledged, even a repeated one, as the sink may have missed the ack.
    const uint64_t generation = generation_;
    // The acknowledgement repeats the sink's id, not the source's own counter.
    const uint16_t ack = header(kPdControlGoodCrc, 0, id, false);
    machine_schedule_in(kTurnaroundUs, [this, ack, generation] {
        std::lock_guard<std::recursive_mutex> held(lock_);
        if (generation == generation_) transmit(pd_encode(ack, {}));
    });
    // A Soft_Reset restarts the sink's numbering, so it must not be dropped as a repeat when its
    // id equals the last one received.
    if (pd_header_type(h) == kPdControlSoftReset && pd_header_objects(h) == 0) {
        rx_message_id_ = -1;
    }
    // Acknowledged already but not acted on twice; otherwise a Request resent after a lost GoodCRC
    // would start a second supply transition.
    if (static_cast<int>(id) == rx_message_id_) {
        trace_.push_back({machine_now(), false, "repeated message ignored"});
        return;
    }
    rx_message_id_ = id;
    if (pd_header_objects(h) == 0) {
        handle_sink_control(pd_header_type(h));
    } else if (pd_header_type(h) == kPdDataRequest && size >= 6) {
        handle_request(pd_read_object(data, 0));
    } else if (pd_header_type(h) == kPdDataSinkCapabilities) {
        sink_capabilities_.clear();
        for (size_t i = 0; i < pd_header_objects(h) && 2 + 4 * i + 4 <= size; i++) {
            sink_capabilities_.push_back(pd_read_object(data, i));
        }
    }
}

void UsbSource::handle_sink_control(uint8_t type) {
    // An Accept means something only as the answer to a Soft_Reset sent from here; at other times
    // it is ignored.
    if (type == kPdControlAccept && soft_reset_sent_) {
        // The sink took our Soft_Reset: counters start again and the source offers anew.
        soft_reset_sent_ = false;
        const uint64_t generation = generation_;
        machine_schedule_in(kSoftResetCapsUs, [this, generation] {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            // Sent directly rather than through caps_timer, so this offer gets the usual GoodCRC
            // retries but is not repeated every 150 ms.
            if (generation == generation_) send_source_capabilities();
        });
    }
}

void UsbSource::handle_request(uint32_t object) {
    // Any Request, even one about to be rejected, ends the wait begun when the offers were
    // acknowledged.
    request_serial_++;
    const uint8_t position = static_cast<uint8_t>(object >> 28);
    // Position 0 and positions past the last offer are invalid, and this check must come before
    // the offers are indexed.
    bool valid = position >= 1 && position <= config_.offers.size();
    uint32_t mv = 0;
    uint32_t ma = 0;
    bool programmable = false;
    if (valid) {
        const PdOffer& offer = config_.offers[position - 1];
        programmable = offer.programmable;
        if (programmable) {
            // Programmable Requests carry the voltage in 20 mV steps and the current in 50 mA
            // steps: fields of 450 and 60 ask for 9000 mV and 3000 mA. Both must lie within the
            // offer.
            mv = ((object >> 9) & 0xfff) * 20;
            ma = (object & 0x7f) * 50;
            valid = mv >= offer.min_mv && mv <= offer.max_mv && ma <= offer.max_ma;
        } else {
            // Other Requests name no voltage, so the offer's maximum is used. The current is in 10
            // mA steps: a field of 300 means 3000 mA.
            mv = offer.max_mv;
            ma = ((object >> 10) & 0x3ff) * 10;
            valid = ma <= offer.max_ma;
        }
    }
    PdRequestAnswer answer = valid ? PdRequestAnswer::Accept : PdRequestAnswer::Reject;
    // Injected answers are used up only by Requests that could be served, so a queued Accept can
    // never force through an invalid one. With the queue empty, a valid Request is accepted.
    if (valid && !answers_.empty()) {
        answer = answers_.front();
        answers_.erase(answers_.begin());
    }
    if (answer == PdRequestAnswer::Reject) {
        send_message(kPdControlReject, {});
        return;
    }
    if (answer == PdRequestAnswer::Wait) {
        send_message(kPdControlWait, {});
        return;
    }
    send_message(kPdControlAccept, {});
    const uint64_t generation = generation_;
    // Two steps after the Accept: the voltage changes at 30 ms, and at 50 ms the contract takes
    // effect and PS_RDY goes out. A reset or unplug in between cancels both.
    machine_schedule_in(kSrcTransitionUs, [this, generation, mv] {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (generation == generation_) set_vbus(mv);
    });
    machine_schedule_in(kSrcTransitionUs + kSupplySettleUs, [this, generation, position, ma, programmable] {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (generation != generation_) return;
        contract_position_ = position;
        contract_ma_ = ma;
        pps_contract_ = programmable;
        send_message(kPdControlPsRdy, {});
        // Called even though the voltage was set earlier, because the available current changes
        // only now, and a contract at the present voltage would otherwise go unnoticed.
        if (vbus_changed) vbus_changed();
        if (programmable) {
            const uint64_t serial = request_serial_;
            machine_schedule_in(kPpsTimeoutUs, [this, generation, serial] { pps_timer(generation, serial); });
        }
    });
}

// A programmable supply that hears no new Request within tPPSTimeout falls back by a Hard Reset.
void UsbSource::pps_timer(uint64_t generation, uint64_t request_serial) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A newer Request changes the serial and makes this timer void, so the sink has to keep
    // sending Requests to hold a programmable contract.
    if (generation != generation_ || request_serial != request_serial_ || !pps_contract_) return;
    trace_.push_back({machine_now(), true, "PPS time-out"});
    send_hard_reset();
}

void UsbSource::sink_hard_reset() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A plain Type-C port has no Power Delivery: the signal goes unheard.
    if (!config_.plugged || config_.offers.empty()) return;
    hard_resets_received_++;
    trace_.push_back({machine_now(), false, "Hard_Reset"});
    recover_from_hard_reset();
}

void UsbSource::send_hard_reset() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!config_.plugged) return;
    trace_.push_back({machine_now(), true, "Hard_Reset"});
    // The sink is told before the source clears its own state; from then on frames and timers of
    // the old generation are void.
    if (sink_) sink_->phy_hard_reset();
    recover_from_hard_reset();
}

// Both sides reset; the source takes VBUS to 0 V and back to 5 V, then offers again.
void UsbSource::recover_from_hard_reset() {
    // Must come before the generation is read below, or both recovery steps would find themselves
    // outdated and VBUS would never cycle.
    reset_protocol();
    const uint64_t generation = generation_;
    machine_schedule_in(kPsHardResetUs, [this, generation] {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (generation == generation_) set_vbus(0);
    });
    machine_schedule_in(kPsHardResetUs + kSrcRecoverUs, [this, generation] {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (generation != generation_) return;
        set_vbus(kSafe5VMv);
        if (!config_.offers.empty()) start_negotiation(kFirstSourceCapUs);
    });
}

void UsbSource::answer_requests(PdRequestAnswer answer, unsigned count) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Appends to the queue, so answers from several calls are used in the order they were given.
    answers_.insert(answers_.end(), count, answer);
}

void UsbSource::send_get_sink_cap() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    send_message(kPdControlGetSinkCap, {});
}

void UsbSource::send_soft_reset() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Both counters restart before sending, so the Soft_Reset itself carries id 0. The flag lets
    // handle_sink_control recognise the Accept that follows.
    tx_message_id_ = 0;
    rx_message_id_ = -1;
    soft_reset_sent_ = true;
    send_message(kPdControlSoftReset, {});
}

void UsbSource::send_control(uint8_t type) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    send_message(type, {});
}

void UsbSource::send_data(uint8_t type, uint32_t object) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    send_message(type, {object});
}

void UsbSource::send_extended(uint8_t type) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    send_message(type, {}, /*extended=*/true);
}

void UsbSource::send_damaged_frame() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Goes through transmit alone: no retry is armed and the current id is not used up, so the
    // next proper message carries the same id.
    transmit(pd_encode(header(kPdControlPing, 0, tx_message_id_, false), {}), /*crc_ok=*/false);
}

void UsbSource::repeat_last_message() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Bypasses send_message, so neither the id counter nor the retry state changes. Does nothing
    // if no message has been sent yet.
    if (!last_sent_.empty()) transmit(last_sent_);
}
