// Until the image carries an IP stack the server has no device transport: starting it without a
// test transport is a failed check, so a missing network shows at once instead of a silent server.
#include "web_srv/web_srv_transport.h"

#include "dexi/core/check.h"

void web_srv_transport_device(NetSocketTransport* transport) {
    (void)transport;
    dexi_crash("web server started without a network transport");
}
