// The transport the server runs on when no test chose one: the IP stack's sockets.
#pragma once

#include "net_engine/net_socket.h"

// Waits until the IP stack runs, then fills `transport`.
void web_srv_transport_device(NetSocketTransport* transport);
