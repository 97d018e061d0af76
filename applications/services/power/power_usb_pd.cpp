// The sink's events: CC line changes, received messages, hard resets, the CC poll, start, power
// requests and the PPS keep-alive. Handlers run in the power thread; the port controller's
// interrupt (pd_isr) and the timers only post to the queue, the interrupt without waiting, and the
// interrupt answers GoodCRC itself to meet the protocol's response time.
//
// `cap_mutex` guards the capability table; `tx_idle_sem` lets one message be on the wire.
#include "power/power_usb_pd.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/mutex.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/timer.h"
#include "dexi_hal/ucpd.h"
#include "power/power_usb_pd_message.h"

namespace {

// Negotiates the supply voltage with a USB PD source, as a sink. Interrupts and timers turn line
// changes, received messages and timeouts into queued events, and the handler in the power thread
// works through them one by one. An offer from the source fills the capability table and queues a
// 5 V request; Accept marks the chosen entry as current, and PS_RDY reports the new supply to the
// power service. That service may then ask for more through the same queue. Without negotiation,
// or after repeated hard resets, the current advertised on the CC line is reported instead.
constexpr const char* kTag = "UsbPD";
constexpr uint32_t kQueueDepth = 16;
// Detection is switched off after each line event, so this period sets how soon the next change
// can be noticed.
constexpr uint32_t kCcPollMs = 500;
// Time from one PPS request to its repetition. It has to stay below the time after which a source
// gives up a PPS contract that is not renewed.
constexpr uint32_t kPpsKeepAliveMs = 10000;
constexpr uint32_t kWaitRetryMs = 100;  // tSinkRequest: a request again after the source's Wait
constexpr uint32_t kDefaultVoltageMv = 5000;
// The first two hard resets are tolerated and the third one triggers the fallback.
constexpr uint8_t kHardResetsBeforeFallback = 2;
// Sink capabilities: 5 V / 3 A and 9 V / 3 A fixed, USB communications capable.
constexpr uint32_t kSinkCapabilities[] = {0x0401912C, 0x0402D12C};

enum PdEventId : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
};

// `event` tells which union member is valid: cc_state, rx_done or request_power. The other events
// carry no data.
struct PdMessage {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t size;
            uint8_t data[kPdMessageMax];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
};
// Messages are queued by value, so the size counts once per slot: 16 slots of up to 40 bytes take
// at most 640 bytes.
static_assert(sizeof(PdMessage) <= 40);

// A level outside the two named ones, including none at all, gives the 500 mA of a plain USB port.
uint32_t passive_current_of(uint8_t level) {
    switch (level) {
    case DexiHalUcpdCcLevel1500mA: return 1500;
    case DexiHalUcpdCcLevel3000mA: return 3000;
    default: return 500;
    }
}

}  // namespace

// The handlers in the power thread own most of these fields. The interrupt writes src_rev_id and,
// after start, cc_irq_last.
struct PowerUsbPd {
    DexiMessageQueue* message_queue;
    DexiTimer* cc_poll_timer;
    DexiTimer* pps_keep_alive_timer;
    DexiTimer* wait_retry_timer;
    DexiSemaphore* tx_idle_sem;
    DexiMutex* cap_mutex;
    PowerUsbPdCapability caps;
    // The entry asked for last. It becomes cap_id_current when the source accepts, so until then
    // the two may differ.
    uint8_t req_cap_id;
    // The last request sent, or the 5 V default. The voltage and current are reported on PS_RDY
    // and sent again by the keep-alive and by the retry after Wait.
    uint32_t req_voltage;
    uint32_t req_current;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint16_t cc_irq_last;  // CC1 level in the low byte, CC2 in the high byte
    uint8_t rx_irq_ord_set;
    // Moves on when the source's GoodCRC arrives, not when a message is sent.
    uint8_t tx_msg_id;
    // Taken from the source's headers and used in every header sent back, so both sides speak the
    // same revision.
    uint8_t src_rev_id;
    int8_t rx_msg_id_last;  // -1: none since the last reset
    // Hard resets since the last line change or the last fallback.
    uint8_t hrst_count;
    bool started;
    // Set while the outstanding request is a mere renewal, so that its PS_RDY is not reported as a
    // new supply.
    bool pps_keep_alive;
};

