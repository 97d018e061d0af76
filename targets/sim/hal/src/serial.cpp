// Serial ports of the simulated board: USART1 is the microcontroller's end of the serial line
// model to the co-processor. DMA completions arrive as interrupts of the DMA channels; polled
// waits spin on the processor (moving device time in virtual time) as they would on the device.
#include "dexi_hal/serial.h"

#include <algorithm>

#include "dexi/core/check.h"
#include "kernel/kernel.h"
#include "kernel/machine.h"
#include "models/coprocessor/coprocessor.h"

struct DexiHalSerial {
    UartPort* port;
    bool acquired;
    bool tx_busy;
    DexiHalSerialDmaCallback tx_callback;
    void* tx_context;
    bool rx_busy;
    DexiHalSerialDmaCallback rx_callback;
    void* rx_context;
    // Asynchronous reception: one byte at a time through the receive DMA channel.
    DexiHalSerialRxCallback stream_callback;
    void* stream_context;
    uint8_t stream_byte;
    uint64_t stream_bytes;
};

namespace {

// GPDMA1 channels 0 (receive) and 1 (transmit) of the board.
constexpr int kIrqIntercomRxDma = 29;
constexpr int kIrqIntercomTxDma = 30;
// How often a polled wait looks again while the peer holds CTS.
constexpr MachineTime kStalledPollUs = 100;
// Device time of one look at an empty receive register.
constexpr MachineTime kRegisterPollUs = 1;

DexiHalSerial intercom_serial;

void tx_dma_interrupt(void* context) {
    auto* serial = static_cast<DexiHalSerial*>(context);
    if (!serial->tx_busy) return;  // aborted after it completed
    serial->tx_busy = false;
    if (serial->tx_callback != nullptr) serial->tx_callback(serial->tx_context);
}

void arm_stream_byte(DexiHalSerial* serial) {
    serial->port->receive(&serial->stream_byte, 1, [] { machine_irq_raise(kIrqIntercomRxDma); });
}

void rx_dma_interrupt(void* context) {
    auto* serial = static_cast<DexiHalSerial*>(context);
    if (serial->stream_callback != nullptr) {
        ++serial->stream_bytes;
        const uint8_t byte = serial->stream_byte;
        arm_stream_byte(serial);
        serial->stream_callback(&byte, 1, serial->stream_context);
        return;
    }
    if (!serial->rx_busy) return;
    serial->rx_busy = false;
    if (serial->rx_callback != nullptr) serial->rx_callback(serial->rx_context);
}

// Spins until `ready` holds or the limit passes, in steps that end when the bytes on the wire do.
template <typename Ready>
bool spin_until(DexiHalSerial* serial, uint32_t timeout_ms, Ready ready) {
    const MachineTime deadline = machine_now() + static_cast<MachineTime>(timeout_ms) * 1000;
    for (;;) {
        if (ready()) return true;
        const MachineTime now = machine_now();
        if (now >= deadline) return false;
        const MachineTime moves = serial->port->transmit_moves_at();
        MachineTime step = kStalledPollUs;
        if (moves != kMachineTimeNever) step = moves > now ? moves - now : 1;
        kernel_busy_wait_us(std::min(step, deadline - now));
    }
}

}  // namespace

DexiHalSerial* dexi_hal_serial_acquire(DexiHalSerialId id, uint32_t baud_rate) {
    dexi_check(id == DexiHalSerialIdIntercom);
    // The port starts over idle: whatever a previous holder left in flight is dropped.
    DexiHalSerial* serial = &intercom_serial;
    *serial = DexiHalSerial{};
    serial->port = &board_intercom_uart();
    serial->acquired = true;
    serial->port->reset();
    serial->port->set_baud_rate(baud_rate);
    machine_irq_register(kIrqIntercomRxDma, "GPDMA1_CH0", rx_dma_interrupt, serial);
    machine_irq_register(kIrqIntercomTxDma, "GPDMA1_CH1", tx_dma_interrupt, serial);
    return serial;
}

void dexi_hal_serial_release(DexiHalSerial* serial) {
    dexi_check(serial != nullptr && serial->acquired);
    dexi_hal_serial_abort(serial);
    serial->acquired = false;
}

