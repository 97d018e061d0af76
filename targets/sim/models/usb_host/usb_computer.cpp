// One host thread runs the computer: enumeration, DHCP, then a loop that hands frames between the
// device and slirp and serves slirp's sockets and timers. Slirp's clock is device time, and its
// timers wake the loop through events on the device clock, so its TCP works in either clock.
// Virtual time holds while the loop works and is let go while it waits.
#include "models/usb_host/usb_computer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <slirp/libslirp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/machine.h"
#include "models/usb_host/ip_frames.h"
#include "models/usb_host/usb_host.h"

namespace {

// One slirp timer. Slirp holds its address as the handle, so each is allocated on its own and
// stays put when the vector grows.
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
// After a part of a TCP host program's answer, how long device time waits for more of it.
constexpr std::chrono::milliseconds kTcpAnswerPartsHold{100};

// One device connection to a TCP host service. Slirp cannot forward the computer's own address,
// so the device's segments to it are readdressed to an alias of the network, whose slirp
// forward connects to a Unix socket of this model; the model joins that to a TCP connection to
// the host program.
struct TcpRelay {
    int device_fd = -1;  // slirp's side (Unix socket)
    int host_fd = -1;    // the host program's side
    bool host_connected = false;
    std::string to_host;    // device bytes not yet written
    std::string to_device;  // host bytes not yet written
    bool device_eof = false;
    bool host_eof = false;
    std::chrono::steady_clock::time_point answer_due{};
    bool awaiting = false;
};

// Host connections of one service waiting for slirp's side at most; the oldest makes room.
constexpr size_t kTcpWaitingMax = 8;

struct TcpServiceListener {
    uint16_t port;
    uint16_t host_port;
    int fd;
    std::string path;
    // Host connections made when the device's SYN came, oldest first, with the device port they
    // are for; slirp connects to the Unix socket in the same order.
    std::deque<std::pair<uint16_t, int>> connected;
};

std::vector<UsbHostService>* pending_host_services = new std::vector<UsbHostService>;

struct Computer {
    std::vector<UsbForward> forwards;
    UsbComputerListenFailure on_listen_failure = nullptr;
    std::vector<UsbHostService> host_services;
    UsbHostLease lease;
    std::vector<UdpRelay> udp_relays;
    Ip4Address alias{};  // where the device's TCP to a host service is readdressed for slirp
    std::string socket_folder;
    std::vector<TcpServiceListener> tcp_listeners;
    std::vector<std::unique_ptr<TcpRelay>> tcp_relays;
    UsbHost* host = nullptr;
    Slirp* slirp = nullptr;
    int wake_pipe[2] = {-1, -1};
    std::mutex timers_lock;
    std::vector<std::unique_ptr<SlirpTimer>> timers;
    std::vector<pollfd> fds;
};

// Set before the thread starts. The event lambdas capture nothing and reach everything through it.
Computer* computer;

// Ends the loop's poll by putting a byte in the pipe. The write result can be ignored: when the
// pipe is full, a wake-up is already waiting in it.
void wake_loop() {
    const char byte = 1;
    (void)!write(computer->wake_pipe[1], &byte, 1);
}

// ---- Readdressing TCP to host services -----------------------------------------------------------

bool is_tcp_service_port(uint16_t port) {
    for (const UsbHostService& service : computer->host_services) {
        if (!service.is_udp && service.port == port) return true;
    }
    return false;
}

uint16_t sum_to_checksum(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint32_t add_words(const uint8_t* data, size_t size, uint32_t sum) {
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
    return sum;
}

// In an IPv4 TCP frame whose address at `address_offset` (12 source, 16 destination) is `from`
// and whose port at `port_offset` (0 source, 2 destination) is a TCP host service, puts `to` in
// its place and renews both checksums.
void readdress_tcp(uint8_t* frame, size_t size, size_t address_offset, size_t port_offset, const Ip4Address& from,
                   const Ip4Address& to) {
    if (size < 14 + 20 + 20 || frame[12] != 0x08 || frame[13] != 0x00) return;
    uint8_t* ip = frame + 14;
    const size_t header = static_cast<size_t>(ip[0] & 0x0F) * 4;
    const size_t total = static_cast<size_t>(ip[2] << 8 | ip[3]);
    if ((ip[0] >> 4) != 4 || ip[9] != 6 || header < 20 || total < header + 20 || 14 + total > size) return;
    if (std::memcmp(ip + address_offset, from.data(), 4) != 0) return;
    uint8_t* tcp = ip + header;
    if (!is_tcp_service_port(static_cast<uint16_t>(tcp[port_offset] << 8 | tcp[port_offset + 1]))) return;
    std::memcpy(ip + address_offset, to.data(), 4);
    ip[10] = ip[11] = 0;
    const uint16_t ip_sum = sum_to_checksum(add_words(ip, header, 0));
    ip[10] = static_cast<uint8_t>(ip_sum >> 8);
    ip[11] = static_cast<uint8_t>(ip_sum);
    const size_t segment = total - header;
    tcp[16] = tcp[17] = 0;
    uint32_t sum = add_words(ip + 12, 8, 6 + static_cast<uint32_t>(segment));
    const uint16_t tcp_sum = sum_to_checksum(add_words(tcp, segment, sum));
    tcp[16] = static_cast<uint8_t>(tcp_sum >> 8);
    tcp[17] = static_cast<uint8_t>(tcp_sum);
}

// libslirp listens on a forward's host port with a backlog of one, so a computer's program opening
// several connections at once sees all but one dropped and retried a second later (a real
// computer's stack queues them). The forward's listening socket is found by its port and given the
// host's usual backlog; the device's own listen backlog still decides what it takes.
void widen_backlog(uint16_t host_port) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return;
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(fds)) continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) continue;
        if (ntohs(address.sin_port) == host_port && address.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
            listen(fd, SOMAXCONN);
        }
    }
    closedir(fds);
}