namespace {

// The mutex is not recursive, so code that holds a CapLock must not call a function that takes
// one, such as power_usb_pd_get_capabilities or pd_clear_capabilities.
class CapLock {
public:
    explicit CapLock(PowerUsbPd* pd) : pd_(pd) {
        dexi_check(dexi_mutex_acquire(pd_->cap_mutex, DexiWaitForever) == DexiStatusOk);
    }
    ~CapLock() { dexi_check(dexi_mutex_release(pd_->cap_mutex) == DexiStatusOk); }
    CapLock(const CapLock&) = delete;
    CapLock& operator=(const CapLock&) = delete;

private:
    PowerUsbPd* pd_;
};

// The result is dropped: with a timeout of 0 an event is lost when the queue is full.
// pd_isr_rx_end puts its message directly because it needs that result.
void pd_post(PowerUsbPd* pd, const PdMessage& message, uint32_t timeout) {
    dexi_message_queue_put(pd->message_queue, &message, timeout);
}

// The capability table has to be up to date before this call, since power_handle_pd_update reads
// the details from it. Call it without holding a CapLock.
void pd_report(uint32_t voltage_mv, uint32_t current_ma) {
    auto* power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    dexi_record_close(RECORD_POWER);
}

// ---- Transmission ------------------------------------------------------------------------------

void pd_send(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    // Two header bytes, then four bytes per object, both low byte first. A request with one object
    // takes 6 bytes, and the sink capabilities with two take 10.
    uint8_t buffer[kPdMessageMax];
    const uint16_t header = pd_header_encode_sink(type, pd->src_rev_id, pd->tx_msg_id, count);
    buffer[0] = static_cast<uint8_t>(header);
    buffer[1] = static_cast<uint8_t>(header >> 8);
    for (uint8_t i = 0; i < count; i++) {
        // Object 1 starts at offset 6. The value 0x0401912C goes out as 2C 91 01 04.
        for (int b = 0; b < 4; b++) buffer[2 + 4 * i + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
    }
    // Waits for the previous message to leave; the interrupt gives the token back when it is sent
    // or discarded. The wait has no limit, so this function must not run in the interrupt.
    dexi_check(dexi_semaphore_acquire(pd->tx_idle_sem, DexiWaitForever) == DexiStatusOk);
    dexi_hal_ucpd_tx(DexiHalUcpdOrderedSetSop, buffer, 2 + 4u * count);
}

void pd_send_control(PowerUsbPd* pd, uint8_t type) { pd_send(pd, type, nullptr, 0); }

// Not_Supported exists from revision 3.0; older sources get Reject.
void pd_send_not_supported(PowerUsbPd* pd) {
    pd_send_control(pd, pd->src_rev_id == kPdRevision30 ? PdControlNotSupported : PdControlReject);
}

void pd_send_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    // Held until the end, because `chosen` points into the table. Waiting for the transmitter
    // under this lock cannot block the interrupt, which releases the semaphore without taking the
    // mutex.
    CapLock lock(pd);
    const PowerPdCapabilityEntry* chosen = nullptr;
    for (uint8_t i = 0; i < pd->caps.cap_number; i++) {
        const PowerPdCapabilityEntry& cap = pd->caps.cap[i];
        // Fixed entries are preferred and must match the voltage exactly. Without a break the last
        // match wins. A current of 0 accepts every entry: 9000 mV and 0 mA picks a fixed 9 V / 3 A
        // entry and then asks for 3000 mA.
        if (cap.is_fixed && cap.voltage_max == voltage_mv && cap.current_max >= current_ma) chosen = &cap;
    }
    // PPS is considered when no fixed entry fits. 8000 mV matches a range of 3300 to 11000 mV,
    // provided that its current is sufficient.
    if (chosen == nullptr) {
        for (uint8_t i = 0; i < pd->caps.cap_number; i++) {
            const PowerPdCapabilityEntry& cap = pd->caps.cap[i];
            if (!cap.is_fixed && cap.voltage_min <= voltage_mv && voltage_mv <= cap.voltage_max &&
                cap.current_max >= current_ma) {
                chosen = &cap;
            }
        }
    }
    // Nothing is sent and the stored request is untouched, so the contract in force and its
    // keep-alive go on as before.
    if (chosen == nullptr) return;
    const uint32_t current = current_ma == 0 ? chosen->current_max : current_ma;
    // Stored before sending, because the answers to the request are handled with these values:
    // Accept takes the id, PS_RDY the voltage and current.
    pd->req_voltage = voltage_mv;
    pd->req_current = current;
    pd->req_cap_id = chosen->pdo_id;
    uint32_t object = 0;
    if (chosen->is_fixed) {
        dexi_log_print_format(DexiLogLevelDebug, kTag, "Request fixed cap %u", chosen->pdo_id);
        // A fixed contract needs no renewal. A timer left running from an earlier PPS contract
        // would repeat the request for no reason.
        dexi_timer_stop(pd->pps_keep_alive_timer);
        pd->pps_keep_alive = false;
        object = pd_request_object_fixed(chosen->pdo_id, current);
        pd_send(pd, PdDataRequest, &object, 1);
    } else {
        dexi_log_print_format(DexiLogLevelDebug, kTag, "Request PPS cap %u", chosen->pdo_id);
        object = pd_request_object_programmable(chosen->pdo_id, voltage_mv, current);
        pd_send(pd, PdDataRequest, &object, 1);
        // The timer fires once. Its event leads back to this function, which starts it again, so
        // renewals go on for as long as the PPS entry is chosen.
        dexi_check(dexi_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == DexiStatusOk);
    }
}

// The current of 0 lets pd_send_request use the full current of the 5 V entry.
void pd_set_default_request(PowerUsbPd* pd) {
    pd->req_voltage = kDefaultVoltageMv;
    pd->req_current = 0;
}

// ---- Interrupt -----------------------------------------------------------------------------------

// Runs in the interrupt: the protocol wants the GoodCRC within microseconds of the message's end.
bool pd_is_ack_required(PowerUsbPd* pd, const DexiHalUcpdRxMessage& message, uint8_t* message_id) {
    PdHeader header{};
    if (message.ordered_set != DexiHalUcpdOrderedSetSop || !pd_message_header(message.data, message.size, &header)) {
        return false;
    }
    *message_id = header.message_id;
    // Accepts messages sent as source and downstream port, the partner of a sink. Others get no
    // GoodCRC and do not touch the stored revision.
    if (!header.power_role_source || !header.data_role_dfp) return false;
    // Must come before the GoodCRC is built, since its header carries this revision.
    pd->src_rev_id = header.revision;
    return pd_message_needs_good_crc(header);
}

// Answers with the id of the received message, not with tx_msg_id, because the source uses it to
// match the answer to its message.
void pd_send_good_crc(PowerUsbPd* pd, uint8_t message_id) {
    const uint16_t header = pd_header_encode_sink(PdControlGoodCrc, pd->src_rev_id, message_id, 0);
    const uint8_t bytes[2] = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
    // An interrupt cannot wait, hence the timeout of 0. The event for this transmission releases
    // the semaphore again.
    dexi_semaphore_acquire(pd->tx_idle_sem, 0);
    dexi_hal_ucpd_tx(DexiHalUcpdOrderedSetSop, bytes, sizeof(bytes));
}

void pd_isr_rx_end(PowerUsbPd* pd) {
    DexiHalUcpdRxMessage message;
    if (!dexi_hal_ucpd_rx_take(&message)) return;
    PdMessage event{};
    // A damaged message gets no GoodCRC, so the source sends it again. The event serves the log.
    if (message.error) {
        event.event = PdEventIdRxError;
        pd_post(pd, event, 0);
        return;
    }
    event.event = PdEventIdRxDone;
    event.rx_done.ord_set_type = message.ordered_set;
    event.rx_done.size = message.size;
    std::memcpy(event.rx_done.data, message.data, message.size);
    uint8_t message_id = 0;
    // Queued first, acknowledged second. If the queue is full the source gets no GoodCRC and
    // repeats the message, whereas an acknowledged message that was never queued would be lost.
    if (dexi_message_queue_put(pd->message_queue, &event, 0) == DexiStatusOk &&
        pd_is_ack_required(pd, message, &message_id)) {
        pd_send_good_crc(pd, message_id);
    }
}

void pd_isr(DexiHalUcpdEvent hal_event, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage event{};
    switch (hal_event) {
    case DexiHalUcpdEventTypeC: {
        // Off until the next CC poll turns it on again, so a bouncing contact cannot flood the
        // queue with events.
        dexi_hal_ucpd_set_detection(false);
        uint8_t cc1 = 0;
        uint8_t cc2 = 0;
        dexi_hal_ucpd_get_cc_levels(&cc1, &cc2);
        // Both levels in one value, so one comparison covers both lines: levels 1 and 0 give
        // 0x0001, levels 0 and 3 give 0x0300.
        const uint16_t pair = static_cast<uint16_t>(cc1 | cc2 << 8);
        if (pair == pd->cc_irq_last) return;
        pd->cc_irq_last = pair;
        event.event = PdEventIdCCState;
        event.cc_state.cc1 = cc1;
        event.cc_state.cc2 = cc2;
        pd_post(pd, event, 0);
        return;
    }
    case DexiHalUcpdEventRxOrderedSet:
        pd->rx_irq_ord_set = dexi_hal_ucpd_rx_ordered_set();
        return;
    case DexiHalUcpdEventRxMessageEnd:
        pd_isr_rx_end(pd);
        return;
    // The port controller signals a hard reset by its own event; it carries no header and gets no
    // GoodCRC.
    case DexiHalUcpdEventRxHardReset:
        event.event = PdEventIdHrst;
        pd_post(pd, event, 0);
        return;
    case DexiHalUcpdEventTxMessageSent:
    case DexiHalUcpdEventTxMessageDiscarded:
        // A discarded message frees the transmitter too, or the next sender would wait for ever.
        dexi_semaphore_release(pd->tx_idle_sem);
        return;
    }
}

// The timers post an event and touch no protocol state beyond reading the stored request, so the
// handling stays in the power thread. They may wait for a free slot, unlike the interrupt.
void pd_cc_poll_timer(void* context) {
    PdMessage event{};
    event.event = PdEventIdCCPoll;
    pd_post(static_cast<PowerUsbPd*>(context), event, DexiWaitForever);
}

void pd_pps_keep_alive_timer(void* context) {
    PdMessage event{};
    event.event = PdEventIdPpsKeepAlive;
    pd_post(static_cast<PowerUsbPd*>(context), event, DexiWaitForever);
}

void pd_wait_retry_timer(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage event{};
    event.event = PdEventIdRequest;
    // Read when the timer fires, so the retry repeats the request stored at that time, not
    // necessarily the one the source answered with Wait.
    event.request_power.voltage_mv = pd->req_voltage;
    event.request_power.current_ma = pd->req_current;
    pd_post(pd, event, DexiWaitForever);
}

// ---- Line changes and resets ---------------------------------------------------------------------

void pd_clear_capabilities(PowerUsbPd* pd, uint32_t passive_current) {
    CapLock lock(pd);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive_current;
    // The old entries remain in memory, but a count of 0 hides them. Until the source sends a new
    // offer, a request finds no entry and nothing is sent.
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
}

// Sets up the receiver and protocol state for the line now stored in cc_line, where 0 means
// detached. Both cases end in a report, so the service falls back to 5 V and the passive current
// at once and does not keep limits from the previous source.
void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive_current = 500;
    // A pending retry belongs to the previous attachment.
    dexi_timer_stop(pd->wait_retry_timer);
    if (pd->cc_line != 0) {
        pd->tx_msg_id = 0;
        pd->rx_msg_id_last = -1;
        // Assumed until the first message from the new source shows its revision.
        pd->src_rev_id = kPdRevision30;
        dexi_hal_ucpd_rx_enable(pd->cc_line);
        passive_current = passive_current_of(pd->cc_line_level);
    } else {
        dexi_timer_stop(pd->pps_keep_alive_timer);
        dexi_hal_ucpd_rx_disable();
    }
    // Cleared before the report, so that the service does not see old entries and ask for 9 V from
    // them.
    pd_clear_capabilities(pd, passive_current);
    pd_report(kDefaultVoltageMv, passive_current);
}

