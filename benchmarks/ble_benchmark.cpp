// Prints the figures of the API over Bluetooth (a program, not a test): the device time of
// GET /api/status from the phone's first "Uart Rx" write to the "Uart Cnt" that ends the exchange,
// against the same request sent straight to the web server over loopback, so the difference is
// the repeater's cost per request (the link's frames, the 237-byte pieces and their
// confirmations); with the host time of each. The device runs in virtual time on the board's
// models: the co-processor's channel 5 plays the phone.
//   ble_benchmark [REQUESTS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ble/ble.h"
#include "device_name/device_name.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "intercom/tests/intercom_fixture.h"
#include "lwip/sockets.h"
#include "models/backup_domain.h"
#include "models/coprocessor/ble_channel.h"
#include "network/network.h"
#include "power/tests/power_fixture.h"
#include "storage/tests/storage_service.h"
#include "web_srv/web_srv.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connection: close matters to the loopback run, which reads until the server ends the connection.
// Both runs send sizeof minus one bytes, so the string's terminating zero stays off the wire.
const char kRequest[] = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Runs act on the co-processor's Bluetooth model with the UART lock held for the whole call. The
// plain auto return type drops references, so a list handed back by act is copied under the lock
// and can be read after it is released.
template <typename Act>
auto with_phone(Act act) {
    std::lock_guard<std::recursive_mutex> hold(uart_lock());
    return act(*coprocessor_ble());
}

// Counts only the notifications of service 2, characteristic 2, that have gathered since the list
// was last cleared.
size_t counters_heard() {
    return with_phone([](BleChannel& phone) {
        size_t count = 0;
        for (const auto& n : phone.notifications()) count += n.service == 2 && n.characteristic == 2;
        return count;
    });
}

// The two times are means over a run's requests; answer_bytes is the size of the last answer
// alone.
struct Figures {
    double device_ms;
    double host_us;
    size_t answer_bytes;
};

// Sends one request at a time and waits for its closing counter before the next. Device time is
// summed around each exchange, while host time spans the whole loop, including the clearing and
// polling.
Figures over_bluetooth(int requests) {
    const std::vector<uint8_t> bytes(kRequest, kRequest + sizeof kRequest - 1);
    uint32_t device_ms = 0;
    const auto start = Clock::now();
    for (int i = 0; i < requests; i++) {
        const size_t before = counters_heard();
        // Clearing has to come before the write: a counter left from the previous request would
        // end the wait below at once.
        with_phone([](BleChannel& phone) { return phone.clear_notifications(), 0; });
        const uint32_t sent_at = dexi_get_tick();
        with_phone([&](BleChannel& phone) { return phone.phone_write(2, 0, bytes); });
        // A missing counter aborts the program, so a lost answer never enters the mean.
        if (!wait_until([&] { return counters_heard() > 0; }, 10000)) std::abort();
        device_ms += dexi_get_tick() - sent_at;
        (void)before;
    }
    const double host_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    size_t answer = 0;
    // Each round clears the list first, so only the last request's notifications remain here.
    // Characteristic 1 carries the answer in pieces, and their sizes add up to its length.
    for (const auto& n : with_phone([](BleChannel& phone) { return phone.notifications(); })) {
        if (n.service == 2 && n.characteristic == 1) answer += n.value.size();
    }
    return {double(device_ms) / requests, host_us / requests, answer};
}

// Opens a new connection for every request, so connecting and closing are part of the device time
// measured.
Figures over_loopback(int requests) {
    uint32_t device_ms = 0;
    size_t answer = 0;
    const auto start = Clock::now();
    for (int i = 0; i < requests; i++) {
        const uint32_t sent_at = dexi_get_tick();
        const int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_len = sizeof(address);
        address.sin_family = AF_INET;
        address.sin_port = lwip_htons(80);
        address.sin_addr.s_addr = lwip_htonl(INADDR_LOOPBACK);
        if (lwip_connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) std::abort();
        lwip_send(fd, kRequest, sizeof kRequest - 1, 0);
        char buffer[1024];
        answer = 0;
        // Each read takes at most 1024 bytes; the loop stops at 0, when the server closes, or at a
        // negative result.
        for (ssize_t n; (n = lwip_recv(fd, buffer, sizeof buffer, 0)) > 0;) answer += size_t(n);
        lwip_close(fd);
        device_ms += dexi_get_tick() - sent_at;
        // This pause follows the tick reading, so it adds nothing to device_ms.
        dexi_delay_ms(1);
    }
    const double host_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return {double(device_ms) / requests, host_us / requests, answer};
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string folder = std::filesystem::temp_directory_path() / "ble_benchmark_data";
    // Emptied before the run as well as after it, so data left by an interrupted run cannot affect
    // the figures.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    backup_domain_set_folder(folder);
    FirmwareTestOptions options;
    options.log_level = 2;
    firmware_test_run([&] {
        storage_service_start();
        network_on_system_start();
        network_init_current_thread();
        device_name_startup();
        PowerBoardConfig power;
        power.usb.plugged = false;
        start_power(power);
        start_link();
        DexiThread* server = dexi_thread_alloc_service("WebSrv", 8192, web_srv_start, nullptr);
        dexi_thread_set_appid(server, "web_server");
        dexi_thread_start(server);
        DexiThread* ble_thread = dexi_thread_alloc_service("BleSrv", 2048, ble_srv, nullptr);
        dexi_thread_set_appid(ble_thread, "ble");
        dexi_thread_start(ble_thread);
        Ble* ble = static_cast<Ble*>(dexi_record_open(RECORD_BLE));
        // Pairing waits until the model reports the services as declared.
        if (!wait_until([] { return with_phone([](BleChannel& phone) { return phone.services_declared(); }); })) std::abort();
        dexi_delay_ms(20);
        // The phone pairs only if ble_start succeeds, and any non-empty result from phone_pair
        // counts as failure.
        if (!ble_start(ble) || !with_phone([](BleChannel& phone) { return phone.phone_pair(); }).empty()) std::abort();
        dexi_delay_ms(100);
        const Figures direct = over_loopback(requests);
        const Figures bluetooth = over_bluetooth(requests);
        printf("GET /api/status (%zu bytes answered), %d requests each:\n", bluetooth.answer_bytes, requests);
        printf("  over Bluetooth:        %7.2f device ms per request  %8.1f host us\n", bluetooth.device_ms,
               bluetooth.host_us);
        printf("  straight over loopback:%7.2f device ms per request  %8.1f host us\n", direct.device_ms, direct.host_us);
        // With 30.00 ms over Bluetooth and 5.00 ms over loopback, this line shows 25.00 ms.
        printf("  the repeater's cost:   %7.2f device ms per request  %8.1f host us\n",
               bluetooth.device_ms - direct.device_ms, bluetooth.host_us - direct.host_us);
    }, options);
    std::filesystem::remove_all(folder);
    return 0;
}
