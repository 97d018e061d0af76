// The console's listener, in the TCP/IP thread: accepts connections on port 23, refuses those
// beyond the session cap with a line that says why, and starts a session thread for the others.
// The stack's callbacks are registered at once, so bytes a client sends before its thread runs
// wait as pending data instead of being dropped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_socket_i.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "lwip/ip4_addr.h"
#include "lwip/tcpip.h"
#include "network/network.h"

// Sets up the listening socket and turns each accepted connection into a zeroed CliSocketClient
// and a thread that gets it as argument. Start-up posts start_server, which installs on_accept for
// everything that follows. The counter below is shared with the session threads: on_accept raises
// it before the thread exists and tear_down lowers it at its end, so it also covers sessions still
// starting or stopping.
std::atomic<size_t> cli_socket_sessions{0};

namespace {

constexpr uint8_t kBacklog = 32;
// A peer that vanished without a close or reset (out of range, powered off) is found by keepalive
// probes once the session has been quiet this long, and its session freed.
constexpr uint32_t kKeepAliveIdleMs = 60 * 1000;
constexpr uint32_t kKeepAliveIntervalMs = 10 * 1000;
constexpr uint32_t kKeepAliveProbes = 3;
bool g_peer_overridden = false;
uint8_t g_peer_override[4];

constexpr char kTooMany[] = "Too many console sessions (at most 4), try again later\r\n";

// No one joins a session thread, so it is freed from its state callback, and only in the stopped
// state because other changes are reported as well.
void free_stopped_thread(DexiThread* thread, DexiThreadState state, void*) {
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

err_t on_accept(void*, tcp_pcb* pcb, err_t err) {
    if (err != ERR_OK || pcb == nullptr) {
        DEXI_LOG_E(CLI_SOCKET_SERVER_TAG, "Error accepting connection: %d", err);
        return ERR_VAL;
    }
    const char* address = ip4addr_ntoa(ip_2_ip4(&pcb->remote_ip));
    DEXI_LOG_I(CLI_SOCKET_SERVER_TAG, "Accepted %s:%d", address, pcb->remote_port);
    if (cli_socket_sessions.load() >= kCliSocketSessionsMax) {
        DEXI_LOG_W(CLI_SOCKET_SERVER_TAG, "Refused %s:%d: %u sessions running", address, pcb->remote_port,
                   unsigned(kCliSocketSessionsMax));
        tcp_write(pcb, kTooMany, sizeof(kTooMany) - 1, TCP_WRITE_FLAG_COPY);
        tcp_output(pcb);
        if (tcp_close(pcb) != ERR_OK) {
            tcp_abort(pcb);
            return ERR_ABRT;
        }
        return ERR_OK;
    }
    cli_socket_sessions++;
    auto* client = static_cast<CliSocketClient*>(calloc(1, sizeof(CliSocketClient)));
    client->socket = pcb;
    snprintf(client->peer_text, sizeof(client->peer_text), "%s", address);
    client->peer_port = pcb->remote_port;
    uint32_t ip = lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(&pcb->remote_ip)));
    client->peer_ip[0] = uint8_t(ip >> 24);
    client->peer_ip[1] = uint8_t(ip >> 16);
    client->peer_ip[2] = uint8_t(ip >> 8);
    client->peer_ip[3] = uint8_t(ip);
    if (g_peer_overridden) memcpy(client->peer_ip, g_peer_override, 4);
    ip_set_option(pcb, SOF_KEEPALIVE);
    pcb->keep_idle = kKeepAliveIdleMs;
    pcb->keep_intvl = kKeepAliveIntervalMs;
    pcb->keep_cnt = kKeepAliveProbes;
    tcp_arg(pcb, client);
    tcp_recv(pcb, cli_socket_on_recv);
    tcp_sent(pcb, cli_socket_on_sent);
    tcp_err(pcb, cli_socket_on_error);

    DexiThread* thread = dexi_thread_alloc_ex(CLI_SOCKET_CLIENT_TAG, kCliSocketStackSize, cli_socket_client_thread, client);
    dexi_thread_set_state_callback(thread, free_stopped_thread);
    dexi_thread_start(thread);
    return ERR_OK;
}

void start_server(void*) {
    tcp_pcb* pcb = tcp_new();
    dexi_check(pcb != nullptr);
    dexi_check(tcp_bind(pcb, IP_ADDR_ANY, kCliSocketPort) == ERR_OK);
    // lwIP replaces the control block when it starts to listen, so only the returned pointer may
    // be used from here on.
    tcp_pcb* listener = tcp_listen_with_backlog(pcb, kBacklog);
    dexi_check(listener != nullptr);
    tcp_accept(listener, on_accept);
    DEXI_LOG_I(CLI_SOCKET_SERVER_TAG, "Started");
}

}  // namespace

void cli_socket_on_system_start(void) {
    dexi_record_open(RECORD_NETWORK);
    // Only posts the job, so the listener may not be up yet when this returns.
    dexi_check(tcpip_callback(start_server, nullptr) == ERR_OK);
}

size_t cli_socket_session_count(void) { return cli_socket_sessions.load(); }

void cli_socket_set_peer_override(const uint8_t* ip) {
    g_peer_overridden = ip != nullptr;
    if (ip != nullptr) memcpy(g_peer_override, ip, 4);
}
