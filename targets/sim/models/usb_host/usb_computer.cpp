// One host thread runs the computer: enumeration, DHCP, then a loop that hands frames between the
// device and slirp and serves slirp's sockets and timers. Slirp's clock is device time, and its
// timers wake the loop through events on the device clock, so its TCP works in either clock.
// Virtual time holds while the loop works and is let go while it waits.
#include "models/usb_host/usb_computer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <slirp/libslirp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/machine.h"
#include "models/usb_host/usb_host.h"

namespace {

struct SlirpTimer {
    SlirpTimerCb callback;
    void* opaque;
    int64_t expire_ns = -1;  // device time in ns; -1 when not armed
    MachineEventId event = 0;
};

struct Computer {
    std::vector<UsbForward> forwards;
    UsbComputerListenFailure on_listen_failure = nullptr;
    UsbHost* host = nullptr;
    Slirp* slirp = nullptr;
    int wake_pipe[2] = {-1, -1};
    std::mutex timers_lock;
    std::vector<std::unique_ptr<SlirpTimer>> timers;
    std::vector<pollfd> fds;
};

Computer* computer;

void wake_loop() {
    const char byte = 1;
    (void)!write(computer->wake_pipe[1], &byte, 1);
}

// ---- Slirp callbacks -------------------------------------------------------------------------------

ssize_t send_packet(const void* buffer, size_t length, void*) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    computer->host->send_frame(std::vector<uint8_t>(bytes, bytes + length));
    return static_cast<ssize_t>(length);
}

void guest_error(const char* message, void*) { std::fprintf(stderr, "orvex_sim: USB computer: %s\n", message); }

int64_t clock_get_ns(void*) { return static_cast<int64_t>(machine_now()) * 1000; }

void* timer_new(SlirpTimerCb callback, void* cb_opaque, void*) {
    std::lock_guard<std::mutex> guard(computer->timers_lock);
    computer->timers.push_back(std::make_unique<SlirpTimer>(SlirpTimer{callback, cb_opaque}));
    return computer->timers.back().get();
}

void timer_free(void* timer, void*) {
    std::lock_guard<std::mutex> guard(computer->timers_lock);
    auto* t = static_cast<SlirpTimer*>(timer);
    if (t->event != 0) machine_cancel(t->event);
    for (auto it = computer->timers.begin(); it != computer->timers.end(); ++it) {
        if (it->get() == t) {
            computer->timers.erase(it);
            return;
        }
    }
}

// Slirp gives expiry in milliseconds of its clock.
void timer_mod(void* timer, int64_t expire_ms, void*) {
    std::lock_guard<std::mutex> guard(computer->timers_lock);
    auto* t = static_cast<SlirpTimer*>(timer);
    if (t->event != 0) machine_cancel(t->event);
    t->expire_ns = expire_ms * 1'000'000;
    const MachineTime when = static_cast<MachineTime>(expire_ms) * 1000;
    t->event = machine_schedule_at(when, [] {
        computer->host->port().host_wake();
        wake_loop();
    });
}

void register_poll_fd(int, void*) {}
void unregister_poll_fd(int, void*) {}
void notify(void*) { wake_loop(); }

const SlirpCb kCallbacks = {send_packet, guest_error, clock_get_ns, timer_new, timer_free, timer_mod,
                            register_poll_fd, unregister_poll_fd, notify, nullptr};

int add_poll(int fd, int events, void*) {
    short poll_events = 0;
    if (events & SLIRP_POLL_IN) poll_events |= POLLIN;
    if (events & SLIRP_POLL_OUT) poll_events |= POLLOUT;
    if (events & SLIRP_POLL_PRI) poll_events |= POLLPRI;
    computer->fds.push_back(pollfd{fd, poll_events, 0});
    return static_cast<int>(computer->fds.size() - 1);
}

int get_revents(int index, void*) {
    const short revents = computer->fds[static_cast<size_t>(index)].revents;
    int events = 0;
    if (revents & POLLIN) events |= SLIRP_POLL_IN;
    if (revents & POLLOUT) events |= SLIRP_POLL_OUT;
    if (revents & POLLPRI) events |= SLIRP_POLL_PRI;
    if (revents & POLLERR) events |= SLIRP_POLL_ERR;
    if (revents & POLLHUP) events |= SLIRP_POLL_HUP;
    return events;
}

void run_due_timers() {
    const int64_t now = clock_get_ns(nullptr);
    std::vector<SlirpTimer*> due;
    {
        std::lock_guard<std::mutex> guard(computer->timers_lock);
        for (auto& t : computer->timers) {
            if (t->expire_ns >= 0 && t->expire_ns <= now) {
                t->expire_ns = -1;
                t->event = 0;
                due.push_back(t.get());
            }
        }
    }
    for (SlirpTimer* t : due) t->callback(t->opaque);
}

// ---- The computer's life ---------------------------------------------------------------------------------

