// The Wi-Fi network model: one host thread hands frames between the radio and libslirp, answers
// names and ARP for the host services' addresses, relays host services and keeps the network
// closed. See wifi_network.h for what the device may reach.
#include "models/wifi_network/wifi_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <slirp/libslirp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/machine.h"
#include "models/coprocessor/wifi_radio.h"
#include "models/usb_host/ip_frames.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frame = std::vector<uint8_t>;

constexpr Ip4Address kNetwork{10, 0, 2, 0};
constexpr Ip4Address kGateway{10, 0, 2, 2};
constexpr Ip4Address kNameServer{10, 0, 2, 3};
constexpr Ip4Address kDevice{10, 0, 2, 15};
constexpr Ip4Address kAlias{10, 0, 2, 254};  // where slirp carries the gateway's TCP services
constexpr uint8_t kFirstNameAddress = 100;
// Sender address of the frames that are built here, whichever of the gateway, the name server or a
// named service they speak for. ARP requests for the names are answered with it too; handle_ip4
// then sorts frames by IP address and port, not by MAC.
constexpr MacAddress kGatewayMac{0x52, 0x55, 10, 0, 2, 2};
// Largest IP packet in bytes. Slirp gets it for both directions, and relay_answers cuts a UDP
// payload to 1005 - 28 = 977 bytes so that the IP header (20) and the UDP header (8) still fit.
constexpr int kMtu = 1005;
// Host time for which device time stands still after a request went to a host program, so that a
// quick answer reaches the device before its own timeouts advance.
constexpr std::chrono::milliseconds kAnswerHold{250};
// After a part of a TCP host program's answer, how long device time waits for more of it.
constexpr std::chrono::milliseconds kAnswerPartsHold{100};
constexpr size_t kUdpRelaysMax = 16;
// The messages on stderr stop after this many drops; the counter goes on.
constexpr size_t kDropsTold = 10;

// A timer that slirp asked for. `expire_ns` is in device time and -1 while the timer is idle;
// `event` is the machine event that wakes the network thread at that time, 0 for none. The event
// never runs the callback itself: run_due_timers does, on the network thread.
struct SlirpTimer {
    SlirpTimerCb callback;
    void* opaque;
    int64_t expire_ns = -1;
    MachineEventId event = 0;
};

// One UDP conversation, known by the service's address and port and the device's own port. Each
// has its own host socket, so an answer that comes in on `fd` tells by itself which device port it
// belongs to.
struct UdpRelay {
    int fd = -1;
    Ip4Address service{};
    uint16_t port = 0;
    uint16_t device_port = 0;
    MacAddress device_mac{};
    // In host time, and of meaning only while `awaiting` is set; hold_ms clears that flag once the
    // time is past.
    Clock::time_point answer_due{};
    bool awaiting = false;
};

struct TcpListener {
    // Points into network->config.services, so that vector must not change once the listeners
    // exist.
    const WifiHostService* service;
    int fd;
    std::string path;
};

// Joins a connection that slirp opened on a service's Unix socket to the host program's TCP
// socket. Each direction keeps the bytes not yet written in its string, and an end of stream is
// passed on only after that string has drained.
struct TcpRelay {
    int device_fd = -1;
    int host_fd = -1;
    std::string to_host, to_device;
    bool device_eof = false, host_eof = false;
    Clock::time_point answer_due{};
    bool awaiting = false;
};

struct Network : WifiAirNetwork {
    WifiNetworkConfig config;
    std::vector<std::string> names;  // distinct names, in order: name i is at 10.0.2.(100 + i)
    Slirp* slirp = nullptr;
    int wake_pipe[2] = {-1, -1};
    // `holding` is true while this model has the machine's time held, and `waiting` while the
    // network thread is, or is about to be, asleep in poll. Both change only under this lock, so
    // that a hold is taken once and released once, whichever thread takes it.
    std::mutex lock;  // inbox, hold flags
    std::deque<Frame> inbox;
    bool waiting = false, holding = false;
    // Atomic, as wifi_network_set_dhcp writes it without a lock while the network thread reads it.
    std::atomic<bool> dhcp_on{true};
    std::atomic<size_t> dropped{0};
    // Covers the list and the timers' fields. It must not be held while a slirp callback runs,
    // because the callback may call timer_mod, which takes it again.
    std::mutex timers_lock;
    std::vector<std::unique_ptr<SlirpTimer>> timers;
    // Built anew in each round of serve: the wake pipe at index 0, then slirp's sockets, then the
    // relays' in the order add_relay_polls puts them. Indexes into it are good for that round
    // only.
    std::vector<pollfd> fds;
    std::vector<UdpRelay> udp_relays;
    std::vector<TcpListener> tcp_listeners;
    std::vector<std::unique_ptr<TcpRelay>> tcp_relays;
    std::string socket_folder;
    Ip4Address device = kDevice;  // where the forwards carry host connections: the device's address

    // Only queues the frame; slirp is left to the network thread. The hold is taken before the
    // wake-up, on behalf of a sleeping network thread, so that device time cannot run on between
    // the frame's sending and its handling.
    void from_device(const uint8_t* frame, size_t size) override {
        std::lock_guard<std::mutex> guard(lock);
        inbox.emplace_back(frame, frame + size);
        hold_if_waiting();
        wake();
    }
    // The caller must hold `lock`. Does nothing when the network thread is awake, since it then
    // has its own hold, or when an earlier wake-up already took one.
    void hold_if_waiting() {
        if (waiting && !holding) {
            machine_hold_time();
            holding = true;
        }
    }
    void wake() {
        const char byte = 1;
        (void)!write(wake_pipe[1], &byte, 1);
    }
    // Called around the poll by the network thread. If a waker has taken the hold in the meantime,
    // `holding` is already true and set_active(true) only adopts it; a second machine_hold_time
    // would have no matching release.
    void set_active(bool active) {
        std::lock_guard<std::mutex> guard(lock);
        waiting = !active;
        if (active && !holding) machine_hold_time();
        if (!active && holding) machine_release_time();
        holding = active;
    }
};

