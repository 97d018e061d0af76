// Serial ports with hardware flow control and DMA: the port to the wireless co-processor (USART1,
// 8 data bits, no parity, 1 stop bit, RTS/CTS). Whole transfers go by DMA in both directions, with
// a completion callback in interrupt context; single polled bytes serve the link's start-up.
// The co-processor's boot loader speaks on the same port, byte by byte at a rate the two sides
// agree on: asynchronous reception, a change of rate and the automatic baud-rate detection serve
// it. One holder at a time: the intercom service gives the port up before another takes it.
#pragma once

#include <cstddef>
#include <cstdint>

enum DexiHalSerialId : uint8_t {
    DexiHalSerialIdIntercom = 0,
};

typedef struct DexiHalSerial DexiHalSerial;

// Runs in interrupt context once a DMA transfer has completed.
typedef void (*DexiHalSerialDmaCallback)(void* context);

// Runs in interrupt context with the bytes that have just arrived.
typedef void (*DexiHalSerialRxCallback)(const uint8_t* data, size_t size, void* context);

// Takes the port for the caller, idle and configured at `baud_rate`; transfers of an earlier
// holder are dropped without calling back.
DexiHalSerial* dexi_hal_serial_acquire(DexiHalSerialId id, uint32_t baud_rate);
// Stops every transfer and gives the port back.
void dexi_hal_serial_release(DexiHalSerial* serial);

// Polled transmission of one byte: waits up to `timeout_ms` for the transmitter to take it and for
// it to leave the wire. False when either did not happen in time (the peer holds CTS); the byte
// may then still go out later.
bool dexi_hal_serial_tx_polled(DexiHalSerial* serial, uint8_t byte, uint32_t timeout_ms);
// Waits up to `timeout_ms` until the transmitter is idle.
bool dexi_hal_serial_wait_tx_done(DexiHalSerial* serial, uint32_t timeout_ms);
// Takes a received byte if one is waiting in the data register.
bool dexi_hal_serial_rx_polled(DexiHalSerial* serial, uint8_t* byte);

// DMA transfers: the memory must stay valid until the callback ran. One transfer per direction at a
// time (a failed check otherwise).
void dexi_hal_serial_dma_tx(DexiHalSerial* serial, const void* data, size_t size,
                            DexiHalSerialDmaCallback callback, void* context);
void dexi_hal_serial_dma_rx(DexiHalSerial* serial, void* buffer, size_t size,
                            DexiHalSerialDmaCallback callback, void* context);
// Stops both directions' transfers (and an asynchronous reception) without calling back.
void dexi_hal_serial_abort(DexiHalSerial* serial);

// Asynchronous reception: every byte that arrives reaches `callback` until
// dexi_hal_serial_rx_stop. Not together with a DMA reception (a failed check).
void dexi_hal_serial_rx_start(DexiHalSerial* serial, DexiHalSerialRxCallback callback, void* context);
void dexi_hal_serial_rx_stop(DexiHalSerial* serial);

// Changes the port's rate in both directions.
void dexi_hal_serial_set_baud_rate(DexiHalSerial* serial, uint32_t baud_rate);
uint32_t dexi_hal_serial_get_baud_rate(DexiHalSerial* serial);
// Automatic baud-rate detection on a 0x55 frame: spins up to `limit_us` for the next byte to
// arrive and sets the port to the rate it was sent at. Returns that rate, or 0 when no byte came
// in time (the rate is then unchanged). The byte also reaches the asynchronous reception.
uint32_t dexi_hal_serial_auto_baud_rate(DexiHalSerial* serial, uint32_t limit_us);
