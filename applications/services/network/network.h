// The device's TCP/IP stack (lwIP): its start-up hook and what a thread needs to use it.
// Applications use lwIP's socket calls ("lwip/sockets.h", lwip_socket and so on); a translation
// unit that includes them must not also include the host's socket headers.
#pragma once

#define RECORD_NETWORK "network"

#ifdef __cplusplus
extern "C" {
#endif

// Start-up hook: starts the TCP/IP thread, waits until it runs and publishes record "network"
// (which carries no value).
void network_on_system_start(void);

// Gives the calling thread the semaphore that the stack's sequential and socket calls wait on, or
// takes it back. A thread that used the stack calls the second before it ends.
void network_init_current_thread(void);
void network_deinit_current_thread(void);

#ifdef __cplusplus
}
#endif
