// --ble-uart: a host thread takes one connection at a time; what it reads enters the model at the
// device time it arrives (the clock is held until the model has it, so a virtual-time run sees
// each piece at a time that depends only on the order of events), and the model's notifications
// are written back from its events.
#include "models/coprocessor/ble_uart_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/machine.h"
#include "models/coprocessor/ble_channel.h"
#include "models/log_port.h"

namespace {

constexpr size_t kPieceMax = 237;
constexpr uint8_t kUartService = 2;
constexpr uint8_t kUartRx = 0;
constexpr uint8_t kUartTx = 1;
constexpr uint8_t kUartCnt = 2;

struct Bridge {
    int listener = -1;
    std::mutex lock;
    int client = -1;  // the connected program, or -1
};

Bridge& bridge() {
    static auto* instance = new Bridge;  // used by the host thread until _exit
    return *instance;
}

void note(const std::string& text) {
    const std::string line = "!! ble-uart: " + text + "\r\n";
    log_port_write(line.data(), line.size());
}

// In a model event: the phone's notifications go to the program; a new counter ends its turn.
void on_notification(const BleChannel::Notification& notification) {
    if (notification.service != kUartService) return;
    Bridge& b = bridge();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.client < 0) return;
    if (notification.characteristic == kUartTx) {
        size_t sent = 0;
        while (sent < notification.value.size()) {
            const ssize_t n = ::send(b.client, notification.value.data() + sent, notification.value.size() - sent,
                                     MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    } else if (notification.characteristic == kUartCnt) {
        ::shutdown(b.client, SHUT_RDWR);
    }
}

// Runs `work` in a model event at the current device time, holding the clock until it ran.
void in_model(std::function<void(BleChannel&)> work) {
    machine_hold_time();
    machine_schedule_in(0, [work = std::move(work)] {
        {
            std::lock_guard<std::recursive_mutex> hold(uart_lock());
            if (BleChannel* phone = coprocessor_ble()) {
                phone->set_notification_listener(on_notification);
                work(*phone);
            }
        }
        machine_release_time();
    });
}

void serve(int client) {
    {
        std::lock_guard<std::mutex> guard(bridge().lock);
        bridge().client = client;
    }
    in_model([](BleChannel& phone) {
        if (phone.phone_encrypted()) return;
        const std::string problem = phone.phone_pair();
        if (!problem.empty()) note(problem);
    });
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::vector<uint8_t> bytes(buffer, buffer + n);
        in_model([bytes = std::move(bytes)](BleChannel& phone) {
            for (size_t offset = 0; offset < bytes.size(); offset += kPieceMax) {
                const size_t piece = std::min(kPieceMax, bytes.size() - offset);
                const std::string problem = phone.phone_write(
                    kUartService, kUartRx, std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + piece));
                if (!problem.empty()) return note(problem);
            }
        });
    }
    std::lock_guard<std::mutex> guard(bridge().lock);
    bridge().client = -1;
    ::close(client);
}

void accept_loop(int listener) {
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        serve(client);
    }
}

}  // namespace

std::string ble_uart_bridge_start(uint16_t port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return "--ble-uart: no socket";
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
        ::close(listener);
        return "--ble-uart: port " + std::to_string(port) + " is taken";
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::fprintf(stderr, "ble-uart listening on 127.0.0.1:%u\n", unsigned(ntohs(address.sin_port)));
    bridge().listener = listener;
    std::thread(accept_loop, listener).detach();
    return "";
}
