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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/machine.h"
#include "models/usb_host/ip_frames.h"
#include "models/usb_host/usb_host.h"

namespace {

struct SlirpTimer {
    SlirpTimerCb callback;
    void* opaque;
    int64_t expire_ns = -1;  // device time in ns; -1 when not armed
    MachineEventId event = 0;
};

// One device socket talking to a UDP host service: the host side is a socket of its own on
// 127.0.0.1, connected to the service, so answers find their way back to that device port.
struct UdpRelay {
    int fd = -1;
    uint16_t service_port = 0;
    Ip4Address device{};
    uint16_t device_port = 0;
    MacAddress device_mac{};
    MacAddress computer_mac{};
    // Until then device time holds for the answer (host steady clock); 0 when none is awaited.
    std::chrono::steady_clock::time_point answer_due{};
    bool awaiting = false;
};

// Device sockets that may talk to host services at once; the oldest makes room for a new one.
constexpr size_t kUdpRelaysMax = 16;
// How long device time waits for a host program's answer to a datagram: a program that answers
// within it is heard at the same device time in every run, a silent one lets time move on after it.
constexpr std::chrono::milliseconds kUdpAnswerHold{250};

std::vector<UsbHostService>* pending_host_services = new std::vector<UsbHostService>;

struct Computer {
    std::vector<UsbForward> forwards;
    std::vector<UsbHostService> host_services;
    UsbHostLease lease;
    std::vector<UdpRelay> udp_relays;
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

// ---- UDP host services -------------------------------------------------------------------------

const UsbHostService* udp_service_for(const UdpDatagram& datagram) {
    if (datagram.destination != computer->lease.address) return nullptr;
    for (const UsbHostService& service : computer->host_services) {
        if (service.is_udp && service.port == datagram.destination_port) return &service;
    }
    return nullptr;
}

UdpRelay* relay_for(const UdpDatagram& datagram, const UsbHostService& service) {
    for (UdpRelay& relay : computer->udp_relays) {
        if (relay.service_port == service.port && relay.device == datagram.source && relay.device_port == datagram.source_port) {
            return &relay;
        }
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(service.host_port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    if (computer->udp_relays.size() == kUdpRelaysMax) {
        close(computer->udp_relays.front().fd);
        computer->udp_relays.erase(computer->udp_relays.begin());
    }
    UdpRelay relay;
    relay.fd = fd;
    relay.service_port = service.port;
    relay.device = datagram.source;
    relay.device_port = datagram.source_port;
    computer->udp_relays.push_back(relay);
    return &computer->udp_relays.back();
}

// A datagram from the device to a UDP host service goes to the host program; true when the frame
// was one (slirp never sees it: it would drop it in restricted mode).
bool relay_to_host_service(const std::vector<uint8_t>& frame) {
    UdpDatagram datagram;
    if (!ip_frames_parse_udp(frame, &datagram)) return false;
    const UsbHostService* service = udp_service_for(datagram);
    if (service == nullptr) return false;
    UdpRelay* relay = relay_for(datagram, *service);
    if (relay == nullptr) return true;
    relay->device_mac = datagram.source_mac;
    relay->computer_mac = datagram.destination_mac;
    if (send(relay->fd, datagram.payload.data(), datagram.payload.size(), 0) >= 0) {
        relay->awaiting = true;
        relay->answer_due = std::chrono::steady_clock::now() + kUdpAnswerHold;
    }
    return true;
}

// Answers of host programs go back to the device as datagrams from the service's port.
void relay_answers_to_device(size_t first_index) {
    for (size_t i = 0; i < computer->udp_relays.size(); i++) {
        UdpRelay& relay = computer->udp_relays[i];
        if ((computer->fds[first_index + i].revents & (POLLIN | POLLERR)) == 0) continue;
        uint8_t buffer[2048];
        ssize_t n;
        while ((n = recv(relay.fd, buffer, sizeof buffer, 0)) >= 0) {
            UdpDatagram answer;
            answer.source_mac = relay.computer_mac;
            answer.destination_mac = relay.device_mac;
            answer.source = computer->lease.address;
            answer.destination = relay.device;
            answer.source_port = relay.service_port;
            answer.destination_port = relay.device_port;
            answer.payload.assign(buffer, buffer + n);
            computer->host->send_frame(ip_frames_build_udp(answer));
            relay.awaiting = false;
        }
        if (errno == ECONNREFUSED) relay.awaiting = false;  // nobody listens on that host port
    }
}

// Host milliseconds until the last awaited answer is due; -1 when none is awaited.
int udp_hold_ms() {
    const auto now = std::chrono::steady_clock::now();
    int hold = -1;
    for (UdpRelay& relay : computer->udp_relays) {
        if (!relay.awaiting) continue;
        if (relay.answer_due <= now) {
            relay.awaiting = false;
            continue;
        }
        const int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(relay.answer_due - now).count());
        hold = std::max(hold, left);
    }
    return hold;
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
    computer->lease = lease;
    for (const UsbHostService& service : computer->host_services) {
        std::fprintf(stderr, "orvex_sim: the device reaches 127.0.0.1:%u%s at %u.%u.%u.%u:%u\n", service.host_port,
                     service.is_udp ? "/udp" : "", lease.address[0], lease.address[1], lease.address[2],
                     lease.address[3], service.port);
    }
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    in_addr device{};
    std::memcpy(&device.s_addr, lease.server.data(), 4);
    for (const UsbForward& forward : computer->forwards) {
        if (slirp_add_hostfwd(computer->slirp, 0, loopback, forward.host_port, device, forward.device_port) != 0) {
            std::fprintf(stderr, "orvex_sim: cannot listen on 127.0.0.1:%u\n", forward.host_port);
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
            if (!relay_to_host_service(frame)) slirp_input(computer->slirp, frame.data(), static_cast<int>(frame.size()));
        }
        run_due_timers();
        computer->fds.clear();
        computer->fds.push_back(pollfd{computer->wake_pipe[0], POLLIN, 0});
        uint32_t timeout_ms = UINT32_MAX;
        slirp_pollfds_fill(computer->slirp, &timeout_ms, add_poll, nullptr);
        const size_t relays_index = computer->fds.size();
        for (const UdpRelay& relay : computer->udp_relays) computer->fds.push_back(pollfd{relay.fd, POLLIN, 0});
        // While a host program owes an answer, device time holds (the loop stays active).
        const int hold_ms = udp_hold_ms();
        // Slirp's own periodic work (TCP timers) wants a look within `timeout_ms` of device time.
        MachineEventId tick = 0;
        if (timeout_ms != UINT32_MAX) {
            tick = machine_schedule_in(static_cast<MachineTime>(timeout_ms) * 1000 + 1, [] {
                computer->host->port().host_wake();
                wake_loop();
            });
        }
        if (hold_ms < 0) host.port().host_idle();
        const int ready = host.frames_waiting() > 0 ? 0 : poll(computer->fds.data(), computer->fds.size(), hold_ms);
        host.port().host_active();
        if (tick != 0) machine_cancel(tick);
        if (computer->fds[0].revents & POLLIN) {
            char drain[64];
            while (read(computer->wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        slirp_pollfds_poll(computer->slirp, ready < 0, get_revents, nullptr);
        if (ready > 0) relay_answers_to_device(relays_index);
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

std::string usb_host_service_parse(const std::string& text, UsbHostService* service) {
    unsigned port = 0, host = 0;
    int consumed = 0;
    const char* usage = "--host-service takes PORT=HOST_PORT or PORT=HOST_PORT/udp";
    if (std::sscanf(text.c_str(), "%5u=%5u%n", &port, &host, &consumed) != 2 ||
        text.find_first_not_of("0123456789=/udp") != std::string::npos) {
        return usage;
    }
    const std::string rest = text.substr(static_cast<size_t>(consumed));
    if (!rest.empty() && rest != "/udp") return usage;
    if (port == 0 || port > 65535 || host == 0 || host > 65535) return "--host-service: ports are 1 to 65535";
    *service = UsbHostService{static_cast<uint16_t>(port), static_cast<uint16_t>(host), rest == "/udp"};
    return "";
}

void usb_computer_add_host_service(const UsbHostService& service) { pending_host_services->push_back(service); }

bool usb_computer_has_host_services() { return !pending_host_services->empty(); }

std::vector<UsbForward> usb_computer_start(const std::vector<UsbForward>& forwards, std::string* problem) {
    MachineHostHeapScope host_heap;
    computer = new Computer;  // lives until the process ends
    computer->forwards = forwards;
    computer->host_services = *pending_host_services;
    for (UsbForward& forward : computer->forwards) {
        if (forward.host_port == 0) forward.host_port = free_port();
        if (forward.host_port == 0) *problem = "no free port on 127.0.0.1";
    }
    if (pipe2(computer->wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) *problem = "no pipe";
    std::thread(computer_thread).detach();
    return computer->forwards;
}
