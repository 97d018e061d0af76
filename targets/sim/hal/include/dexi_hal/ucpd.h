// The USB Type-C / Power Delivery port controller (UCPD1) in the sink role: CC line levels with
// Type-C detection, a receiver for SOP messages and Hard Reset, and a transmitter. Reception and
// transmission run by DMA; completions reach the driver's interrupt handler as events.
//
// The interface is a message one: a real port driver (the microcontroller's peripheral, or an
// external port controller chip) sits behind it unchanged. Functions marked "interrupt" may be
// called from the handler.
#pragma once

#include <cstddef>
#include <cstdint>

// Level a source's Rp pull-up shows on one CC line.
enum DexiHalUcpdCcLevel : uint8_t {
    DexiHalUcpdCcLevelNone = 0,
    DexiHalUcpdCcLevelDefault = 1,  // default USB current
    DexiHalUcpdCcLevel1500mA = 2,
    DexiHalUcpdCcLevel3000mA = 3,
};

enum DexiHalUcpdOrderedSet : uint8_t {
    DexiHalUcpdOrderedSetSop = 0,
    DexiHalUcpdOrderedSetSopPrime = 1,
    DexiHalUcpdOrderedSetSopDoublePrime = 2,
    DexiHalUcpdOrderedSetHardReset = 5,
};

// Interrupt events, one per call of the handler.
enum DexiHalUcpdEvent : uint8_t {
    DexiHalUcpdEventTypeC = 0,          // a CC line changed while the detectors were on
    DexiHalUcpdEventRxOrderedSet = 1,   // the start of a message: dexi_hal_ucpd_rx_ordered_set()
    DexiHalUcpdEventRxMessageEnd = 2,   // a whole message (or a damaged one): dexi_hal_ucpd_rx_take()
    DexiHalUcpdEventRxHardReset = 3,    // the source signalled Hard Reset
    DexiHalUcpdEventTxMessageSent = 4,
    DexiHalUcpdEventTxMessageDiscarded = 5,  // the line was busy; the message was not sent
};

constexpr size_t kDexiHalUcpdMessageMax = 32;

struct DexiHalUcpdRxMessage {
    uint8_t ordered_set;  // DexiHalUcpdOrderedSet
    bool error;           // CRC or coding error: the data is not to be used
    uint8_t size;
    uint8_t data[kDexiHalUcpdMessageMax];
};

typedef void (*DexiHalUcpdHandler)(DexiHalUcpdEvent event, void* context);

// Clocks, pins (analog), sink pull-downs on both CC lines with both detectors on, receiver off,
// the interrupt at the highest priority. The first Type-C event after power-up is discarded.
void dexi_hal_ucpd_init(DexiHalUcpdHandler handler, void* context);
// Type-C detectors on or off (interrupt).
void dexi_hal_ucpd_set_detection(bool enabled);
// Present levels of CC1 and CC2 (interrupt).
void dexi_hal_ucpd_get_cc_levels(uint8_t* cc1, uint8_t* cc2);

// The receiver on CC line 1 or 2 for SOP messages and Hard Reset, armed for one message of up to
// kDexiHalUcpdMessageMax bytes, with the message interrupts on.
void dexi_hal_ucpd_rx_enable(uint8_t cc_line);
// Receiver, its DMA and the message interrupts off.
void dexi_hal_ucpd_rx_disable();
// The ordered set of the message being received (interrupt).
uint8_t dexi_hal_ucpd_rx_ordered_set();
// Takes the message that ended and re-arms reception (interrupt). False when none is waiting.
bool dexi_hal_ucpd_rx_take(DexiHalUcpdRxMessage* message);

// Starts sending one message (interrupt); TxMessageSent or TxMessageDiscarded follows.
void dexi_hal_ucpd_tx(uint8_t ordered_set, const uint8_t* data, size_t size);
// Signals Hard Reset on the line (interrupt).
void dexi_hal_ucpd_tx_hard_reset();