bool start_slirp(const UsbHostLease& lease) {
    SlirpConfig config{};
    config.version = 4;
    config.restricted = 1;  // no outbound connections: only the forwards reach the host
    config.in_enabled = true;
    std::memcpy(&config.vnetwork.s_addr, lease.address.data(), 4);
    std::memcpy(&config.vnetmask.s_addr, lease.netmask.data(), 4);
    config.vnetwork.s_addr &= config.vnetmask.s_addr;
    std::memcpy(&config.vhost.s_addr, lease.address.data(), 4);
    config.vdhcp_start = config.vhost;
    config.vnameserver = config.vhost;
    config.if_mtu = 1500;
    config.if_mru = 1500;
    config.disable_host_loopback = true;
    config.disable_dns = true;
    config.disable_dhcp = true;
    computer->slirp = slirp_new(&config, &kCallbacks, nullptr);
    if (computer->slirp == nullptr) return false;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    in_addr device{};
    std::memcpy(&device.s_addr, lease.server.data(), 4);
    for (const UsbForward& forward : computer->forwards) {
        if (slirp_add_hostfwd(computer->slirp, 0, loopback, forward.host_port, device, forward.device_port) != 0) {
            // Free at the start, taken since: the forward asked for cannot be given.
            const std::string problem = "--forward " + std::to_string(forward.host_port) + ":" +
                                        std::to_string(forward.device_port) + ": 127.0.0.1:" +
                                        std::to_string(forward.host_port) + " was taken while the device started";
            if (computer->on_listen_failure != nullptr) computer->on_listen_failure(problem);
            std::fprintf(stderr, "orvex_sim: %s\n", problem.c_str());
        } else {
            std::fprintf(stderr, "orvex_sim: forwarding 127.0.0.1:%u to device port %u\n", forward.host_port,
                         forward.device_port);
        }
    }
    return true;
}

void serve() {
    UsbHost& host = *computer->host;
    std::vector<uint8_t> frame;
    for (;;) {
        while (host.frames_waiting() > 0 && host.receive_frame(&frame, 0)) {
            slirp_input(computer->slirp, frame.data(), static_cast<int>(frame.size()));
        }
        run_due_timers();
        computer->fds.clear();
        computer->fds.push_back(pollfd{computer->wake_pipe[0], POLLIN, 0});
        uint32_t timeout_ms = UINT32_MAX;
        slirp_pollfds_fill(computer->slirp, &timeout_ms, add_poll, nullptr);
        // Slirp's own periodic work (TCP timers) wants a look within `timeout_ms` of device time.
        MachineEventId tick = 0;
        if (timeout_ms != UINT32_MAX) {
            tick = machine_schedule_in(static_cast<MachineTime>(timeout_ms) * 1000 + 1, [] {
                computer->host->port().host_wake();
                wake_loop();
            });
        }
        host.port().host_idle();
        const int ready = host.frames_waiting() > 0 ? 0 : poll(computer->fds.data(), computer->fds.size(), -1);
        host.port().host_active();
        if (tick != 0) machine_cancel(tick);
        if (computer->fds[0].revents & POLLIN) {
            char drain[64];
            while (read(computer->wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        slirp_pollfds_poll(computer->slirp, ready < 0, get_revents, nullptr);
    }
}

void computer_thread() {
    UsbHost host(board_usb_port());
    computer->host = &host;
    host.set_frame_listener(wake_loop);
    host.port().host_set_waker(wake_loop);
    UsbHostDevice device;
    std::string problem = host.enumerate(&device, 600'000);
    UsbHostLease lease;
    if (problem.empty() && !host.take_lease(device.mac, &lease, 10'000)) problem = "no address from the device's DHCP server";
    if (problem.empty() && !start_slirp(lease)) problem = "the network stack did not start";
    if (!problem.empty()) {
        std::fprintf(stderr, "orvex_sim: USB computer: %s\n", problem.c_str());
        host.port().host_leave();
        return;
    }
    serve();
}

// Empty when 127.0.0.1:`port` can be listened on now, as slirp will listen on it (with
// SO_REUSEADDR); else why not.
std::string listen_problem(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string problem;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        problem = std::strerror(errno);
    }
    close(fd);
    return problem;
}

// A free port of 127.0.0.1, found by binding to port 0.
uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace

std::string usb_forward_parse(const std::string& text, UsbForward* forward) {
    unsigned host = 0, device = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%5u:%5u%n", &host, &device, &consumed) != 2 || static_cast<size_t>(consumed) != text.size() ||
        text.find_first_not_of("0123456789:") != std::string::npos) {
        return "--forward takes HOST_PORT:DEVICE_PORT";
    }
    if (host > 65535 || device == 0 || device > 65535) return "--forward: ports are 0 to 65535 (device port from 1)";
    *forward = UsbForward{static_cast<uint16_t>(host), static_cast<uint16_t>(device)};
    return "";
}

std::vector<UsbForward> usb_computer_start(const std::vector<UsbForward>& forwards, std::string* problem,
                                           UsbComputerListenFailure on_listen_failure) {
    MachineHostHeapScope host_heap;
    computer = new Computer;  // lives until the process ends
    computer->forwards = forwards;
    computer->on_listen_failure = on_listen_failure;
    for (UsbForward& forward : computer->forwards) {
        const std::string asked = std::to_string(forward.host_port) + ":" + std::to_string(forward.device_port);
        if (forward.host_port == 0) forward.host_port = free_port();
        if (forward.host_port == 0) {
            *problem = "--forward " + asked + ": no free port on 127.0.0.1";
            return computer->forwards;
        }
        if (const std::string why = listen_problem(forward.host_port); !why.empty()) {
            *problem = "--forward " + asked + ": cannot listen on 127.0.0.1:" + std::to_string(forward.host_port) +
                       " (" + why + ")";
            return computer->forwards;
        }
    }
    if (pipe2(computer->wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        *problem = "no pipe";
        return computer->forwards;
    }
    std::thread(computer_thread).detach();
    return computer->forwards;
}