bool dexi_hal_serial_tx_polled(DexiHalSerial* serial, uint8_t byte, uint32_t timeout_ms) {
    dexi_check(serial != nullptr && serial->acquired && !serial->tx_busy);
    UartPort& port = *serial->port;
    if (!spin_until(serial, timeout_ms, [&] { return port.transmit_idle(); })) return false;
    port.transmit_byte(byte);
    return spin_until(serial, timeout_ms, [&] { return port.transmit_idle(); });
}

bool dexi_hal_serial_wait_tx_done(DexiHalSerial* serial, uint32_t timeout_ms) {
    dexi_check(serial != nullptr && serial->acquired);
    UartPort& port = *serial->port;
    return spin_until(serial, timeout_ms, [&] { return port.transmit_idle(); });
}

bool dexi_hal_serial_rx_polled(DexiHalSerial* serial, uint8_t* byte) {
    dexi_check(serial != nullptr && serial->acquired && byte != nullptr);
    if (serial->port->read_byte(byte)) return true;
    // Looking at the status register takes the processor time too: a loop that polls for a byte
    // lets the line move on.
    kernel_busy_wait_us(kRegisterPollUs);
    return false;
}

void dexi_hal_serial_dma_tx(DexiHalSerial* serial, const void* data, size_t size,
                            DexiHalSerialDmaCallback callback, void* context) {
    dexi_check(serial != nullptr && serial->acquired && data != nullptr && size > 0);
    dexi_check(!serial->tx_busy && serial->port->transmit_idle());
    serial->tx_busy = true;
    serial->tx_callback = callback;
    serial->tx_context = context;
    serial->port->transmit(static_cast<const uint8_t*>(data), size, [] { machine_irq_raise(kIrqIntercomTxDma); });
}

void dexi_hal_serial_dma_rx(DexiHalSerial* serial, void* buffer, size_t size,
                            DexiHalSerialDmaCallback callback, void* context) {
    dexi_check(serial != nullptr && serial->acquired && buffer != nullptr && size > 0);
    dexi_check(!serial->rx_busy);
    serial->rx_busy = true;
    serial->rx_callback = callback;
    serial->rx_context = context;
    serial->port->receive(static_cast<uint8_t*>(buffer), size, [] { machine_irq_raise(kIrqIntercomRxDma); });
}

void dexi_hal_serial_abort(DexiHalSerial* serial) {
    dexi_check(serial != nullptr && serial->acquired);
    serial->tx_busy = false;
    serial->rx_busy = false;
    serial->stream_callback = nullptr;
    serial->port->abort_transmit();
    serial->port->abort_receive();
}

void dexi_hal_serial_rx_start(DexiHalSerial* serial, DexiHalSerialRxCallback callback, void* context) {
    dexi_check(serial != nullptr && serial->acquired && callback != nullptr);
    dexi_check(!serial->rx_busy && serial->stream_callback == nullptr);
    serial->stream_callback = callback;
    serial->stream_context = context;
    arm_stream_byte(serial);
}

void dexi_hal_serial_rx_stop(DexiHalSerial* serial) {
    dexi_check(serial != nullptr && serial->acquired);
    if (serial->stream_callback == nullptr) return;
    serial->stream_callback = nullptr;
    serial->port->abort_receive();
}

void dexi_hal_serial_set_baud_rate(DexiHalSerial* serial, uint32_t baud_rate) {
    dexi_check(serial != nullptr && serial->acquired && baud_rate != 0);
    serial->port->set_baud_rate(baud_rate);
}

uint32_t dexi_hal_serial_get_baud_rate(DexiHalSerial* serial) {
    dexi_check(serial != nullptr && serial->acquired);
    return serial->port->baud_rate();
}

uint32_t dexi_hal_serial_auto_baud_rate(DexiHalSerial* serial, uint32_t limit_us) {
    dexi_check(serial != nullptr && serial->acquired && serial->stream_callback != nullptr);
    // The detection measures the start bit of the next frame: a byte that arrives from now on.
    const uint64_t seen = serial->stream_bytes;
    const MachineTime deadline = machine_now() + limit_us;
    while (serial->stream_bytes == seen) {
        const MachineTime now = machine_now();
        if (now >= deadline) return 0;
        kernel_busy_wait_us(std::min<MachineTime>(kStalledPollUs, deadline - now));
    }
    const uint32_t measured = serial->port->last_received_baud_rate();
    serial->port->set_baud_rate(measured);
    return measured;
}
