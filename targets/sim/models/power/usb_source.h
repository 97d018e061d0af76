// What is plugged into the device's USB-C port: nothing, a plain Type-C port advertising a current
// with its Rp pull-up, or a USB Power Delivery source (revision 3.0, or 2.0) offering fixed and
// programmable supplies. The source speaks to the sink's port controller (the HAL's bottom half)
// through UsbPdSinkPhy, with message ids, GoodCRC and retries both ways, as on the cable.
//
// Every call runs under the power board's lock (models/power/power_board.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/machine.h"
#include "models/power/power_lock.h"

struct PdOffer {
    bool programmable = false;  // a PPS supply (min..max), else fixed (min == max)
    bool variable = false;      // a variable (unregulated) supply min..max
    uint32_t min_mv = 5000;
    uint32_t max_mv = 5000;
    uint32_t max_ma = 3000;
};

// How the source answers a Request it can serve.
enum class PdRequestAnswer : uint8_t { Accept, Reject, Wait };

struct UsbSourceConfig {
    bool plugged = true;
    uint8_t rp_level = 1;          // 1 default USB (500 mA), 2 1.5 A, 3 3.0 A
    std::vector<PdOffer> offers;   // none: a plain Type-C port without Power Delivery
    bool flipped = false;          // the cable's CC wire reaches the sink's CC2
    uint8_t spec_revision = 2;     // header revision field: 2 = PD 3.0, 1 = PD 2.0
};

// The sink's port controller as the cable reaches it.
class UsbPdSinkPhy {
public:
    virtual ~UsbPdSinkPhy() = default;
    virtual void phy_cc_changed() = 0;
    // A SOP message (header and data objects); `crc_ok` false models a damaged frame.
    virtual void phy_receive(const uint8_t* data, size_t size, bool crc_ok) = 0;
    virtual void phy_hard_reset() = 0;
};

// One line of what went over the cable, for tests and the log: "src Source_Capabilities #0".
struct PdTraceEntry {
    MachineTime at_us;
    bool from_source;
    std::string text;
};

class UsbSource {
public:
    UsbSource();

    // The scene.
    void plug(const UsbSourceConfig& config);
    void unplug();
    void flip();
    bool plugged() const { return config_.plugged; }
    const UsbSourceConfig& config() const { return config_; }

    // What the charger's input and the CC pins see.
    uint32_t vbus_mv() const { return vbus_mv_; }
    uint32_t current_capability_ma() const;
    void cc_levels(uint8_t* cc1, uint8_t* cc2) const;
    // Forces both CC pins to show a level (a faulty cable): the sink must take it as detached.
    void set_both_lines_active(bool active);

    void connect_sink(UsbPdSinkPhy* sink) { sink_ = sink; }
    // The sink's port controller finished sending a message, or signalled a Hard Reset.
    void sink_transmitted(const uint8_t* data, size_t size);
    void sink_hard_reset();

    // Faults and messages a test or script injects.
    void answer_requests(PdRequestAnswer answer, unsigned count = 1);
    void send_get_sink_cap();
    void send_soft_reset();
    void send_control(uint8_t type);
    void send_data(uint8_t type, uint32_t object);
    void send_extended(uint8_t type);
    void send_damaged_frame();
    void send_hard_reset();
    // Sends the previous message again with its old id, as after a lost GoodCRC.
    void repeat_last_message();

    // Observation.
    uint8_t contract_position() const { return contract_position_; }
    uint32_t contract_mv() const { return vbus_mv_; }
    uint32_t contract_ma() const { return contract_ma_; }
    const std::vector<PdTraceEntry>& trace() const { return trace_; }
    std::vector<uint32_t> sink_capabilities() const { return sink_capabilities_; }
    unsigned hard_resets_received() const { return hard_resets_received_; }

    // Size of a message's time on the wire at 300 kbit/s (preamble, SOP, 4b5b coding, CRC, EOP).
    static MachineTime wire_time_us(size_t bytes);

    // Called whenever VBUS or the current on offer changes (the charger's input follows).
    std::function<void()> vbus_changed;

private:
    struct Pending {
        std::vector<uint8_t> bytes;
        bool wants_good_crc = false;
        unsigned tries = 0;
    };

    void reset_protocol();
    void start_negotiation(MachineTime delay_us);
    void set_vbus(uint32_t mv);
    void send_message(uint8_t type, const std::vector<uint32_t>& objects, bool extended = false);
    void transmit(std::vector<uint8_t> bytes, bool crc_ok = true);
    void deliver(std::vector<uint8_t> bytes, bool crc_ok, uint64_t generation);
    void await_good_crc(uint64_t generation, uint8_t message_id);
    void handle_from_sink(const std::vector<uint8_t>& bytes);
    void handle_request(uint32_t object);
    void handle_sink_control(uint8_t type);
    void send_source_capabilities();
    void caps_timer(uint64_t generation);
    void recover_from_hard_reset();
    void pps_timer(uint64_t generation, uint64_t request_serial);
    void record(bool from_source, const std::vector<uint8_t>& bytes, const char* note = "");
    uint16_t header(uint8_t type, size_t objects, uint8_t message_id, bool extended) const;
    std::vector<uint32_t> source_capability_objects() const;

    std::recursive_mutex& lock_;
    UsbSourceConfig config_;
    UsbPdSinkPhy* sink_ = nullptr;
    uint32_t vbus_mv_ = 0;
    uint32_t contract_ma_ = 0;
    uint8_t contract_position_ = 0;
    bool both_lines_active_ = false;
    // Bumped by every reset, unplug and flip: callbacks of an earlier state do nothing.
    uint64_t generation_ = 0;
    uint8_t tx_message_id_ = 0;
    int rx_message_id_ = -1;
    Pending pending_;
    std::vector<uint8_t> last_sent_;
    bool awaiting_caps_ack_ = false;
    bool soft_reset_sent_ = false;
    unsigned caps_sent_ = 0;
    std::vector<PdRequestAnswer> answers_;
    uint64_t request_serial_ = 0;
    bool pps_contract_ = false;
    std::vector<uint32_t> sink_capabilities_;
    unsigned hard_resets_received_ = 0;
    std::vector<PdTraceEntry> trace_;
};