Network* network;

// ---- Addresses -------------------------------------------------------------------------------------

Ip4Address name_address(size_t index) { return {10, 0, 2, static_cast<uint8_t>(kFirstNameAddress + index)}; }

// Where the device reaches a service: the gateway, or its name's address.
Ip4Address service_address(const WifiHostService& service) {
    if (service.name.empty()) return kGateway;
    // The name must be in the list. wifi_network_start fills the list from the same services
    // before this is first called.
    const auto it = std::find(network->names.begin(), network->names.end(), service.name);
    return name_address(static_cast<size_t>(it - network->names.begin()));
}

// `port` is the port the device addresses, not the host program's `host_port`. TCP and UDP
// services are kept apart, so the same address and port may serve one of each.
const WifiHostService* service_at(const Ip4Address& address, uint16_t port, bool udp) {
    for (const WifiHostService& service : network->config.services) {
        if (service.is_udp == udp && service.port == port && service_address(service) == address) return &service;
    }
    return nullptr;
}

bool is_name_address(const Ip4Address& address) {
    return address[0] == 10 && address[1] == 0 && address[2] == 2 && address[3] >= kFirstNameAddress &&
           address[3] < kFirstNameAddress + network->names.size();
}

// ---- Frames ----------------------------------------------------------------------------------------

struct Ip4View {
    // The ports stay 0 for protocols other than TCP (6) and UDP (17), and for a frame too short to
    // carry them.
    uint8_t protocol;
    Ip4Address source, destination;
    size_t header;  // IP header length
    uint16_t source_port = 0, destination_port = 0;
};

bool view_ip4(const Frame& frame, Ip4View* view) {
    if (frame.size() < 14 + 20 || frame[12] != 0x08 || frame[13] != 0x00) return false;
    const uint8_t* ip = frame.data() + 14;
    // The low half of the first byte counts 32-bit words: 0x45 means version 4 and 5 * 4 = 20
    // bytes of header. Less than 20 is refused below, as the fixed fields would not fit.
    view->header = static_cast<size_t>(ip[0] & 0x0F) * 4;
    if ((ip[0] >> 4) != 4 || view->header < 20 || frame.size() < 14 + view->header) return false;
    view->protocol = ip[9];
    std::copy(ip + 12, ip + 16, view->source.begin());
    std::copy(ip + 16, ip + 20, view->destination.begin());
    if ((view->protocol == 6 || view->protocol == 17) && frame.size() >= 14 + view->header + 4) {
        const uint8_t* ports = ip + view->header;
        view->source_port = static_cast<uint16_t>(ports[0] << 8 | ports[1]);
        view->destination_port = static_cast<uint16_t>(ports[2] << 8 | ports[3]);
    }
    return true;
}

// Adds big-endian 16-bit words to a running sum, so that calls can be chained over separate
// pieces; only the last piece may have an odd size. A last single byte counts as the high half: 01
// 02 03 gives 0x0102 + 0x0300 = 0x0402.
uint32_t add_words(const uint8_t* data, size_t size, uint32_t sum) {
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
    return sum;
}