TcpServiceListener* tcp_listener_for(uint16_t port) {
    for (TcpServiceListener& listener : computer->tcp_listeners) {
        if (listener.port == port) return &listener;
    }
    return nullptr;
}

// The computer's answer to a SYN for a port whose host program is not listening: RST and ACK,
// as a computer with nothing on that port answers.
std::vector<uint8_t> refusal_for(const uint8_t* frame, size_t header) {
    const uint8_t* ip = frame + 14;
    const uint8_t* tcp = ip + header;
    std::vector<uint8_t> answer(14 + 20 + 20, 0);
    uint8_t* p = answer.data();
    std::memcpy(p, frame + 6, 6);
    std::memcpy(p + 6, frame, 6);
    p[12] = 0x08;
    uint8_t* out_ip = p + 14;
    out_ip[0] = 0x45;
    out_ip[3] = 40;
    out_ip[8] = 64;
    out_ip[9] = 6;
    std::memcpy(out_ip + 12, ip + 16, 4);
    std::memcpy(out_ip + 16, ip + 12, 4);
    const uint16_t ip_sum = sum_to_checksum(add_words(out_ip, 20, 0));
    out_ip[10] = static_cast<uint8_t>(ip_sum >> 8);
    out_ip[11] = static_cast<uint8_t>(ip_sum);
    uint8_t* out_tcp = out_ip + 20;
    std::memcpy(out_tcp, tcp + 2, 2);
    std::memcpy(out_tcp + 2, tcp, 2);
    const uint32_t ack = (uint32_t(tcp[4]) << 24 | uint32_t(tcp[5]) << 16 | uint32_t(tcp[6]) << 8 | tcp[7]) + 1;
    for (int i = 0; i < 4; i++) out_tcp[8 + i] = static_cast<uint8_t>(ack >> (24 - 8 * i));
    out_tcp[12] = 0x50;
    out_tcp[13] = 0x14;  // RST, ACK
    const uint16_t tcp_sum = sum_to_checksum(add_words(out_tcp, 20, add_words(out_ip + 12, 8, 6 + 20)));
    out_tcp[16] = static_cast<uint8_t>(tcp_sum >> 8);
    out_tcp[17] = static_cast<uint8_t>(tcp_sum);
    return answer;
}

