// The network console: a shell session per TCP connection on port 23, each in its own thread,
// behind the same access rule as the HTTP API. The listener and every use of a connection's
// control block run in the TCP/IP thread; session threads post jobs there and wait for them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kCliSocketPort = 23;
constexpr size_t kCliSocketSessionsMax = 4;
constexpr uint8_t kCliSocketKeyTries = 3;

#ifdef __cplusplus
extern "C" {
#endif

// Start-up hook: waits for the IP stack (record "network") and starts the listener.
void cli_socket_on_system_start(void);
// Sessions running now.
size_t cli_socket_session_count(void);
// Test seam: connections accepted from now on are judged as coming from `ip` (null: their own
// address). Tests on the loopback interface use it to play a Wi-Fi peer.
void cli_socket_set_peer_override(const uint8_t* ip);

#ifdef __cplusplus
}
#endif
