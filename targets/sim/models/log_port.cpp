// Log port model: a host file descriptor behind the logging USART, plus an in-memory copy.
#include "log_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace {

// Passes log bytes to a host descriptor and, while capture is on, to a string in memory. Echo and
// capture are independent switches. The functions below share this state and hold port_lock while
// they touch it.
std::mutex port_lock;
int port_fd = STDERR_FILENO;
bool echo = true;
bool capture = false;
std::string* captured = new std::string;  // never freed: read after threads end

}  // namespace

bool log_port_open_file(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // On failure the port keeps the descriptor it had.
    if (fd < 0) return false;
    std::lock_guard<std::mutex> guard(port_lock);
    port_fd = fd;
    return true;
}

void log_port_write(const void* data, size_t size) {
    std::lock_guard<std::mutex> guard(port_lock);
    // Capture comes before the echo test, so tests can collect output with echo off.
    if (capture) captured->append(static_cast<const char*>(data), size);
    if (!echo) return;
    const char* bytes = static_cast<const char*>(data);
    // write may take only part of the buffer, so the loop sends the remainder. An error or a zero
    // result drops the rest.
    while (size > 0) {
        const ssize_t written = write(port_fd, bytes, size);
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void log_port_flush() {
    std::lock_guard<std::mutex> guard(port_lock);
    if (port_fd != STDERR_FILENO) fsync(port_fd);
}

void log_port_set_capture(bool on) {
    std::lock_guard<std::mutex> guard(port_lock);
    capture = on;
}

void log_port_set_echo(bool on) {
    std::lock_guard<std::mutex> guard(port_lock);
    echo = on;
}

std::string log_port_captured() {
    std::lock_guard<std::mutex> guard(port_lock);
    return *captured;
}

void log_port_clear_capture() {
    std::lock_guard<std::mutex> guard(port_lock);
    captured->clear();
}
