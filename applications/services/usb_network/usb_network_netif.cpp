// Interface "EX" and the servers on it: DHCP for the computer, mDNS so that it finds
// "<hostname>.local" and the web server, and the throughput-test server.
#include <cstring>

#include "dexi/core/log.h"
#include "lwip/apps/lwiperf.h"
#include "lwip/apps/mdns.h"
#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/timeouts.h"
#include "usb_network/usb_network_i.h"
#include "usb_network/usb_network_settings.h"
#include "usb_network/usb_stack.h"

namespace {

constexpr const char* kTag = "UsbNetwork";
constexpr uint32_t kDhcpRetryMs = 100;
// Ethernet payload: the 1514-byte frames the adapter announces less their 14-byte header.
constexpr uint16_t kMtu = 1500;
constexpr size_t kFrameMax = 1514;

// Passes one outgoing lwIP packet to the USB stack as one contiguous frame. The ETH_PAD_SIZE bytes
// in front of the Ethernet header are hidden for the send and restored afterwards, because lwIP
// still owns the pbuf and may send it again, as in a TCP retransmission.
err_t link_output(struct netif*, struct pbuf* p) {
    pbuf_remove_header(p, ETH_PAD_SIZE);
    bool queued;
    if (p->next == nullptr) {
        queued = usb_stack_transmit(p->payload, p->len);
    } else {
        uint8_t frame[kFrameMax];
        const u16_t size = pbuf_copy_partial(p, frame, sizeof frame, 0);
        // The copy stops at 1514 bytes, so a longer chain shows up as a size below tot_len and is
        // refused whole: a chain of 1600 bytes gives 1514 and is not sent cut short.
        queued = size == p->tot_len && usb_stack_transmit(frame, size);
    }
    pbuf_add_header(p, ETH_PAD_SIZE);
    return queued ? ERR_OK : ERR_USE;
}

err_t interface_init(struct netif* netif) {
    netif->name[0] = 'E';
    netif->name[1] = 'X';
    netif->mtu = kMtu;
    // The link counts as up from the start, whatever the USB state; until the computer runs the
    // network function, link_output refuses the frames. The IGMP flag is needed for the multicast
    // group that mDNS joins.
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_LINK_UP;
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    return ERR_OK;
}

void http_txt(struct mdns_service* service, void*) {
    // The length is passed explicitly and must follow the text: "path=/" has 6 characters.
    if (mdns_resp_add_service_txtitem(service, "path=/", 6) != ERR_OK) {
        dexi_log_print_format(DexiLogLevelError, kTag, "mdns add service txt failed");
    }
}

void start_dhcp(void* context) {
    auto* usb_network = static_cast<UsbNetwork*>(context);
    // sys_timeout fires once, so each failed start books the next try 100 ms later until one
    // succeeds. Timeouts belong to the TCP/IP thread, where this must run.
    if (!usb_dhcp_start(&usb_network->dhcp)) sys_timeout(kDhcpRetryMs, start_dhcp, usb_network);
}

}  // namespace

// Runs on the TCP/IP thread through tcpip_callback, as the raw lwIP calls below require, and
// expects the settings to be loaded already.
void usb_network_interface_setup(void* context) {
    auto* usb_network = static_cast<UsbNetwork*>(context);
    struct netif* netif = &usb_network->netif;
    std::memcpy(netif->hwaddr, usb_network_settings_get_mac_address(), 6);
    // The unchanged address is the computer's, so the device flips the lowest bit to get a
    // different one on the same link: a last byte of 0x20 becomes 0x21, and 0x21 becomes 0x20.
    netif->hwaddr[5] ^= 0x01;
    netif->hwaddr_len = 6;

    const UsbNetworkAddress* address = usb_network_settings_get_address();
    ip4_addr_t ip, netmask, gateway;
    IP4_ADDR(&ip, address->ip.a, address->ip.b, address->ip.c, address->ip.d);
    IP4_ADDR(&netmask, address->netmask.a, address->netmask.b, address->netmask.c, address->netmask.d);
    IP4_ADDR(&gateway, 0, 0, 0, 0);
    // usb_network_receive drops frames while `added` is null. tcpip_input is the entry because
    // frames arrive on the USB task and must cross to the TCP/IP thread.
    usb_network->added = netif_add(netif, &ip, &netmask, &gateway, nullptr, interface_init, tcpip_input);
    netif_set_up(netif);

    usb_dhcp_fill_entries(&ip, &netmask, usb_network->entries, kUsbNetworkDhcpEntries, kUsbNetworkLeaseTime);
    UsbDhcpConfig& dhcp = usb_network->dhcp;
    dhcp.netif = netif;
    ip4_addr_set_zero(&dhcp.router);
    dhcp.port = 67;
    ip4_addr_set_zero(&dhcp.dns);
    dhcp.domain = "usb";
    dhcp.count = kUsbNetworkDhcpEntries;
    dhcp.entries = usb_network->entries;
    start_dhcp(usb_network);

    mdns_resp_init();
    mdns_resp_add_netif(netif, usb_network_settings_get_hostname(), 3600);
    mdns_resp_add_service(netif, "httpd", "_http", DNSSD_PROTO_TCP, 80, 3600, http_txt, nullptr);
    mdns_resp_announce(netif);

    // Only on the USB link's address: the test server must not be reachable over Wi-Fi.
    ip_addr_t own;
    ip_addr_copy_from_ip4(own, ip);
    lwiperf_start_tcp_server(&own, LWIPERF_TCP_PORT_DEFAULT, nullptr, nullptr);
}

// Runs on the USB stack's task. The frame is copied into a pbuf because the receive block it came
// in is used again for the next transfer.
void usb_network_receive(const uint8_t* frame, size_t size, void* context) {
    auto* usb_network = static_cast<UsbNetwork*>(context);
    if (size == 0) return;
    struct netif* netif = usb_network->added;
    if (netif == nullptr) {
        dexi_log_print_format(DexiLogLevelError, kTag, "usb_network->netif is NULL in recv_cb");
        return;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
    if (p == nullptr) {
        dexi_log_print_format(DexiLogLevelTrace, kTag, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    // The pad is hidden while copying so that the frame starts at the Ethernet header, then shown
    // again because lwIP's input expects it. pbuf_take also spreads the bytes when the pool
    // returned a chain.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    pbuf_take(p, frame, static_cast<u16_t>(size));
    pbuf_add_header(p, ETH_PAD_SIZE);
    const err_t result = netif->input(p, netif);
    if (result != ERR_OK) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "netif->input failed with error: %d", result);
        // lwIP takes over the pbuf only when input succeeds; after an error it is still ours to
        // free.
        pbuf_free(p);
    }
}
