// The simulator running in the background with --forward, as a person starts it: the test reads
// its log until the forward listens, talks to the device through it, and stops the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class ForwardedSim {
public:
    // Starts `binary` with `arguments`; waits (up to `timeout_ms`) for "forwarding 127.0.0.1:PORT".
    ForwardedSim(const std::string& binary, const std::vector<std::string>& arguments, int timeout_ms = 60000);
    ~ForwardedSim();

    uint16_t port() const { return port_; }
    // The host port of the forward to `device_port` (0 when none was announced in `timeout_ms`).
    uint16_t port_to(uint16_t device_port, int timeout_ms = 10000);
    const std::string& log() const { return log_; }
    // Reads what the program printed so far (it never blocks on a full pipe while a test works).
    void read_log();
    // True while the program runs; once it ended, its status (128 + signal for a signal) is kept.
    bool running();
    int status() const { return status_; }
    // Sends SIGTERM and waits; the log read so far stays in log().
    void stop();

private:
    pid_t pid_ = -1;
    int log_fd_ = -1;
    uint16_t port_ = 0;
    int status_ = -1;
    std::string log_;
};

// Connects to 127.0.0.1:`port`; -1 on failure.
int connect_local(uint16_t port, int timeout_ms);
// Sends `data` and reads the same number of bytes back (or fewer on time-out or close).
std::string echo_through(int fd, const std::string& data, int timeout_ms);
// Reads from `fd` until `marker` arrives, the peer closes, or `timeout_ms` passes.
std::string read_until(int fd, const std::string& marker, int timeout_ms);
// Opens a session on the device's console through a forward of port 23 and waits for its prompt;
// -1 when none came up.
int open_session(uint16_t port);