// Folds the carries back into the low 16 bits and inverts: 0x2ABCD becomes 0xABCD + 2 = 0xABCF,
// and the result is 0x5430.
uint16_t checksum(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Puts `to` in place of the address at `offset` (12 source, 16 destination) of an IPv4 TCP frame
// and renews both checksums.
void readdress_tcp(Frame& frame, size_t offset, const Ip4Address& to) {
    uint8_t* ip = frame.data() + 14;
    const size_t header = static_cast<size_t>(ip[0] & 0x0F) * 4;
    // The length comes from the IP header, not from the frame, because a short frame may be padded
    // at its end and the padding does not belong to the TCP checksum. If the lengths do not fit,
    // the frame stays as it was.
    const size_t total = static_cast<size_t>(ip[2] << 8 | ip[3]);
    if (total < header + 20 || 14 + total > frame.size()) return;
    std::copy(to.begin(), to.end(), ip + offset);
    // A checksum field counts as zero while its own sum is taken. The address has to be in place
    // before either sum.
    ip[10] = ip[11] = 0;
    const uint16_t ip_sum = checksum(add_words(ip, header, 0));
    ip[10] = static_cast<uint8_t>(ip_sum >> 8);
    ip[11] = static_cast<uint8_t>(ip_sum);
    uint8_t* tcp = ip + header;
    const size_t segment = total - header;
    tcp[16] = tcp[17] = 0;
    // TCP's checksum also covers a pseudo header: both IP addresses (the 8 bytes from offset 12),
    // the protocol number 6 and the segment's length. This is why a changed address makes the TCP
    // checksum stale as well as the IP one.
    const uint16_t tcp_sum = checksum(add_words(tcp, segment, add_words(ip + 12, 8, 6 + static_cast<uint32_t>(segment))));
    tcp[16] = static_cast<uint8_t>(tcp_sum >> 8);
    tcp[17] = static_cast<uint8_t>(tcp_sum);
}

void to_device(const Frame& frame) {
    if (WifiRadio* radio = wifi_radio()) radio->frame_to_device(frame.data(), frame.size());
}

// Counts the frame and tells about it only when it was bound for outside 10.0.2.x. Multicast and
// broadcast (first byte 224 and up) and frames without an IPv4 view (`view` null) are counted
// silently. Atomic, because wifi_network_dropped_frames may read the counter from another thread.
void drop(const Frame& frame, const Ip4View* view) {
    const size_t count = ++network->dropped;
    const bool outside = view != nullptr && !(view->destination[0] == 10 && view->destination[1] == 0 &&
                                              view->destination[2] == 2) &&
                         view->destination[0] < 224 && view->destination != Ip4Address{255, 255, 255, 255};
    if (!outside || count > kDropsTold) return;
    std::fprintf(stderr, "orvex_sim: Wi-Fi network: dropped a frame to %u.%u.%u.%u (%zu dropped)\n",
                 view->destination[0], view->destination[1], view->destination[2], view->destination[3], count);
}

// ---- Names and ARP -----------------------------------------------------------------------------------

// The answer to one query for a name of the list: its A record, nothing for other types, NXDOMAIN
// for other names. Empty for a message that is no query.
std::vector<uint8_t> answer_query(const std::vector<uint8_t>& query) {
    // Needs the 12-byte header, the response bit clear and a question count of exactly 1 (bytes 4
    // and 5).
    if (query.size() < 12 || (query[2] & 0x80) != 0 || query[4] != 0 || query[5] != 1) return {};
    std::string name;
    size_t at = 12;
    // A name is a chain of length-prefixed labels ended by a zero. For "api.local" the labels
    // start at 12 and 16 and the zero is at 22, so the type is at 23, the class at 25 and the
    // question ends at 27.
    while (at < query.size() && query[at] != 0) {
        const size_t length = query[at];
        // 63 is the longest label; larger values are compression pointers, which are not followed
        // here. The second test keeps the label and at least one byte after it inside the message.
        if (length > 63 || at + 1 + length >= query.size()) return {};
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(query.data() + at + 1), length);
        at += 1 + length;
    }
    if (at + 5 > query.size()) return {};
    const size_t question_end = at + 5;
    const uint16_t type = static_cast<uint16_t>(query[at + 1] << 8 | query[at + 2]);
    // The copy keeps the query's id and question, which the asker matches the answer by. Whatever
    // followed the question is cut off.
    std::vector<uint8_t> answer(query.begin(), query.begin() + static_cast<long>(question_end));
    answer[2] = 0x84 | (query[2] & 0x01);  // response, authoritative, recursion as asked
    answer[3] = 0x80;
    // The answer, authority and additional counts start at zero. An additional record in the query
    // (EDNS, say) was cut off above, and a count left over from it would announce a record that is
    // not there.
    answer[6] = answer[7] = answer[8] = answer[9] = answer[10] = answer[11] = 0;
    // DNS names compare without regard to case, and some resolvers mix the case of their queries
    // on purpose.
    const auto known = std::find_if(network->names.begin(), network->names.end(),
                                    [&](const std::string& candidate) { return strcasecmp(candidate.c_str(), name.c_str()) == 0; });
    if (known == network->names.end()) {
        answer[3] |= 3;  // no such name
        return answer;
    }
    // The name exists but has no record of this type, so the answer is a success with no records.
    // A "no such name" to an IPv6 query could make the device give up on the name altogether.
    if (type != 1) return answer;
    answer[7] = 1;
    const Ip4Address address = name_address(static_cast<size_t>(known - network->names.begin()));
    // 0xC00C points back to the name at offset 12 of the message. Then come type A, class IN, a
    // lifetime of 60 seconds, the length 4 and the address.
    const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, address[0], address[1], address[2], address[3]};
    answer.insert(answer.end(), std::begin(record), std::end(record));
    return answer;
}

void answer_name_query(const UdpDatagram& query) {
    UdpDatagram reply;
    reply.source_mac = kGatewayMac;
    reply.destination_mac = query.source_mac;
    reply.source = kNameServer;
    reply.destination = query.source;
    reply.source_port = 53;
    reply.destination_port = query.source_port;
    reply.payload = answer_query(query.payload);
    // A message that answer_query rejects gets no reply at all.
    if (!reply.payload.empty()) to_device(ip_frames_build_udp(reply));
}

// ARP requests for the names' addresses are answered here: slirp knows only its own.
bool answer_arp(const Frame& frame) {
    // 42 bytes are the Ethernet header (14) and an IPv4 ARP packet (28). Byte 21 is the low byte
    // of the operation, 1 for a request. False leaves the frame to slirp.
    if (frame.size() < 42 || frame[12] != 0x08 || frame[13] != 0x06 || frame[21] != 1) return false;
    const Ip4Address target{frame[38], frame[39], frame[40], frame[41]};
    if (!is_name_address(target)) return false;
    Frame reply(42, 0);
    std::copy(frame.begin() + 6, frame.begin() + 12, reply.begin());
    std::copy(kGatewayMac.begin(), kGatewayMac.end(), reply.begin() + 6);
    // Ethernet type ARP, hardware type Ethernet, protocol IPv4, address lengths 6 and 4, operation
    // 2 (reply).
    const uint8_t head[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2};
    std::copy(std::begin(head), std::end(head), reply.begin() + 12);
    std::copy(kGatewayMac.begin(), kGatewayMac.end(), reply.begin() + 22);
    std::copy(target.begin(), target.end(), reply.begin() + 28);
    // The request's sender, its MAC and IP address together (10 bytes from 22), becomes the
    // reply's target.
    std::copy(frame.begin() + 22, frame.begin() + 32, reply.begin() + 32);
    to_device(reply);
    return true;
}

// ---- UDP host services -----------------------------------------------------------------------------

