// The server's transport on the device: lwIP's sockets, once the IP stack runs.
#include "web_srv/web_srv_transport.h"

#include "net_lwip/net_lwip_socket.h"

void web_srv_transport_device(NetSocketTransport* transport) { *transport = net_lwip_transport(); }