// Exactly one line with a level is an attached cable on that line; none or both is detached.
void pd_line_of(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    *line = 0;
    *level = 0;
    if (cc1 != 0 && cc2 == 0) {
        *line = 1;
        *level = cc1;
    } else if (cc2 != 0 && cc1 == 0) {
        *line = 2;
        *level = cc2;
    }
}

void pd_handle_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line = 0;
    uint8_t level = 0;
    pd_line_of(cc1, cc2, &line, &level);
    if (line == pd->cc_line) return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    dexi_log_print_format(DexiLogLevelDebug, kTag, "CC change line:%u level:%u", line, level);
    // A new attachment starts without history: no renewal outstanding, no hard resets counted and
    // the 5 V request as default.
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd_set_default_request(pd);
    pd_cc_line_change(pd);
}

void pd_fallback(PowerUsbPd* pd) {
    // With the receiver off, further offers go unheard. It is enabled again by the next line
    // change, so unplugging and plugging in leaves the passive mode.
    dexi_hal_ucpd_rx_disable();
    const uint32_t passive_current = passive_current_of(pd->cc_line_level);
    pd_clear_capabilities(pd, passive_current);
    pd_report(kDefaultVoltageMv, passive_current);
}

void pd_handle_hard_reset(PowerUsbPd* pd) {
    pd_set_default_request(pd);
    dexi_timer_stop(pd->pps_keep_alive_timer);
    // Neither timer may send a request for a contract that the hard reset has ended.
    dexi_timer_stop(pd->wait_retry_timer);
    pd->pps_keep_alive = false;
    // Both protocol layers start counting again after a hard reset.
    pd->tx_msg_id = 0;
    pd->rx_msg_id_last = -1;
    {
        CapLock lock(pd);
        pd->caps.cap_id_current = 0;
    }
    dexi_log_print_format(DexiLogLevelWarn, kTag, "HRST");
    pd->hrst_count++;
    // Counts 1 and 2 leave the receiver on for a new offer from the source. Count 3 ends the
    // attempts and starts the counter afresh.
    if (pd->hrst_count > kHardResetsBeforeFallback) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Fallback to passive mode");
    }
}