UdpRelay* udp_relay_for(const UdpDatagram& datagram, const WifiHostService& service) {
    for (UdpRelay& relay : network->udp_relays) {
        if (relay.service == datagram.destination && relay.port == service.port && relay.device_port == datagram.source_port) {
            return &relay;
        }
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(service.host_port);
    // Connecting a UDP socket sends nothing. It limits recv to datagrams from the service's port
    // and lets the kernel report a port where nobody listens as ECONNREFUSED.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    // A full table gives up the relay that was added first; an answer still on its way to that one
    // is lost. The network thread does this while it handles frames, before add_relay_polls lists
    // the sockets, so the poll indexes stay right.
    if (network->udp_relays.size() == kUdpRelaysMax) {
        close(network->udp_relays.front().fd);
        network->udp_relays.erase(network->udp_relays.begin());
    }
    UdpRelay relay;
    relay.fd = fd;
    relay.service = datagram.destination;
    relay.port = service.port;
    relay.device_port = datagram.source_port;
    network->udp_relays.push_back(relay);
    return &network->udp_relays.back();
}

void relay_datagram(const UdpDatagram& datagram, const WifiHostService& service) {
    UdpRelay* relay = udp_relay_for(datagram, service);
    if (relay == nullptr) return;
    // Renewed with each datagram, as the answers are addressed to the MAC seen last.
    relay->device_mac = datagram.source_mac;
    if (send(relay->fd, datagram.payload.data(), datagram.payload.size(), 0) >= 0) {
        relay->awaiting = true;
        relay->answer_due = Clock::now() + kAnswerHold;
    }
}

// `first` is the index in `fds` of the first UDP relay; the relays follow in the vector's order.
void relay_answers(size_t first) {
    for (size_t i = 0; i < network->udp_relays.size(); i++) {
        UdpRelay& relay = network->udp_relays[i];
        // A refused datagram shows up as POLLERR, not as data, and has to be read to clear it.
        if ((network->fds[first + i].revents & (POLLIN | POLLERR)) == 0) continue;
        uint8_t buffer[2048];
        ssize_t n;
        // Reads until the socket is empty. An answer of length 0 is a proper datagram and is
        // passed on as well, hence >= 0.
        while ((n = recv(relay.fd, buffer, sizeof buffer, 0)) >= 0) {
            UdpDatagram answer;
            answer.source_mac = kGatewayMac;
            answer.destination_mac = relay.device_mac;
            answer.source = relay.service;
            answer.destination = kDevice;
            answer.source_port = relay.port;
            answer.destination_port = relay.device_port;
            answer.payload.assign(buffer, buffer + std::min<ssize_t>(n, kMtu - 28));
            to_device(ip_frames_build_udp(answer));
            relay.awaiting = false;
        }
        // Nobody listens on the host port, so no answer will come and device time need not wait
        // out the rest of the 250 ms. `errno` is that of the recv that ended the loop.
        if (errno == ECONNREFUSED) relay.awaiting = false;
    }
}

// ---- The device's frames -----------------------------------------------------------------------------

bool is_forwarded_port(uint16_t port) {
    for (const WifiForward& forward : network->config.forwards) {
        if (forward.device_port == port) return true;
    }
    return false;
}

// Decides what each IPv4 frame may reach; whatever matches no rule ends in drop(). Slirp sees only
// DHCP, TCP to a known service and the device's side of forwarded connections.
void handle_ip4(Frame& frame, const Ip4View& view) {
    if (view.protocol == 17) {
        UdpDatagram datagram;
        if (!ip_frames_parse_udp(frame, &datagram)) return drop(frame, &view);
        // Tested before the services because a DHCP request usually goes to the broadcast address.
        // With DHCP off the request vanishes without an answer and does not count as dropped.
        if (datagram.destination_port == 67) {
            if (network->dhcp_on) slirp_input(network->slirp, frame.data(), static_cast<int>(frame.size()));
            return;
        }
        if (datagram.destination == kNameServer && datagram.destination_port == 53) return answer_name_query(datagram);
        if (const WifiHostService* service = service_at(datagram.destination, datagram.destination_port, true)) {
            return relay_datagram(datagram, *service);
        }
        return drop(frame, &view);
    }
    if (view.protocol == 6) {
        if (service_at(view.destination, view.destination_port, false) != nullptr) {
            if (view.destination == kGateway) readdress_tcp(frame, 16, kAlias);
            return slirp_input(network->slirp, frame.data(), static_cast<int>(frame.size()));
        }
        // Slirp lets a forwarded host connection appear to come from the gateway. The device's
        // segments for it therefore go to the gateway and carry the forwarded device port as their
        // source.
        if (view.destination == kGateway && is_forwarded_port(view.source_port)) {
            return slirp_input(network->slirp, frame.data(), static_cast<int>(frame.size()));
        }
    }
    drop(frame, &view);
}

// An address of the network that the device may hold: neither the network's own (its number, the
// gateway, the name server, the gateway's alias, the names) nor the broadcast, nor none yet.
bool is_device_address(const Ip4Address& address) {
    if (address[0] != kNetwork[0] || address[1] != kNetwork[1] || address[2] != kNetwork[2]) return false;
    if (address[3] == 0 || address[3] == 255) return false;
    return address != kGateway && address != kNameServer && address != kAlias && !is_name_address(address);
}

// The forwards follow the device's address: DHCP gives 10.0.2.15, a static join any other address of
// the network, and the device's first frame from there (its announcing ARP) moves them to it.
void follow_device_address(const Ip4Address& source) {
    if (!is_device_address(source) || source == network->device) return;
    network->device = source;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    in_addr device{};
    std::memcpy(&device.s_addr, source.data(), 4);
    for (const WifiForward& forward : network->config.forwards) {
        // The old forward has to go first: it still occupies the host port, and adding the new one
        // would fail.
        slirp_remove_hostfwd(network->slirp, 0, loopback, forward.host_port);
        if (slirp_add_hostfwd(network->slirp, 0, loopback, forward.host_port, device, forward.device_port) != 0) {
            std::fprintf(stderr, "orvex_sim: --wifi-forward %u:%u: 127.0.0.1:%u is taken\n", forward.host_port,
                         forward.device_port, forward.host_port);
        }
    }
}

void handle_device_frame(Frame& frame) {
    if (frame.size() >= 14 && frame[12] == 0x08 && frame[13] == 0x06) {
        // In an ARP packet the sender's IP address is at offset 14 of the packet, thus at 28 of
        // the frame.
        if (frame.size() >= 14 + 28) follow_device_address({frame[28], frame[29], frame[30], frame[31]});  // the sender
        if (!answer_arp(frame)) slirp_input(network->slirp, frame.data(), static_cast<int>(frame.size()));
        return;
    }
    Ip4View view;
    // Neither ARP nor usable IPv4, such as an IPv6 frame: counted, without a message.
    if (!view_ip4(frame, &view)) return drop(frame, nullptr);
    follow_device_address(view.source);
    handle_ip4(frame, view);
}

// ---- Slirp callbacks -----------------------------------------------------------------------------------

// Slirp's DHCP leaves out the router and the name server when it runs restricted: they are put in
// place of its end option (the reply keeps its size; its UDP checksum becomes "none").
void add_router_and_name_server(Frame& frame, const Ip4View& view) {
    // Offset of the first DHCP option: Ethernet (14), IP (20), UDP (8), the fixed BOOTP fields
    // (236) and the magic cookie (4), together 282. This holds only for an IP header without
    // options, hence the test for 20 below.
    constexpr size_t kOptions = 14 + 20 + 8 + 236 + 4;
    if (view.protocol != 17 || view.source_port != 67 || view.header != 20 || frame.size() < kOptions) return;
    // Walks to the end option (255). A zero is padding of one byte; other options take their code,
    // a length byte and that many bytes.
    size_t at = kOptions;
    while (at < frame.size() && frame[at] != 255) at += frame[at] == 0 ? 1 : 2 + (at + 1 < frame.size() ? frame[at + 1] : 0);
    // Option 3 is the router, 6 the name server, each with one 4-byte address, and 255 ends the
    // list anew. These 13 bytes must fit into what the reply has left after its end option,
    // otherwise it goes out unchanged.
    const uint8_t added[] = {3, 4, kGateway[0], kGateway[1], kGateway[2], kGateway[3],
                             6, 4, kNameServer[0], kNameServer[1], kNameServer[2], kNameServer[3], 255};
    if (at + sizeof added > frame.size()) return;
    std::copy(std::begin(added), std::end(added), frame.begin() + static_cast<long>(at));
    frame[14 + 20 + 6] = frame[14 + 20 + 7] = 0;
}

// Slirp's way out to the device. The frame is copied because it may be changed here. It is looked
// at a second time after the readdressing, so that the view matches the bytes.
ssize_t send_packet(const void* buffer, size_t length, void*) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    Frame frame(bytes, bytes + length);
    Ip4View view;
    if (view_ip4(frame, &view) && view.protocol == 6 && view.source == kAlias) readdress_tcp(frame, 12, kGateway);
    if (view_ip4(frame, &view)) add_router_and_name_server(frame, view);
    to_device(frame);
    return static_cast<ssize_t>(length);
}

