// The console's access rule, the same as the HTTP API's: the computer on the USB link and the
// device itself get the shell at once (a console client sends no Origin); any other peer gets it
// in mode enabled, must give the access key first in mode key (not echoed, three tries per
// connection, every wrong one counted by the device's guard that the HTTP API shares, so new
// connections do not give new tries), and is refused with a line that says why in mode disabled.
#include <cstring>

#include "cli_socket_i.h"
#include "cli_socket/cli_socket_key_line.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "web_srv/http_access.h"

namespace {

constexpr uint32_t kPollMs = 20;
constexpr uint32_t kKeyTimeoutMs = 60 * 1000;

void write_text_job(CliSocketClient* client) {
    if (client->socket == nullptr) return;
    tcp_write(client->socket, client->text_out, u16_t(strlen(client->text_out)), TCP_WRITE_FLAG_COPY);
    tcp_output(client->socket);
}

bool disconnected(CliSocketClient* client) {
    return (dexi_event_flag_get(client->event_flag) & CliSocketClientEventDisconnected) != 0;
}

// One line typed by the peer, without its end; false when the peer left or took too long.
bool read_line(CliSocketClient* client, CliSocketKeyLine* line) {
    cli_socket_key_line_start(line);
    uint32_t waited = 0;
    while (waited < kKeyTimeoutMs && !disconnected(client)) {
        if (pipe_bytes_available(client->shell_pipe) == 0) {
            dexi_delay_ms(kPollMs);
            waited += kPollMs;
            continue;
        }
        char c = 0;
        pipe_receive(client->shell_pipe, &c, 1);
        // The rest of a CR LF line end stays in the pipe with whatever was typed after it: the
        // next line, or the shell, knows it follows a CR.
        if (cli_socket_key_line_push(line, c)) return true;
    }
    return false;
}

bool shut_out(CliSocketClient* client) {
    if (!access_guard_blocks(client->peer_ip)) return false;
    DEXI_LOG_W(CLI_SOCKET_CLIENT_TAG, "Console refused for %s: too many wrong access keys", client->peer_text);
    cli_socket_write_text(client, "Too many wrong access keys, try again later\r\n");
    return true;
}

bool ask_for_key(CliSocketClient* client, const ApiAccess* access) {
    CliSocketKeyLine line{};
    for (uint8_t attempt = 0; attempt < kCliSocketKeyTries; attempt++) {
        if (shut_out(client)) return false;
        cli_socket_write_text(client, "Access key: ");
        if (!read_line(client, &line)) return false;
        if (!line.truncated && http_access_key_matches(access->key, line.text, line.length)) {
            client->key_line_ended_with_cr = line.after_cr;
            cli_socket_write_text(client, "\r\n");
            return true;
        }
        access_guard_record_failure(client->peer_ip);
        cli_socket_write_text(client, "\r\nWrong access key\r\n");
    }
    DEXI_LOG_W(CLI_SOCKET_CLIENT_TAG, "Three wrong access keys from %s", client->peer_text);
    cli_socket_write_text(client, "Too many wrong access keys\r\n");
    return false;
}

}  // namespace

void cli_socket_write_text(CliSocketClient* client, const char* text) {
    client->text_out = text;
    cli_socket_run_in_tcpip(client, write_text_job);
    client->text_out = nullptr;
}

bool cli_socket_gate(CliSocketClient* client) {
    if (http_access_peer_is_owner(client->peer_ip)) return true;
    ApiAccess access{};
    access.key = dexi_string_alloc();
    api_access_load(&access, kApiAccessFilePath);
    bool allowed = false;
    switch (access.mode) {
        case ApiAccessEnabled:
            allowed = true;
            break;
        case ApiAccessKeyRequired:
            allowed = ask_for_key(client, &access);
            break;
        default:
            DEXI_LOG_I(CLI_SOCKET_CLIENT_TAG, "Console refused for %s: access disabled", client->peer_text);
            cli_socket_write_text(client, "Console access is disabled; enable it over USB first\r\n");
            break;
    }
    dexi_string_free(access.key);
    return allowed;
}
