// Internals of the network console shared by the listener, the session thread and the access gate.
#pragma once

#include <atomic>

#include "cli/cli.h"
#include "cli_socket/cli_socket.h"
#include "cli_socket_telnet.h"
#include "dexi/core/event_flag.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/semaphore.h"
#include "lwip/tcp.h"

#define CLI_SOCKET_SERVER_TAG "CliSocketServer"
#define CLI_SOCKET_CLIENT_TAG "CliSocketClient"

constexpr size_t kCliSocketPipeSize = 8192;
constexpr size_t kCliSocketCopySize = 256;
constexpr uint32_t kCliSocketStackSize = 2048;

enum CliSocketClientEvent : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
};

typedef struct {
    tcp_pcb* socket;  // cleared when the stack reports the connection gone
    DexiSemaphore* tcpip_semaphore;
    DexiSemaphore* tx_semaphore;  // count 1 while a batch waits for acknowledgement
    DexiEventLoop* event_loop;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    CliRegistry* main_registry;
    CliShell* shell;
    DexiEventFlag* event_flag;
    pbuf* pending_data;
    size_t pending_offset;
    bool peer_gone;  // the peer closed or the connection failed (TCP/IP thread), kept for a late event flag
    cli_socket_telnet::Filter telnet;
    bool telnet_answer_dropped;
    bool key_line_ended_with_cr;  // the access key's line ended with CR: a line feed may follow
    uint8_t copy_buf[kCliSocketCopySize];
    const char* text_out;  // the text a write job sends
    char peer_text[16];
    uint16_t peer_port;
    uint8_t peer_ip[4];
} CliSocketClient;

extern std::atomic<size_t> cli_socket_sessions;

// Runs `job` in the TCP/IP thread and waits for it.
void cli_socket_run_in_tcpip(CliSocketClient* client, void (*job)(CliSocketClient* client));
// The session thread's body.
int32_t cli_socket_client_thread(void* context);
// Stack callbacks, registered when the connection is accepted.
err_t cli_socket_on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
err_t cli_socket_on_sent(void* arg, tcp_pcb* pcb, u16_t length);
void cli_socket_on_error(void* arg, err_t err);
// Text straight to the peer (the access gate; TCP/IP thread jobs are posted inside).
void cli_socket_write_text(CliSocketClient* client, const char* text);
// The access rule before the shell: true when the session may have a shell.
bool cli_socket_gate(CliSocketClient* client);
