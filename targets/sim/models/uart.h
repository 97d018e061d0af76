// A serial line between two UARTs with RTS/CTS hardware flow control, in device time.
//
// Each end (`UartPort`) has a transmitter fed by a DMA-style transfer or by one polled byte, and a
// receiver that is either armed with a DMA-style buffer or holds at most one byte in its data
// register. A receiver asserts RTS while it has room (an armed buffer, or an empty data register);
// a transmitter only sends while the other end asserts RTS, so a peer that does not take data
// holds the sender back instead of losing bytes. Bytes take 10 bit times each (8N1) at the
// sender's rate; a run of bytes is moved as one model event when it completes. A receiver set to
// a rate more than 3 % away from the sender's reads framing garbage (bytes with the top bit set,
// never a printable character), as a UART sampling at the wrong rate does.
//
// Every port of the board shares one recursive lock (`uart_lock`), so models may call ports from
// inside completion callbacks. Completion callbacks run with that lock held, on whichever host
// thread moved time on; for firmware-facing ports they only raise interrupts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kernel/machine.h"

std::recursive_mutex& uart_lock();

class UartPort {
public:
    using Callback = std::function<void()>;

    explicit UartPort(std::string name);
    ~UartPort();
    UartPort(const UartPort&) = delete;
    UartPort& operator=(const UartPort&) = delete;

    const std::string& name() const { return name_; }

    // Connects two ends (each end has at most one peer; connecting drops an earlier peer).
    static void connect(UartPort& a, UartPort& b);
    void disconnect();

    void set_baud_rate(uint32_t baud_rate);
    uint32_t baud_rate() const { return baud_rate_; }
    // Device time of `bytes` on the wire at this port's rate, in microseconds (rounded up).
    MachineTime wire_time_us(size_t bytes) const;

    // Drops every transfer in progress and the data register, without calling back (a reset of
    // the UART or of the chip it belongs to).
    void reset();

    // ---- Transmitter ----
    bool transmit_idle() const;
    // Sends `size` bytes read from `data` as they go out (the memory must stay valid until
    // `done`). Only when idle.
    void transmit(const uint8_t* data, size_t size, Callback done);
    // One byte through the transmit data register. Only when idle.
    void transmit_byte(uint8_t byte);
    // Drops what has not gone out yet, without calling back.
    void abort_transmit();
    // When the run of bytes on the wire now ends: 0 when the transmitter is idle,
    // kMachineTimeNever when it waits for the other end's RTS.
    MachineTime transmit_moves_at() const;
    size_t transmitted() const { return tx_done_; }

    // ---- Receiver ----
    // Receives exactly `size` bytes into `buffer`, starting with a byte already waiting in the
    // data register. `done` runs once the buffer is full.
    void receive(uint8_t* buffer, size_t size, Callback done);
    void abort_receive();
    bool receive_armed() const { return rx_buffer_ != nullptr; }
    // Polled reception: takes the byte waiting in the data register.
    bool read_byte(uint8_t* byte);
    // Ready to receive: what this end's RTS shows to the other end.
    bool ready_to_receive() const;
    // Bytes that arrived with nowhere to go (receiver neither armed nor with an empty register).
    size_t overruns() const { return overruns_; }
    // Bytes that arrived at a rate this end does not listen at.
    size_t framing_errors() const { return framing_errors_; }
    // The sender's rate of the latest bytes that arrived (what an automatic baud-rate detection
    // measures on a start bit); 0 before any.
    uint32_t last_received_baud_rate() const { return last_received_baud_rate_; }

private:
    size_t receive_room() const;
    void accept(const uint8_t* data, size_t size);
    void deliver(const uint8_t* data, size_t size, uint32_t sender_baud_rate);
    void pump();
    void finish_chunk(uint64_t generation, size_t size);

    std::string name_;
    UartPort* peer_ = nullptr;
    uint32_t baud_rate_ = 115200;
    uint64_t generation_ = 0;

    const uint8_t* tx_data_ = nullptr;
    size_t tx_size_ = 0;
    size_t tx_sent_ = 0;
    size_t tx_done_ = 0;
    bool tx_chunk_in_flight_ = false;
    MachineEventId tx_chunk_event_ = 0;
    MachineTime tx_chunk_ends_at_ = 0;
    uint8_t tx_register_ = 0;
    Callback tx_callback_;

    uint8_t* rx_buffer_ = nullptr;
    size_t rx_size_ = 0;
    size_t rx_received_ = 0;
    Callback rx_callback_;
    bool rx_register_full_ = false;
    uint8_t rx_register_ = 0;
    size_t overruns_ = 0;
    size_t framing_errors_ = 0;
    uint32_t last_received_baud_rate_ = 0;
};
