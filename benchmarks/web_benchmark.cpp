// Prints the web server's figures on the simulated board (a program, not a test): GET
// "/api/version" answered per host second over the device's IP stack (lwIP on its loopback
// interface, the client a firmware thread), on one kept-alive connection and with a new
// connection per request. The request counts can be given as arguments (keep-alive, new
// connection); web_benchmark.sh runs it under callgrind with collection off, which each series
// switches on around its whole requests (every thread of the device: client, server, TCP/IP
// thread, kernel emulation) and dumps by name.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "lwip/sockets.h"
#include "models/backup_domain.h"
#include "network/network.h"
#include "storage/storage.h"
#include "storage/tests/storage_service.h"
#include "web_srv/web_srv.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kKeepAlive[] = "GET /api/version HTTP/1.1\r\nHost: d\r\n\r\n";
const char kClose[] = "GET /api/version HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n";

int connect_device() {
    int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_len = sizeof(address);
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(80);
    address.sin_addr.s_addr = lwip_htonl(INADDR_LOOPBACK);
    if (lwip_connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) std::abort();
    return fd;
}

// Reads one whole reply (its body ends the version object).
void read_reply(int fd) {
    std::string reply;
    char buffer[512];
    while (reply.find("}\n") == std::string::npos) {
        ssize_t n = lwip_recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) std::abort();
        reply.append(buffer, size_t(n));
    }
}

double keep_alive(int requests) {
    int fd = connect_device();
    auto start = Clock::now();
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < requests; i++) {
        lwip_send(fd, kKeepAlive, sizeof(kKeepAlive) - 1, 0);
        read_reply(fd);
    }
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("keep-alive");
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    lwip_close(fd);
    return requests / seconds;
}

double new_connections(int requests) {
    auto start = Clock::now();
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < requests; i++) {
        int fd = connect_device();
        lwip_send(fd, kClose, sizeof(kClose) - 1, 0);
        read_reply(fd);
        lwip_close(fd);
        dexi_delay_ms(1);  // lets the stack retire the closed connection's control block
    }
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("new connection");
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return requests / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int kept = argc > 1 ? std::atoi(argv[1]) : 5000;
    int fresh = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::string folder = std::filesystem::temp_directory_path() / "web_benchmark_data";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    backup_domain_set_folder(folder);
    FirmwareTestOptions options;
    options.log_level = 2;
    firmware_test_run([&] {
        storage_service_start();
        network_on_system_start();
        network_init_current_thread();
        DexiThread* server = dexi_thread_alloc_service("WebSrv", 8192, web_srv_start, nullptr);
        dexi_thread_set_appid(server, "web_server");
        dexi_thread_start(server);
        dexi_delay_ms(10);
        printf("GET /api/version, keep-alive:      %8.0f requests per host second (%d requests)\n", keep_alive(kept), kept);
        printf("GET /api/version, new connection:  %8.0f requests per host second (%d requests)\n", new_connections(fresh),
               fresh);
    }, options);
    std::filesystem::remove_all(folder);
    return 0;
}