void guest_error(const char* message, void*) { std::fprintf(stderr, "orvex_sim: Wi-Fi network: %s\n", message); }

// The machine's clock counts microseconds of device time, slirp wants nanoseconds. Slirp's
// timeouts thus stand still together with the device.
int64_t clock_get_ns(void*) { return static_cast<int64_t>(machine_now()) * 1000; }

void* timer_new(SlirpTimerCb callback, void* opaque, void*) {
    std::lock_guard<std::mutex> guard(network->timers_lock);
    network->timers.push_back(std::make_unique<SlirpTimer>(SlirpTimer{callback, opaque}));
    return network->timers.back().get();
}

// The pending event is cancelled first, so that a freed timer does not wake the thread later.
void timer_free(void* timer, void*) {
    std::lock_guard<std::mutex> guard(network->timers_lock);
    auto* t = static_cast<SlirpTimer*>(timer);
    if (t->event != 0) machine_cancel(t->event);
    network->timers.erase(std::remove_if(network->timers.begin(), network->timers.end(),
                                         [t](const auto& candidate) { return candidate.get() == t; }),
                          network->timers.end());
}

// Runs as a machine event, when a slirp timer or a poll timeout falls due in device time. It takes
// the hold before the wake-up for the same reason as from_device.
void wake_with_hold() {
    std::lock_guard<std::mutex> guard(network->lock);
    network->hold_if_waiting();
    network->wake();
}

// Moves the timer, replacing an earlier deadline. Slirp gives milliseconds: 5 becomes 5,000,000 ns
// for run_due_timers to compare and 5,000 µs for the machine event.
void timer_mod(void* timer, int64_t expire_ms, void*) {
    std::lock_guard<std::mutex> guard(network->timers_lock);
    auto* t = static_cast<SlirpTimer*>(timer);
    if (t->event != 0) machine_cancel(t->event);
    t->expire_ns = expire_ms * 1'000'000;
    t->event = machine_schedule_at(static_cast<MachineTime>(expire_ms) * 1000, wake_with_hold);
}

// Nothing to keep: slirp_pollfds_fill names slirp's sockets afresh in each round.
void register_poll_fd(int, void*) {}
void unregister_poll_fd(int, void*) {}
void notify(void*) { network->wake(); }

// The entries are matched by position, so their order must be that of SlirpCb.
const SlirpCb kCallbacks = {send_packet, guest_error, clock_get_ns, timer_new, timer_free, timer_mod,
                            register_poll_fd, unregister_poll_fd, notify, nullptr};

