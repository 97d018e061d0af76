// Console model: a host thread reads the input into a fixed ring (no allocation, since firmware
// threads take bytes out of it) and raises the port's interrupt. The clock hold is taken when the
// ring gets bytes and given back when the device has taken the last of them.
#include "console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kernel/machine.h"

namespace {

constexpr size_t kRingSize = 4096;

struct Console {
    int input_fd = -1;
    int output_fd = -1;
    int irq = -1;
    bool attached = false;
    bool started = false;
    bool holding = false;
    bool reading = false;
    bool accepting = true;
    bool tty_saved = false;
    termios saved_tty{};
    std::mutex lock;
    std::condition_variable space;
    std::array<uint8_t, kRingSize> ring{};
    size_t head = 0;
    size_t count = 0;
};

Console& console() {
    static Console* instance = new Console;  // never freed: read by threads until _exit
    return *instance;
}

// With the lock held. The clock is held while bytes wait in the ring or the reader is still
// taking in input that was readable.
void update_hold(Console& c) {
    const bool wanted = c.accepting && (c.count > 0 || c.reading);
    if(wanted && !c.holding) machine_hold_time();
    if(!wanted && c.holding) machine_release_time();
    c.holding = wanted;
}

bool readable_now(int fd) {
    pollfd descriptor{fd, POLLIN, 0};
    return poll(&descriptor, 1, 0) > 0;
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
    if(got <= 0) return false;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        for(ssize_t index = 0; index < got; index++) {
            c.ring[(c.head + c.count) % kRingSize] = buffer[index];
            c.count++;
        }
    }
    machine_irq_raise(c.irq);
    return true;
}

void set_reading(Console& c, bool reading) {
    std::lock_guard<std::mutex> guard(c.lock);
    c.reading = reading;
    update_hold(c);
}

// Everything readable is taken in before the clock may move; then the reader waits for more.
void reader_thread() {
    Console& c = console();
    while(true) {
        bool open = true;
        while(open && readable_now(c.input_fd)) open = take_in_chunk(c);
        set_reading(c, false);
        if(!open) return;
        pollfd descriptor{c.input_fd, POLLIN, 0};
        while(poll(&descriptor, 1, -1) <= 0) {
        }
        set_reading(c, true);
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
    c.started = true;
    c.irq = irq;
    MachineHostHeapScope host;
    // Input that is already waiting is in hand before the device runs on.
    set_reading(c, readable_now(c.input_fd));
    std::thread(reader_thread).detach();
}

size_t console_model_read(void* data, size_t size) {
    Console& c = console();
    auto* bytes = static_cast<uint8_t*>(data);
    size_t taken = 0;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        while(taken < size && c.count > 0) {
            bytes[taken++] = c.ring[c.head];
            c.head = (c.head + 1) % kRingSize;
            c.count--;
        }
        update_hold(c);
    }
    if(taken > 0) c.space.notify_all();
    return taken;
}

void console_model_set_accepting(bool accepting) {
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.lock);
    c.accepting = accepting;
    update_hold(c);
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