void pd_handle_start(PowerUsbPd* pd) {
    // A second start would initialise the port and its interrupt again; the service prevents it
    // with pd_initialized.
    dexi_check(!pd->started);
    dexi_hal_ucpd_init(pd_isr, pd);
    uint8_t cc1 = 0;
    uint8_t cc2 = 0;
    dexi_hal_ucpd_get_cc_levels(&cc1, &cc2);
    // Stores the levels already handled here, so an interrupt that finds the same pair is not
    // queued as a change.
    pd->cc_irq_last = static_cast<uint16_t>(cc1 | cc2 << 8);
    pd_line_of(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    // Called directly rather than through pd_handle_cc_state, which returns without a report when
    // no cable is attached and cc_line is still 0.
    pd_cc_line_change(pd);
    if (pd->cc_line != 0) {
        // The source starts its negotiation again and offers its capabilities to a listening sink.
        dexi_hal_ucpd_tx_hard_reset();
    }
    // The first CC poll turns detection on.
    dexi_hal_ucpd_set_detection(false);
    dexi_check(dexi_timer_start(pd->cc_poll_timer, kCcPollMs) == DexiStatusOk);
    pd_set_default_request(pd);
    // Set last. Until then the service does not answer a 5 V report with a 9 V request.
    pd->started = true;
}

// ---- Received messages ---------------------------------------------------------------------------

void pd_handle_control(PowerUsbPd* pd, uint8_t type) {
    switch (type) {
    case PdControlGoodCrc:
        // The id has three bits, so 7 is followed by 0.
        pd->tx_msg_id = (pd->tx_msg_id + 1) & 7;
        return;
    case PdControlAccept: {
        CapLock lock(pd);
        pd->caps.cap_id_current = pd->req_cap_id;
        return;
    }
    case PdControlPsRdy:
        // A renewal changes nothing for the service, so its PS_RDY just clears the flag. Any other
        // PS_RDY means that the requested supply is now present.
        if (pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
        } else {
            pd_report(pd->req_voltage, pd->req_current);
        }
        return;
    case PdControlGetSinkCap:
        pd_send(pd, PdDataSinkCapabilities, kSinkCapabilities, 2);
        return;
    case PdControlReject:
        // The contract in force stays; a rejected keep-alive leaves the source to time it out.
        pd->pps_keep_alive = false;
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Request rejected");
        return;
    case PdControlWait:
        pd->pps_keep_alive = false;
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Source asks to wait");
        // The retry timer fires once. A source that keeps answering Wait gets a new request after
        // each answer.
        dexi_check(dexi_timer_start(pd->wait_retry_timer, kWaitRetryMs) == DexiStatusOk);
        return;
    case PdControlSoftReset:
        dexi_timer_stop(pd->pps_keep_alive_timer);
        dexi_timer_stop(pd->wait_retry_timer);
        pd->pps_keep_alive = false;
        // Reset before the Accept below, which therefore goes out with id 0, as the source expects
        // after a soft reset.
        pd->tx_msg_id = 0;
        {
            CapLock lock(pd);
            pd->caps.cap_id_current = 0;
        }
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Soft reset");
        pd_send_control(pd, PdControlAccept);
        return;
    default:
        pd_send_not_supported(pd);
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Unsupported control msg %u", type);
        return;
    }
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data, size_t size) {
    PdHeader header{};
    // The interrupt queues messages it does not acknowledge too, so the roles are checked again
    // here.
    if (!pd_message_header(data, size, &header) || !header.power_role_source || !header.data_role_dfp) return;
    // The same type number means different things for control, data and extended messages, so the
    // type counts once the other two fields have ruled out those kinds. GoodCRC skips the check
    // for repeats because it carries the id of our own message.
    const bool good_crc = header.object_count == 0 && !header.extended && header.type == PdControlGoodCrc;
    const bool soft_reset = header.object_count == 0 && !header.extended && header.type == PdControlSoftReset;
    if (!good_crc) {
        // A repeated id is the source sending again after missing our GoodCRC: acknowledged, not acted on.
        if (soft_reset) pd->rx_msg_id_last = -1;
        // With 3 stored, another 3 is dropped and a 4 is handled. The reset value -1 equals no id
        // from 0 to 7, so the first message after a reset always passes.
        if (header.message_id == pd->rx_msg_id_last) {
            dexi_log_print_format(DexiLogLevelDebug, kTag, "Repeated msg id %u", header.message_id);
            return;
        }
        pd->rx_msg_id_last = static_cast<int8_t>(header.message_id);
    }
    // Tested before object_count, so an extended message is never taken for a control or data
    // message.
    if (header.extended) {
        pd_send_not_supported(pd);
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Unsupported ext msg %u", header.type);
    } else if (header.object_count == 0) {
        pd_handle_control(pd, header.type);
    } else if (header.type == PdDataSourceCapabilities) {
        // Copied under the lock and used after it, so no lock is held while posting.
        uint8_t count = 0;
        {
            CapLock lock(pd);
            pd_parse_source_capabilities(data, size, &pd->caps);
            count = pd->caps.cap_number;
        }
        if (count > 0) {
            // The first contract is always 5 V at full current. Higher voltages are asked for
            // later by the service, once PS_RDY has confirmed this one.
            PdMessage event{};
            event.event = PdEventIdRequest;
            event.request_power.voltage_mv = kDefaultVoltageMv;
            event.request_power.current_ma = 0;
            pd_post(pd, event, DexiWaitForever);
        }
    } else {
        pd_send_not_supported(pd);
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Unsupported data msg %u", header.type);
    }
}

void pd_handle_rx_done(PowerUsbPd* pd, const PdMessage& message) {
    // Drops messages that were still queued when the cable was removed.
    if (pd->cc_line == 0) return;
    if (message.rx_done.ord_set_type != DexiHalUcpdOrderedSetSop) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Unknown Ordered Set type %u", message.rx_done.ord_set_type);
        return;
    }
    pd_msg_parse_sop0(pd, message.rx_done.data, message.rx_done.size);
}

}  // namespace