// The returned index is what slirp later hands to get_revents, so `fds` may grow but must not be
// reordered until slirp_pollfds_poll is done.
int add_poll(int fd, int events, void*) {
    short poll_events = 0;
    if (events & SLIRP_POLL_IN) poll_events |= POLLIN;
    if (events & SLIRP_POLL_OUT) poll_events |= POLLOUT;
    if (events & SLIRP_POLL_PRI) poll_events |= POLLPRI;
    network->fds.push_back(pollfd{fd, poll_events, 0});
    return static_cast<int>(network->fds.size() - 1);
}

int get_revents(int index, void*) {
    const short revents = network->fds[static_cast<size_t>(index)].revents;
    int events = 0;
    if (revents & POLLIN) events |= SLIRP_POLL_IN;
    if (revents & POLLOUT) events |= SLIRP_POLL_OUT;
    if (revents & POLLPRI) events |= SLIRP_POLL_PRI;
    if (revents & POLLERR) events |= SLIRP_POLL_ERR;
    if (revents & POLLHUP) events |= SLIRP_POLL_HUP;
    return events;
}

// Collects the due timers under the lock and calls them outside it, since a callback usually sets
// its timer again through timer_mod. A timer is marked idle before its call, so a new deadline set
// by the callback is kept.
void run_due_timers() {
    const int64_t now = clock_get_ns(nullptr);
    std::vector<SlirpTimer*> due;
    {
        std::lock_guard<std::mutex> guard(network->timers_lock);
        for (auto& t : network->timers) {
            if (t->expire_ns >= 0 && t->expire_ns <= now) {
                t->expire_ns = -1;
                t->event = 0;
                due.push_back(t.get());
            }
        }
    }
    for (SlirpTimer* t : due) t->callback(t->opaque);
}

// ---- TCP host services -------------------------------------------------------------------------------

void remove_socket_folder() {
    if (network == nullptr || network->socket_folder.empty()) return;
    for (const TcpListener& listener : network->tcp_listeners) unlink(listener.path.c_str());
    rmdir(network->socket_folder.c_str());
}

// Slirp can carry a guest address and port to a Unix socket. Each TCP service gets such a socket
// in a private temporary folder, and accept_tcp takes the connections from there on to the host
// program. Needs network->slirp. A service that cannot be set up is reported and skipped.
void listen_for_tcp_services() {
    char folder[] = "/tmp/orvex_wifi_services.XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    network->socket_folder = folder;
    std::atexit(remove_socket_folder);
    for (const WifiHostService& service : network->config.services) {
        if (service.is_udp) continue;
        TcpListener listener{&service, socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0),
                             std::string(folder) + "/" + std::to_string(network->tcp_listeners.size())};
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", listener.path.c_str());
        if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener.fd, 8) != 0) {
            std::fprintf(stderr, "orvex_sim: Wi-Fi network: cannot carry TCP port %u\n", service.port);
            continue;
        }
        in_addr at{};
        const Ip4Address carried = service.name.empty() ? kAlias : service_address(service);
        std::memcpy(&at.s_addr, carried.data(), 4);
        if (slirp_add_unix(network->slirp, listener.path.c_str(), &at, service.port) != 0) {
            std::fprintf(stderr, "orvex_sim: Wi-Fi network: cannot carry TCP port %u\n", service.port);
        }
        network->tcp_listeners.push_back(listener);
    }
}

// A device connection reached a service's Unix socket: it is joined to the host program, or
// closed at once when nothing listens there.
void accept_tcp(const TcpListener& listener) {
    // The listener does not block, so the loop takes the connections that wait and ends when
    // accept4 finds none.
    for (;;) {
        const int device_fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (device_fd < 0) return;
        // Left blocking until connect has returned, so that its result is final: connected or
        // refused. From then on the socket must not block, because one thread serves the whole
        // network.
        const int host_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener.service->host_port);
        if (host_fd < 0 || connect(host_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (host_fd >= 0) close(host_fd);
            close(device_fd);
            continue;
        }
        fcntl(host_fd, F_SETFL, O_NONBLOCK);
        auto relay = std::make_unique<TcpRelay>();
        relay->device_fd = device_fd;
        relay->host_fd = host_fd;
        network->tcp_relays.push_back(std::move(relay));
    }
}