// A device SYN to a TCP host service: the host connection is made now (on the loopback it is
// taken or refused at once), so that a missing program refuses the device's connection instead of
// slirp accepting one that leads nowhere. True when the frame was answered here.
bool refuse_or_connect(const std::vector<uint8_t>& frame) {
    if (frame.size() < 14 + 20 + 20 || frame[12] != 0x08 || frame[13] != 0x00) return false;
    const uint8_t* ip = frame.data() + 14;
    const size_t header = static_cast<size_t>(ip[0] & 0x0F) * 4;
    if ((ip[0] >> 4) != 4 || ip[9] != 6 || header < 20 || frame.size() < 14 + header + 20) return false;
    if (std::memcmp(ip + 16, computer->lease.address.data(), 4) != 0) return false;
    const uint8_t* tcp = ip + header;
    if ((tcp[13] & 0x12) != 0x02) return false;  // only a SYN without ACK opens a connection
    TcpServiceListener* listener = tcp_listener_for(static_cast<uint16_t>(tcp[2] << 8 | tcp[3]));
    if (listener == nullptr) return false;
    const uint16_t device_port = static_cast<uint16_t>(tcp[0] << 8 | tcp[1]);
    for (const auto& waiting : listener->connected) {
        if (waiting.first == device_port) return false;  // a repeated SYN
    }
    const int host_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener->host_port);
    bool connected = host_fd >= 0 && connect(host_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && host_fd >= 0 && errno == EINPROGRESS) {
        // A program whose backlog is full: it gets the hold's time to take the connection.
        pollfd item{host_fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = poll(&item, 1, static_cast<int>(kUdpAnswerHold.count())) > 0 &&
                    getsockopt(host_fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        if (host_fd >= 0) close(host_fd);
        computer->host->send_frame(refusal_for(frame.data(), header));
        return true;
    }
    if (listener->connected.size() == kTcpWaitingMax) {  // SYNs that never became connections
        close(listener->connected.front().second);
        listener->connected.pop_front();
    }
    listener->connected.emplace_back(device_port, host_fd);
    return false;
}

// ---- Slirp callbacks -------------------------------------------------------------------------------

ssize_t send_packet(const void* buffer, size_t length, void*) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::vector<uint8_t> frame(bytes, bytes + length);
    if (!computer->tcp_listeners.empty()) {
        readdress_tcp(frame.data(), frame.size(), 12, 0, computer->alias, computer->lease.address);
    }
    computer->host->send_frame(frame);
    return static_cast<ssize_t>(length);
}

void guest_error(const char* message, void*) { std::fprintf(stderr, "orvex_sim: USB computer: %s\n", message); }

// Device time is in microseconds and slirp wants nanoseconds.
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
    // The same expiry in two units: 5 ms is kept as 5,000,000 ns for run_due_timers and scheduled
    // at 5000 us.
    const MachineTime when = static_cast<MachineTime>(expire_ms) * 1000;
    // The event only wakes the loop. The slirp callback itself runs later from run_due_timers, on
    // the computer's own thread, because events fire on whichever thread moves time on.
    t->event = machine_schedule_at(when, [] {
        computer->host->port().host_wake();
        wake_loop();
    });
}

// Nothing to register, since the loop asks slirp for its descriptors again before each poll.
void register_poll_fd(int, void*) {}
void unregister_poll_fd(int, void*) {}
void notify(void*) { wake_loop(); }

// Filled by position, so the order must follow the members of SlirpCb.
const SlirpCb kCallbacks = {send_packet, guest_error, clock_get_ns, timer_new, timer_free, timer_mod,
                            register_poll_fd, unregister_poll_fd, notify, nullptr};

