// Serial line model: transfers move in runs as large as the receiving end has room for, each run
// one model event at the time its last stop bit ends.
#include "uart.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
// How far apart two rates may be and still frame every byte (in percent of the receiver's).
constexpr uint64_t kRateTolerancePercent = 3;

bool rates_match(uint32_t sender, uint32_t receiver) {
    const uint64_t difference = sender > receiver ? sender - receiver : receiver - sender;
    return difference * 100 <= static_cast<uint64_t>(receiver) * kRateTolerancePercent;
}

// What a receiver sampling at the wrong rate makes of a byte: never a printable character.
uint8_t garbled(uint8_t byte) { return static_cast<uint8_t>((byte >> 1) | 0x80); }

}  // namespace

std::recursive_mutex& uart_lock() {
    // Never deleted, so a port destroyed during static teardown can still take it.
    static std::recursive_mutex* lock = new std::recursive_mutex;  // used until the process ends
    return *lock;
}

UartPort::UartPort(std::string name) : name_(std::move(name)) {}

UartPort::~UartPort() {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    // The pending event holds `this`, so it must be cancelled before the port is gone.
    if (tx_chunk_in_flight_) machine_cancel(tx_chunk_event_);
    disconnect();
}

void UartPort::connect(UartPort& a, UartPort& b) {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    a.disconnect();
    b.disconnect();
    a.peer_ = &b;
    b.peer_ = &a;
    // A transfer started without a peer has been waiting since its first pump(), and nothing else
    // would start it once the line exists.
    a.pump();
    b.pump();
}

void UartPort::disconnect() {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    // Both ends are cleared together, so neither keeps a pointer to a port that may be destroyed.
    // A run already on the wire still ends on time, but its bytes go nowhere.
    if (peer_ != nullptr) peer_->peer_ = nullptr;
    peer_ = nullptr;
}

void UartPort::set_baud_rate(uint32_t baud_rate) {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    // Zero is ignored because wire_time_us divides by the rate. A run already on the wire keeps
    // the end time it was given.
    if (baud_rate != 0) baud_rate_ = baud_rate;
}

MachineTime UartPort::wire_time_us(size_t bytes) const {
    // Adding the rate less one rounds the division up: one byte at 115200 baud is 10,000,000 /
    // 115200 = 86.8, so 87 us.
    const uint64_t bits = bytes * kBitsPerByte * 1'000'000;
    return (bits + baud_rate_ - 1) / baud_rate_;
}

void UartPort::reset() {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    abort_transmit();
    abort_receive();
    // abort_receive leaves a byte waiting in the data register, so a reset has to drop it here.
    rx_register_full_ = false;
}

bool UartPort::transmit_idle() const {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    return tx_data_ == nullptr;
}

void UartPort::transmit(const uint8_t* data, size_t size, Callback done) {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    // A refused call, busy or empty, is silent: `done` is dropped and never runs.
    if (tx_data_ != nullptr || size == 0) return;
    tx_data_ = data;
    tx_size_ = size;
    tx_sent_ = 0;
    tx_callback_ = std::move(done);
    pump();
}

void UartPort::transmit_byte(uint8_t byte) {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    // Tested before the register is written, since a byte still on the wire is read from
    // tx_register_ only when its run ends. The same test inside transmit would come too late.
    if (tx_data_ != nullptr) return;
    tx_register_ = byte;
    transmit(&tx_register_, 1, nullptr);
}

void UartPort::abort_transmit() {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    // Makes any completion scheduled earlier stale, so finish_chunk ignores it even if the cancel
    // below comes too late to stop it.
    ++generation_;
    if (tx_chunk_in_flight_) machine_cancel(tx_chunk_event_);
    tx_chunk_in_flight_ = false;
    tx_data_ = nullptr;
    tx_size_ = 0;
    tx_sent_ = 0;
    tx_callback_ = nullptr;
}

MachineTime UartPort::transmit_moves_at() const {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    if (tx_data_ == nullptr) return 0;
    return tx_chunk_in_flight_ ? tx_chunk_ends_at_ : kMachineTimeNever;
}