// Reads only into an empty string, so at most 16 KiB wait per direction and a slow receiver holds
// back its sender. False means the end of the stream or an error; having nothing to read just now
// is no end.
bool read_side(int from, std::string* pending) {
    if (!pending->empty()) return true;
    char buffer[16384];
    const ssize_t n = recv(from, buffer, sizeof buffer, 0);
    if (n > 0) pending->assign(buffer, static_cast<size_t>(n));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Sends what the socket takes and keeps the rest for the next round. MSG_NOSIGNAL turns a closed
// peer into an error result instead of a SIGPIPE that would end the process.
bool write_side(int to, std::string* pending) {
    if (pending->empty()) return true;
    const ssize_t n = send(to, pending->data(), pending->size(), MSG_NOSIGNAL);
    if (n > 0) pending->erase(0, static_cast<size_t>(n));
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

// Moves what can be moved both ways; false tells serve_relays to close the pair. That is the case
// after a failed write, or when both sides have ended and nothing is left to deliver.
bool serve_tcp_relay(TcpRelay& relay, short device_events, short host_events) {
    if (!relay.device_eof && (device_events & (POLLIN | POLLHUP | POLLERR))) {
        // The hold starts only with newly read bytes. While older ones still wait to be written,
        // read_side reads nothing and the deadline is not pushed on.
        const bool had = !relay.to_host.empty();
        if (!read_side(relay.device_fd, &relay.to_host)) relay.device_eof = true;
        if (!had && !relay.to_host.empty()) {
            relay.awaiting = true;
            relay.answer_due = Clock::now() + kAnswerHold;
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
            relay.answer_due = Clock::now() + kAnswerPartsHold;
        }
    }
    if (!write_side(relay.host_fd, &relay.to_host) || !write_side(relay.device_fd, &relay.to_device)) return false;
    // One side's end closes only the writing half of the other, and only once the pending bytes
    // are out. A device that ends its request this way can still receive the answer.
    if (relay.device_eof && relay.to_host.empty()) shutdown(relay.host_fd, SHUT_WR);
    if (relay.host_eof && relay.to_device.empty()) shutdown(relay.device_fd, SHUT_WR);
    return !(relay.device_eof && relay.host_eof && relay.to_host.empty() && relay.to_device.empty());
}

size_t add_relay_polls() {
    const size_t first = network->fds.size();
    for (const UdpRelay& relay : network->udp_relays) network->fds.push_back(pollfd{relay.fd, POLLIN, 0});
    for (const TcpListener& listener : network->tcp_listeners) network->fds.push_back(pollfd{listener.fd, POLLIN, 0});
    for (const auto& relay : network->tcp_relays) {
        // Reading is asked for only while the string it fills is empty, writing only while there
        // is something to write. Otherwise poll would return at once, again and again, for a
        // socket that cannot be served.
        short device = relay->device_eof || !relay->to_host.empty() ? 0 : POLLIN;
        if (!relay->to_device.empty()) device |= POLLOUT;
        short host = relay->host_eof || !relay->to_device.empty() ? 0 : POLLIN;
        if (!relay->to_host.empty()) host |= POLLOUT;
        network->fds.push_back(pollfd{relay->device_fd, device, 0});
        network->fds.push_back(pollfd{relay->host_fd, host, 0});
    }
    return first;
}

// Uses the order of add_relay_polls: UDP relays, listeners, then two entries per TCP relay. With
// first = 5, two UDP relays and one listener, the listener is at 7 and TCP relay 1 at 10 and 11.
void serve_relays(size_t first) {
    relay_answers(first);
    const size_t listeners = first + network->udp_relays.size();
    const size_t relays = listeners + network->tcp_listeners.size();
    for (size_t i = 0; i < network->tcp_relays.size(); i++) {
        TcpRelay& relay = *network->tcp_relays[i];
        if (!serve_tcp_relay(relay, network->fds[relays + 2 * i].revents, network->fds[relays + 2 * i + 1].revents)) {
            close(relay.device_fd);
            close(relay.host_fd);
            // Only marks the relay. Erasing it inside the loop would shift the later relays away
            // from their poll entries.
            relay.device_fd = -1;
        }
    }
    network->tcp_relays.erase(std::remove_if(network->tcp_relays.begin(), network->tcp_relays.end(),
                                             [](const auto& relay) { return relay->device_fd < 0; }),
                              network->tcp_relays.end());
    // New connections come last, because accept_tcp adds relays that have no poll entries in this
    // round.
    for (size_t i = 0; i < network->tcp_listeners.size(); i++) {
        if (network->fds[listeners + i].revents & POLLIN) accept_tcp(network->tcp_listeners[i]);
    }
}

// Host milliseconds until the last awaited answer is due; -1 when none is awaited.
int hold_ms() {
    const auto now = Clock::now();
    int hold = -1;
    auto consider = [&](bool& awaiting, Clock::time_point due) {
        if (!awaiting) return;
        if (due <= now) {
            awaiting = false;
            return;
        }
        // Rounded up, so that poll does not return just before the deadline; 99.2 ms become 100. A
        // result other than -1 is thus at least 1.
        hold = std::max(hold, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
    };
    for (UdpRelay& relay : network->udp_relays) consider(relay.awaiting, relay.answer_due);
    for (auto& relay : network->tcp_relays) consider(relay->awaiting, relay->answer_due);
    return hold;
}

// ---- The network's life ------------------------------------------------------------------------------

bool start_slirp() {
    SlirpConfig config{};
    config.version = 4;
    config.restricted = 1;  // nothing leaves: only the forwards and the host services reach the host
    config.in_enabled = true;
    std::memcpy(&config.vnetwork.s_addr, kNetwork.data(), 4);
    config.vnetmask.s_addr = htonl(0xFFFFFF00);
    std::memcpy(&config.vhost.s_addr, kGateway.data(), 4);
    std::memcpy(&config.vdhcp_start.s_addr, kDevice.data(), 4);
    std::memcpy(&config.vnameserver.s_addr, kNameServer.data(), 4);
    config.if_mtu = kMtu;
    config.if_mru = kMtu;
    // Keeps slirp from taking the device's connections to the gateway to the computer's own
    // loopback; the listed services have their own way there.
    config.disable_host_loopback = true;
    config.vhostname = "orvex-ap";
    network->slirp = slirp_new(&config, &kCallbacks, nullptr);
    if (network->slirp == nullptr) return false;
    // Has to follow slirp_new, as slirp_add_unix works on the instance.
    listen_for_tcp_services();
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    in_addr device{};
    std::memcpy(&device.s_addr, kDevice.data(), 4);
    for (const WifiForward& forward : network->config.forwards) {
        if (slirp_add_hostfwd(network->slirp, 0, loopback, forward.host_port, device, forward.device_port) != 0) {
            std::fprintf(stderr, "orvex_sim: --wifi-forward %u:%u: 127.0.0.1:%u is taken\n", forward.host_port,
                         forward.device_port, forward.host_port);
            continue;
        }
        std::fprintf(stderr, "orvex_sim: over Wi-Fi 127.0.0.1:%u reaches device port %u\n", forward.host_port,
                     forward.device_port);
    }
    for (const WifiHostService& service : network->config.services) {
        const Ip4Address at = service_address(service);
        std::fprintf(stderr, "orvex_sim: over Wi-Fi the device reaches 127.0.0.1:%u%s at %s%s%u.%u.%u.%u:%u\n",
                     service.host_port, service.is_udp ? "/udp" : "", service.name.c_str(),
                     service.name.empty() ? "" : " ", at[0], at[1], at[2], at[3], service.port);
    }
    return true;
}

// The network thread. Each round handles the queued frames and due timers, lists the sockets,
// sleeps in poll and serves what woke it. Slirp is used from this thread alone once it runs.
// Device time is held throughout, except for a sleep with no answer awaited.
void serve() {
    for (;;) {
        std::deque<Frame> frames;
        {
            std::lock_guard<std::mutex> guard(network->lock);
            // Swapping keeps the lock short: the radio can queue more frames while these are
            // handled.
            frames.swap(network->inbox);
        }
        for (Frame& frame : frames) handle_device_frame(frame);
        run_due_timers();
        network->fds.clear();
        network->fds.push_back(pollfd{network->wake_pipe[0], POLLIN, 0});
        // Slirp lowers this if it needs to be called again by some time; unchanged it means no
        // limit.
        uint32_t timeout_ms = UINT32_MAX;
        slirp_pollfds_fill(network->slirp, &timeout_ms, add_poll, nullptr);
        const size_t relays = add_relay_polls();
        const int hold = hold_ms();
        MachineEventId tick = 0;
        if (timeout_ms != UINT32_MAX) {
            // Slirp's timeout counts in device time, so a machine event ends the sleep and not
            // poll's own timeout, which is host time. 10 ms become 10,001 µs, just past the
            // deadline.
            tick = machine_schedule_in(static_cast<MachineTime>(timeout_ms) * 1000 + 1, wake_with_hold);
        }
        bool inbox_empty;
        {
            std::lock_guard<std::mutex> guard(network->lock);
            // Frames may have come while the others were handled, and slirp's callbacks may have
            // led to some. They skip the sleep. One that comes after this check still ends the
            // poll through the wake pipe.
            inbox_empty = network->inbox.empty();
        }
        // While an answer is awaited the hold stays, and poll waits for it in host time with the
        // device's clock standing still.
        if (hold < 0 && inbox_empty) network->set_active(false);
        const int ready = inbox_empty ? poll(network->fds.data(), network->fds.size(), hold) : 0;
        network->set_active(true);
        if (tick != 0) machine_cancel(tick);
        if (network->fds[0].revents & POLLIN) {
            char drain[64];
            // Empties the pipe, however many wake-ups have gathered; the read end does not block,
            // so the loop ends when nothing is left.
            while (read(network->wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        // Also called when the poll was skipped: the revents are still zero then, and slirp does
        // its other regular work.
        slirp_pollfds_poll(network->slirp, ready < 0, get_revents, nullptr);
        if (ready > 0) serve_relays(relays);
    }
}

}  // namespace

// Returns an empty string on success, else the message for the user; `forward` is written only on
// success.
std::string wifi_forward_parse(const std::string& text, WifiForward* forward) {
    unsigned host = 0, device = 0;
    int consumed = 0;
    // sscanf alone would accept blanks and signs such as " 80:80" or "-1:80", hence the second
    // test. For "8080:80" `consumed` is 7, the whole text. The width of 5 keeps the numbers at
    // 99999 or less, so they cannot overflow before the range check.
    if (std::sscanf(text.c_str(), "%5u:%5u%n", &host, &device, &consumed) != 2 || static_cast<size_t>(consumed) != text.size() ||
        text.find_first_not_of("0123456789:") != std::string::npos) {
        return "--wifi-forward takes HOST_PORT:DEVICE_PORT";
    }
    if (host > 65535 || device == 0 || device > 65535) return "--wifi-forward: ports are 0 to 65535 (device port from 1)";
    *forward = WifiForward{static_cast<uint16_t>(host), static_cast<uint16_t>(device)};
    return "";
}

bool wifi_network_start(const WifiNetworkConfig& config, std::string* problem) {
    MachineHostHeapScope host_heap;
    network = new Network;  // lives until the process ends
    network->config = config;
    // A name shared by several services is listed once, and its place decides its address. The
    // list must be complete before start_slirp, which already asks for the services' addresses.
    for (const WifiHostService& service : config.services) {
        if (!service.name.empty() && std::find(network->names.begin(), network->names.end(), service.name) == network->names.end()) {
            network->names.push_back(service.name);
        }
    }
    for (WifiForward& forward : network->config.forwards) {
        // Host port 0 asks for a free one. Binding to port 0 lets the kernel pick it, and the
        // socket is closed so that slirp can take the port. The number is fixed here because the
        // messages and follow_device_address need to name the same port later.
        if (forward.host_port != 0) continue;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            forward.host_port = ntohs(address.sin_port);
        }
        close(fd);
    }
    if (pipe2(network->wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0 || !start_slirp()) {
        *problem = "the Wi-Fi network did not start";
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(uart_lock());
        // Only now may the radio know the network: from_device writes to the wake pipe at once.
        // Frames that come before the thread runs wait in the inbox.
        if (WifiRadio* radio = wifi_radio()) radio->set_network(network);
    }
    // The thread's first round expects time to be held, so the hold is taken here, before the
    // thread exists.
    network->set_active(true);
    std::thread(serve).detach();
    return true;
}

// Takes effect with the next DHCP request handled; an address already given stays with the device.
// Without a started network the call does nothing.
void wifi_network_set_dhcp(bool on) {
    if (network != nullptr) network->dhcp_on = on;
}

// Counts the frames refused by drop(), with or without a message; 0 before the network exists.
size_t wifi_network_dropped_frames() { return network != nullptr ? network->dropped.load() : 0; }