// The returned index is what slirp later passes to get_revents. Slot 0 is the wake pipe, so
// slirp's first descriptor gets 1.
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
    // poll reports errors and hang-ups unasked, which is why add_poll does not request them.
    if (revents & POLLERR) events |= SLIRP_POLL_ERR;
    if (revents & POLLHUP) events |= SLIRP_POLL_HUP;
    return events;
}

void run_due_timers() {
    const int64_t now = clock_get_ns(nullptr);
    // Due timers are collected under the lock and called after it is released, because a callback
    // may create or re-arm a timer and would block on the same lock.
    std::vector<SlirpTimer*> due;
    {
        std::lock_guard<std::mutex> guard(computer->timers_lock);
        for (auto& t : computer->timers) {
            if (t->expire_ns >= 0 && t->expire_ns <= now) {
                // Disarmed before the callback runs, so a timer that re-arms itself keeps its new
                // expiry.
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
    for (auto& relay : computer->tcp_relays) {
        if (!relay->awaiting) continue;
        if (relay->answer_due <= now) {
            relay->awaiting = false;
            continue;
        }
        const int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(relay->answer_due - now).count());
        hold = std::max(hold, left);
    }
    return hold;
}

// ---- TCP host services -------------------------------------------------------------------------

// An address of the network that is neither the device's, the computer's, nor the network's or
// broadcast address: the device never sees it.
Ip4Address choose_alias(const UsbHostLease& lease) {
    uint32_t network = 0, mask = 0, device = 0, own = 0;
    for (int i = 0; i < 4; i++) {
        network = network << 8 | (lease.address[i] & lease.netmask[i]);
        mask = mask << 8 | lease.netmask[i];
        device = device << 8 | lease.server[i];
        own = own << 8 | lease.address[i];
    }
    uint32_t candidate = (network | ~mask) - 1;
    while (candidate == device || candidate == own) candidate--;
    return Ip4Address{uint8_t(candidate >> 24), uint8_t(candidate >> 16), uint8_t(candidate >> 8), uint8_t(candidate)};
}

void remove_socket_folder() {
    if (computer == nullptr || computer->socket_folder.empty()) return;
    for (const TcpServiceListener& listener : computer->tcp_listeners) unlink(listener.path.c_str());
    rmdir(computer->socket_folder.c_str());
}

bool listen_for_tcp_services() {
    char folder[] = "/tmp/orvex_host_services.XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    computer->socket_folder = folder;
    std::atexit(remove_socket_folder);
    for (const UsbHostService& service : computer->host_services) {
        if (service.is_udp) continue;
        TcpServiceListener listener{service.port, service.host_port, -1, std::string(folder) + "/" + std::to_string(service.port)};
        listener.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", listener.path.c_str());
        if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener.fd, 8) != 0) {
            return false;
        }
        computer->tcp_listeners.push_back(listener);
    }
    return true;
}

void accept_tcp_connection(TcpServiceListener& listener) {
    for (;;) {
        const int device_fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (device_fd < 0) return;
        if (listener.connected.empty()) {
            close(device_fd);
            continue;
        }
        auto relay = std::make_unique<TcpRelay>();
        relay->device_fd = device_fd;
        relay->host_fd = listener.connected.front().second;
        relay->host_connected = true;
        listener.connected.pop_front();
        computer->tcp_relays.push_back(std::move(relay));
    }
}

