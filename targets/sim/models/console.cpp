// Console model: a host thread reads the input into a fixed ring (no allocation, since firmware
// interrupt handlers take bytes out of it) and the bytes reach the port's receiver.
//
// Two ways of delivery:
// - Paced (virtual time with piped or redirected input): each byte reaches the receiver one byte
//   time after the one before, through a model event, so at a device time that depends only on
//   the input and on the firmware (when it opened the port, when it had room). While the model
//   does not yet know the next byte (the reader waits on the host for more input), it holds the
//   clock: time cannot pass a byte that is still on its way. At end of input the hold ends.
// - At once (real time, or a terminal): what is read is handed over when it arrives.
#include "console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kernel/machine.h"

namespace {

constexpr size_t kRingSize = 4096;
// One byte on the line at 115200 baud (ten bits).
constexpr MachineTime kByteTimeUs = 87;

struct Console {
    int input_fd = -1;
    int output_fd = -1;
    int irq = -1;
    bool attached = false;
    bool started = false;
    bool paced = false;
    bool holding = false;
    bool ended = false;           // end of input reached
    bool accepting = true;        // the receiver has room
    bool delivery_due = false;    // a delivery event is scheduled
    MachineTime last_delivery = 0;
    bool tty_saved = false;
    termios saved_tty{};
    std::mutex lock;
    std::condition_variable space;
    std::array<uint8_t, kRingSize> ring{};
    size_t head = 0;
    size_t count = 0;      // bytes in the ring
    size_t delivered = 0;  // of those, the ones the receiver may take (the oldest)
};

Console& console() {
    static Console* instance = new Console;  // never freed: read by threads until _exit
    return *instance;
}

// With the lock held. Paced delivery holds the clock while the next byte is still unknown.
void update_hold(Console& c) {
    const bool wanted = c.paced && c.started && !c.ended && c.count == c.delivered;
    if(wanted && !c.holding) machine_hold_time();
    if(!wanted && c.holding) machine_release_time();
    c.holding = wanted;
}

void deliver_next();

// With the lock held: plans the next paced delivery, one byte time after the last.
void schedule_delivery(Console& c, MachineTime now) {
    if(c.delivery_due || !c.accepting || c.delivered == c.count) return;
    c.delivery_due = true;
    const MachineTime at = std::max(now, c.last_delivery + kByteTimeUs);
    machine_schedule_at(at, deliver_next);
}

// A model event: one more byte reaches the receiver.
void deliver_next() {
    Console& c = console();
    const MachineTime now = machine_now();
    bool raise = false;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        c.delivery_due = false;
        if(c.accepting && c.delivered < c.count) {
            c.delivered++;
            c.last_delivery = now;
            raise = true;
        }
        schedule_delivery(c, now);
        update_hold(c);
    }
    if(raise) machine_irq_raise(c.irq);
}

// Reads one chunk into the ring, waiting for room first. False at end of input.
bool take_in_chunk(Console& c) {
    uint8_t buffer[512];
    size_t room = 0;
    {
        std::unique_lock<std::mutex> guard(c.lock);
        c.space.wait(guard, [&] { return c.count < kRingSize; });
        room = kRingSize - c.count;
    }
    const ssize_t got = read(c.input_fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    std::unique_lock<std::mutex> guard(c.lock);
    if(got <= 0) {
        c.ended = true;
        update_hold(c);
        return false;
    }
    for(ssize_t index = 0; index < got; index++) {
        c.ring[(c.head + c.count) % kRingSize] = buffer[index];
        c.count++;
    }
    if(c.paced) {
        // The clock was held while nothing was on its way, so "now" is where the last byte (or
        // the opening of the port) left it, whenever the host delivered this chunk.
        schedule_delivery(c, machine_now());
        update_hold(c);
        return true;
    }
    c.delivered = c.count;
    guard.unlock();
    machine_irq_raise(c.irq);
    return true;
}

void reader_thread() {
    Console& c = console();
    while(take_in_chunk(c)) {
    }
}

void on_quit(int) {
    Console& c = console();
    if(c.tty_saved) tcsetattr(c.input_fd, TCSANOW, &c.saved_tty);
    _exit(0);
}

void enter_raw_mode(Console& c) {
    if(!isatty(c.input_fd) || tcgetattr(c.input_fd, &c.saved_tty) != 0) return;
    c.tty_saved = true;
    termios raw = c.saved_tty;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    // Ctrl+C and Ctrl+Z are keys of the device; Ctrl+\ still ends the program.
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(c.input_fd, TCSANOW, &raw);
    signal(SIGQUIT, on_quit);
}

}  // namespace

void console_model_attach(int input_fd, int output_fd) {
    Console& c = console();
    c.input_fd = input_fd;
    c.output_fd = output_fd;
    c.attached = true;
    enter_raw_mode(c);
}

bool console_model_is_attached() { return console().attached; }

void console_model_detach() {
    Console& c = console();
    if(c.tty_saved) tcsetattr(c.input_fd, TCSANOW, &c.saved_tty);
}

void console_model_start(int irq) {
    Console& c = console();
    if(!c.attached || c.started) return;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        c.started = true;
        c.irq = irq;
        c.paced = machine_clock() == MachineClock::Virtual && !isatty(c.input_fd);
        c.last_delivery = machine_now();
        update_hold(c);
    }
    MachineHostHeapScope host;
    std::thread(reader_thread).detach();
}

size_t console_model_read(void* data, size_t size) {
    Console& c = console();
    auto* bytes = static_cast<uint8_t*>(data);
    size_t taken = 0;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        while(taken < size && c.delivered > 0) {
            bytes[taken++] = c.ring[c.head];
            c.head = (c.head + 1) % kRingSize;
            c.count--;
            c.delivered--;
        }
        update_hold(c);
    }
    if(taken > 0) c.space.notify_all();
    return taken;
}

void console_model_set_accepting(bool accepting) {
    Console& c = console();
    const MachineTime now = machine_now();
    std::lock_guard<std::mutex> guard(c.lock);
    c.accepting = accepting;
    if(c.paced) schedule_delivery(c, now);
}

void console_model_write(const void* data, size_t size) {
    Console& c = console();
    const auto* bytes = static_cast<const uint8_t*>(data);
    while(size > 0) {
        const ssize_t written = write(c.output_fd, bytes, size);
        if(written <= 0) return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}