void UartPort::receive(uint8_t* buffer, size_t size, Callback done) {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    if (rx_buffer_ != nullptr || buffer == nullptr || size == 0) return;
    rx_buffer_ = buffer;
    rx_size_ = size;
    rx_received_ = 0;
    rx_callback_ = std::move(done);
    if (rx_register_full_) {
        // The DMA request of a byte already waiting fires as soon as the channel is enabled.
        rx_register_full_ = false;
        // With a one-byte buffer this completes the transfer, so `done` can run before receive
        // returns.
        accept(&rx_register_, 1);
    }
    // Arming the buffer made room, and a sender held back by flow control only resumes when it is
    // pumped.
    if (peer_ != nullptr) peer_->pump();
}

void UartPort::abort_receive() {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    rx_buffer_ = nullptr;
    rx_size_ = 0;
    rx_received_ = 0;
    rx_callback_ = nullptr;
}

bool UartPort::read_byte(uint8_t* byte) {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    if (!rx_register_full_) return false;
    *byte = rx_register_;
    rx_register_full_ = false;
    if (peer_ != nullptr) peer_->pump();
    return true;
}

bool UartPort::ready_to_receive() const {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    return receive_room() > 0;
}

size_t UartPort::receive_room() const {
    // An armed buffer offers what is left of it, so 64 bytes with 10 received give 54. Without
    // one, the data register takes a single byte.
    if (rx_buffer_ != nullptr) return rx_size_ - rx_received_;
    return rx_register_full_ ? 0 : 1;
}

void UartPort::accept(const uint8_t* data, size_t size) {
    while (size > 0) {
        // Looked at afresh on each turn, because `done` below may have armed another buffer for
        // the remaining bytes.
        if (rx_buffer_ == nullptr) {
            if (rx_register_full_) {
                overruns_ += size;
                return;
            }
            rx_register_ = *data;
            rx_register_full_ = true;
            ++data;
            --size;
            continue;
        }
        const size_t count = std::min(size, rx_size_ - rx_received_);
        std::memcpy(rx_buffer_ + rx_received_, data, count);
        rx_received_ += count;
        data += count;
        size -= count;
        if (rx_received_ == rx_size_) {
            // The callback is moved out and the receiver disarmed before the call, so that `done`
            // can arm the next buffer; receive refuses while one is still set.
            Callback done = std::move(rx_callback_);
            rx_buffer_ = nullptr;
            rx_callback_ = nullptr;
            if (done) done();
        }
    }
}

void UartPort::deliver(const uint8_t* data, size_t size, uint32_t sender_baud_rate) {
    last_received_baud_rate_ = sender_baud_rate;
    if (rates_match(sender_baud_rate, baud_rate_)) {
        accept(data, size);
        return;
    }
    std::vector<uint8_t> garbage(data, data + size);
    for (uint8_t& byte : garbage) byte = garbled(byte);
    framing_errors_ += size;
    accept(garbage.data(), garbage.size());
}

void UartPort::pump() {
    // Keeps at most one run on the wire. It can be called whenever something may have changed, as
    // it does nothing unless there is data left, a peer and no run in flight.
    if (tx_data_ == nullptr || tx_chunk_in_flight_ || tx_sent_ == tx_size_ || peer_ == nullptr) return;
    const size_t room = peer_->receive_room();
    if (room == 0) return;  // CTS deasserted: the transmitter waits
    // With 100 bytes to send and 64 free, 64 go now and the other 36 wait for the finish or for
    // new room at the peer.
    const size_t count = std::min(tx_size_ - tx_sent_, room);
    const uint64_t generation = generation_;
    tx_chunk_in_flight_ = true;
    tx_chunk_ends_at_ = machine_now() + wire_time_us(count);
    tx_chunk_event_ = machine_schedule_at(tx_chunk_ends_at_, [this, generation, count] {
        finish_chunk(generation, count);
    });
}

void UartPort::finish_chunk(uint64_t generation, size_t size) {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    if (generation != generation_) return;
    tx_chunk_in_flight_ = false;
    const uint8_t* data = tx_data_ + tx_sent_;
    tx_sent_ += size;
    tx_done_ += size;
    const bool finished = tx_sent_ == tx_size_;
    Callback done;
    if (finished) {
        done = std::move(tx_callback_);
        tx_data_ = nullptr;
        tx_callback_ = nullptr;
    }
    if (peer_ != nullptr) peer_->deliver(data, size, baud_rate_);  // with nobody on the line the bytes are gone
    if (done) done();
    pump();
}