// Creates the objects and sets the defaults but leaves the port alone until the start event is
// handled. The queue handed out remains the sink's own; the caller subscribes it to an event loop
// with power_usb_pd_msg_handler.
PowerUsbPd* power_usb_pd_alloc(DexiMessageQueue** queue) {
    auto* pd = static_cast<PowerUsbPd*>(calloc(1, sizeof(PowerUsbPd)));
    pd->message_queue = dexi_message_queue_alloc(kQueueDepth, sizeof(PdMessage));
    pd->cc_poll_timer = dexi_timer_alloc(pd_cc_poll_timer, DexiTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = dexi_timer_alloc(pd_pps_keep_alive_timer, DexiTimerTypeOnce, pd);
    pd->wait_retry_timer = dexi_timer_alloc(pd_wait_retry_timer, DexiTimerTypeOnce, pd);
    // Starts with its one token available, meaning that the transmitter is idle.
    pd->tx_idle_sem = dexi_semaphore_alloc(1, 1);
    pd->cap_mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    pd->caps.passive_mode_current = 500;
    pd->rx_msg_id_last = -1;
    pd->src_rev_id = kPdRevision30;
    pd_set_default_request(pd);
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_msg_handler(DexiMessageQueue* queue, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage message;
    // One message per call, without waiting, as the event loop calls again while the queue holds
    // more.
    if (dexi_message_queue_get(queue, &message, 0) != DexiStatusOk) return;
    switch (message.event) {
    case PdEventIdCCState: pd_handle_cc_state(pd, message.cc_state.cc1, message.cc_state.cc2); return;
    case PdEventIdRxDone: pd_handle_rx_done(pd, message); return;
    case PdEventIdRxError: dexi_log_print_format(DexiLogLevelWarn, kTag, "Rx error"); return;
    case PdEventIdHrst: pd_handle_hard_reset(pd); return;
    case PdEventIdCCPoll: dexi_hal_ucpd_set_detection(true); return;
    case PdEventIdStart: pd_handle_start(pd); return;
    case PdEventIdRequest: pd_send_request(pd, message.request_power.voltage_mv, message.request_power.current_ma); return;
    case PdEventIdPpsKeepAlive:
        // Set before the request goes out, so that the PS_RDY answering it is recognised as a
        // renewal.
        pd->pps_keep_alive = true;
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        return;
    }
    dexi_crash("Unknown PD event");
}

// Queues the start and returns, so the port is initialised later in the power thread. It may be
// called once; the handler checks this.
void power_usb_pd_start(PowerUsbPd* pd) {
    dexi_check(pd != nullptr);
    PdMessage event{};
    event.event = PdEventIdStart;
    pd_post(pd, event, DexiWaitForever);
}

bool power_usb_pd_is_started(PowerUsbPd* pd) { return pd->started; }

// Returns a copy taken under the lock, so the caller can read it without holding anything while
// the table changes.
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* capability) {
    dexi_check(pd != nullptr && capability != nullptr);
    CapLock lock(pd);
    *capability = pd->caps;
}

// Queues the request without a result. A voltage the source does not offer ends silently in
// pd_send_request, and a current of 0 asks for the full current of the matching entry.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    dexi_check(pd != nullptr);
    PdMessage event{};
    event.event = PdEventIdRequest;
    event.request_power.voltage_mv = voltage_mv;
    event.request_power.current_ma = current_ma;
    pd_post(pd, event, DexiWaitForever);
}