// Moves what is readable from `from` into `pending` (only while `pending` is empty, so a slow
// reader holds back a fast writer); false at the end of the stream or an error.
bool read_side(int from, std::string* pending) {
    if (!pending->empty()) return true;
    char buffer[16384];
    const ssize_t n = recv(from, buffer, sizeof buffer, 0);
    if (n > 0) {
        pending->assign(buffer, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool write_side(int to, std::string* pending) {
    if (pending->empty()) return true;
    const ssize_t n = send(to, pending->data(), pending->size(), MSG_NOSIGNAL);
    if (n > 0) pending->erase(0, static_cast<size_t>(n));
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

// One relay's turn after poll; false when it has ended (both sides closed).
bool serve_tcp_relay(TcpRelay& relay, short device_events, short host_events) {
    if (!relay.host_connected && (host_events & (POLLOUT | POLLERR | POLLHUP))) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(relay.host_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return false;  // the program went away since the device's SYN
        relay.host_connected = true;
    }
    if (!relay.host_connected) return true;
    if (!relay.device_eof && (device_events & (POLLIN | POLLHUP | POLLERR))) {
        const bool had = !relay.to_host.empty();
        if (!read_side(relay.device_fd, &relay.to_host)) relay.device_eof = true;
        if (!had && !relay.to_host.empty()) {
            relay.awaiting = true;
            relay.answer_due = std::chrono::steady_clock::now() + kUdpAnswerHold;
        }
    }
    if (!relay.host_eof && (host_events & (POLLIN | POLLHUP | POLLERR))) {
        if (!read_side(relay.host_fd, &relay.to_device)) relay.host_eof = true;
        if (relay.host_eof) {
            relay.awaiting = false;
        } else if (!relay.to_device.empty()) {
            // An answer may come in parts (a TLS server's session tickets, then the answer of the
            // program behind it): the host program keeps a short hold after each part.
            relay.awaiting = true;
            relay.answer_due = std::chrono::steady_clock::now() + kTcpAnswerPartsHold;
        }
    }
    if (!write_side(relay.host_fd, &relay.to_host) || !write_side(relay.device_fd, &relay.to_device)) return false;
    if (relay.device_eof && relay.to_host.empty()) shutdown(relay.host_fd, SHUT_WR);
    if (relay.host_eof && relay.to_device.empty()) shutdown(relay.device_fd, SHUT_WR);
    return !(relay.device_eof && relay.host_eof && relay.to_host.empty() && relay.to_device.empty());
}

size_t add_tcp_poll_items() {
    const size_t first = computer->fds.size();
    for (const TcpServiceListener& listener : computer->tcp_listeners) computer->fds.push_back(pollfd{listener.fd, POLLIN, 0});
    for (const auto& relay : computer->tcp_relays) {
        short device = relay->device_eof || !relay->to_host.empty() ? 0 : POLLIN;
        if (!relay->to_device.empty()) device |= POLLOUT;
        short host = relay->host_eof || !relay->to_device.empty() ? 0 : POLLIN;
        if (!relay->host_connected || !relay->to_host.empty()) host |= POLLOUT;
        if (!relay->host_connected) device = 0;
        computer->fds.push_back(pollfd{relay->device_fd, device, 0});
        computer->fds.push_back(pollfd{relay->host_fd, host, 0});
    }
    return first;
}

void serve_tcp_services(size_t first) {
    const size_t relays = computer->tcp_relays.size();
    for (size_t i = 0; i < relays; i++) {
        TcpRelay& relay = *computer->tcp_relays[i];
        const pollfd& device = computer->fds[first + computer->tcp_listeners.size() + 2 * i];
        const pollfd& host = computer->fds[first + computer->tcp_listeners.size() + 2 * i + 1];
        if (!serve_tcp_relay(relay, device.revents, host.revents)) {
            close(relay.device_fd);
            close(relay.host_fd);
            relay.device_fd = relay.host_fd = -1;
        }
    }
    computer->tcp_relays.erase(std::remove_if(computer->tcp_relays.begin(), computer->tcp_relays.end(),
                                              [](const auto& relay) { return relay->device_fd < 0; }),
                               computer->tcp_relays.end());
    for (size_t i = 0; i < computer->tcp_listeners.size(); i++) {
        if (computer->fds[first + i].revents & POLLIN) accept_tcp_connection(computer->tcp_listeners[i]);
    }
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
    computer->alias = choose_alias(lease);
    if (!listen_for_tcp_services()) std::fprintf(stderr, "orvex_sim: USB computer: no Unix sockets for the TCP host services\n");
    for (const TcpServiceListener& listener : computer->tcp_listeners) {
        in_addr alias{};
        std::memcpy(&alias.s_addr, computer->alias.data(), 4);
        if (slirp_add_unix(computer->slirp, listener.path.c_str(), &alias, listener.port) != 0) {
            std::fprintf(stderr, "orvex_sim: USB computer: cannot carry TCP port %u\n", listener.port);
        }
    }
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
            // Free at the start, taken since: the forward asked for cannot be given.
            const std::string problem = "--forward " + std::to_string(forward.host_port) + ":" +
                                        std::to_string(forward.device_port) + ": 127.0.0.1:" +
                                        std::to_string(forward.host_port) + " was taken while the device started";
            if (computer->on_listen_failure != nullptr) computer->on_listen_failure(problem);
            std::fprintf(stderr, "orvex_sim: %s\n", problem.c_str());
        } else {
            widen_backlog(forward.host_port);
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
            if (relay_to_host_service(frame)) continue;
            if (!computer->tcp_listeners.empty()) {
                if (refuse_or_connect(frame)) continue;
                readdress_tcp(frame.data(), frame.size(), 16, 2, computer->lease.address, computer->alias);
            }
            slirp_input(computer->slirp, frame.data(), static_cast<int>(frame.size()));
        }
        run_due_timers();
        computer->fds.clear();
        computer->fds.push_back(pollfd{computer->wake_pipe[0], POLLIN, 0});
        uint32_t timeout_ms = UINT32_MAX;
        slirp_pollfds_fill(computer->slirp, &timeout_ms, add_poll, nullptr);
        const size_t relays_index = computer->fds.size();
        for (const UdpRelay& relay : computer->udp_relays) computer->fds.push_back(pollfd{relay.fd, POLLIN, 0});
        const size_t tcp_index = add_tcp_poll_items();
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
        if (ready > 0) serve_tcp_services(tcp_index);
    }
}

void computer_thread() {
    UsbHost host(board_usb_port());
    computer->host = &host;
    host.set_frame_listener(wake_loop);
    host.port().host_set_waker(wake_loop);
    UsbHostDevice device;
    // As a computer does, a failed enumeration is tried again from a bus reset, a few times.
    constexpr int kEnumerationTries = 3;
    std::string problem = host.enumerate(&device, 600'000);
    const auto attached = [&host] { return host.port().host_wait_connected(0); };
    for (int attempt = 1; attempt < kEnumerationTries && !problem.empty() && attached(); ++attempt) {
        std::fprintf(stderr, "orvex_sim: USB computer: %s; enumerating again\n", problem.c_str());
        device = UsbHostDevice{};
        problem = host.enumerate(&device, 600'000);
    }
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
    // The kernel picks the port at bind and getsockname tells which. If either call fails the
    // result stays 0, which the caller reports.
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
    // %n must reach the end of the text, so trailing characters are refused. The character test
    // also rejects what %u would accept, such as a leading space or sign. Five digits per number
    // rule out overflow, and 99999 is left for the range check.
    if (std::sscanf(text.c_str(), "%5u:%5u%n", &host, &device, &consumed) != 2 || static_cast<size_t>(consumed) != text.size() ||
        text.find_first_not_of("0123456789:") != std::string::npos) {
        return "--forward takes HOST_PORT:DEVICE_PORT";
    }
    // Host port 0 is allowed and asks usb_computer_start to choose a free one.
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

std::vector<UsbForward> usb_computer_start(const std::vector<UsbForward>& forwards, std::string* problem,
                                           UsbComputerListenFailure on_listen_failure) {
    MachineHostHeapScope host_heap;
    computer = new Computer;  // lives until the process ends
    computer->forwards = forwards;
    computer->on_listen_failure = on_listen_failure;
    computer->host_services = *pending_host_services;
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
