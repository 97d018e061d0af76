// What the access rule asks of the interfaces, answered by the USB network service: its DHCP
// leases, the device's USB address and the multicast DNS host name. Until that service has
// published its record no peer counts as the USB computer.
#include <cstddef>

#include "dexi/core/record.h"
#include "usb_network/usb_network.h"
#include "usb_network/usb_network_settings.h"
#include "web_srv/http_access.h"

namespace {

bool is_usb_peer(const uint8_t ip[4]) {
    if (!dexi_record_exists(RECORD_USB_NETWORK)) return false;
    auto* usb = static_cast<UsbNetwork*>(dexi_record_open(RECORD_USB_NETWORK));
    bool leased = usb_network_is_dhcp_addr(usb, ip);
    dexi_record_close(RECORD_USB_NETWORK);
    return leased;
}

bool is_own_address(const uint8_t ip[4]) {
    const UsbNetworkIp& own = usb_network_settings_get_address()->ip;
    return ip[0] == own.a && ip[1] == own.b && ip[2] == own.c && ip[3] == own.d;
}

void get_hostname(DexiString* out) { dexi_string_set_str(out, usb_network_settings_get_hostname()); }

}  // namespace

const WebSrvNetworkInfo kWebSrvDeviceNetworkInfo = {is_usb_peer, is_own_address, get_hostname};
