// Interface "WL": Ethernet frames between lwIP and intercom channel 2. The stack calls the
// transmit function with its core lock held (TCP/IP thread); frames arrive on the intercom
// receive thread and go to the stack's input queue. Every frame is one intercom frame (MTU 1005),
// put 2 bytes into its buffer (ETH_PAD_SIZE) so that the IP header is aligned.
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "lwip/dhcp.h"
#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "usb_network/usb_network.h"
#include "wifi/wifi_i.h"

namespace {

// Carries packets between the network stack and the co-processor and switches the interface
// between down, static and DHCP operation. Setup adds the interface once and then opens the data
// channel; from there up and down follow each join and loss of a network. With DHCP, up returns
// before an address exists, and a status callback later releases dhcp_semaphore, which the
// service's loop watches. Calls from the service thread into the stack hold the core lock.
constexpr const char* kTag = "WifiSrv";

err_t link_output(struct netif* netif, struct pbuf* p) {
    auto* wifi = static_cast<Wifi*>(netif->state);
    // The two pad bytes exist only in memory; without them the payload starts at the Ethernet
    // header, which is what the co-processor gets.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    const u16_t length = p->len;
    const size_t sent = intercom_tx(wifi->intercom_ch_data, p->payload, length, kWifiDataSendLimitMs);
    // The stack may still hold this buffer, for example for a TCP retransmission, so it gets it
    // back in its old shape, sent or not.
    pbuf_add_header(p, ETH_PAD_SIZE);
    if (sent != length) {
        DEXI_LOG_W(kTag, "intercom_tx timeout or incomplete send");
        return ERR_IF;
    }
    return ERR_OK;
}

err_t interface_init(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = kWifiMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    return ERR_OK;
}

// Frames from the co-processor, on the intercom receive thread.
void receive_frame(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if (!wifi->netif_added || size == 0) return;
    // Room for the pad as well: a 60-byte frame takes a 62-byte buffer. The pool may hand out a
    // chain, which pbuf_take fills piece by piece.
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
    if (p == nullptr) {
        DEXI_LOG_E(kTag, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    pbuf_remove_header(p, ETH_PAD_SIZE);
    pbuf_take(p, data, static_cast<u16_t>(size));
    pbuf_add_header(p, ETH_PAD_SIZE);
    const err_t result = wifi->netif.input(p, &wifi->netif);
    if (result != ERR_OK) {
        DEXI_LOG_W(kTag, "netif->input failed with error: %d", result);
        // The stack owns the buffer only once input accepted it; after a refusal it is freed here
        // or the pool would run dry.
        pbuf_free(p);
    }
}

// On the TCP/IP thread: the first address DHCP supplies ends the wait.
void address_changed(struct netif* netif) {
    if (!dhcp_supplied_address(netif)) return;
    // Removed after the first address, so a later change of the lease does not signal again.
    netif_set_status_callback(netif, nullptr);
    dexi_semaphore_release(static_cast<Wifi*>(netif->state)->dhcp_semaphore);
}

void copy_address(WifiIpv4* to, const ip4_addr_t* from) { to->word = ip4_addr_get_u32(from); }

}  // namespace

void wifi_netif_setup(Wifi* wifi, const uint8_t hw_address[6]) {
    dexi_record_open(RECORD_USB_NETWORK);
    LOCK_TCPIP_CORE();
    ip4_addr_t zero;
    ip4_addr_set_zero(&zero);
    dexi_check(netif_add(&wifi->netif, &zero, &zero, &zero, wifi, interface_init, tcpip_input) != nullptr);
    std::memcpy(wifi->netif.hwaddr, hw_address, 6);
    wifi->netif.hwaddr_len = 6;
    netif_set_default(&wifi->netif);
    // Set before the channel opens, because frames may arrive at once and receive_frame drops them
    // until this is true.
    wifi->netif_added = true;
    UNLOCK_TCPIP_CORE();
    wifi->intercom_ch_data = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiData, receive_frame, wifi);
}

bool wifi_netif_up(Wifi* wifi, const WifiIpConfig* ip_config) {
    struct netif* netif = &wifi->netif;
    LOCK_TCPIP_CORE();
    if (ip_config->mgmt == WifiIpManagementStatic) {
        ip4_addr_t address, mask, gateway;
        ip4_addr_set_u32(&address, ip_config->ip4.address.word);
        ip4_addr_set_u32(&mask, ip_config->ip4.mask.word);
        ip4_addr_set_u32(&gateway, ip_config->ip4.gateway.word);
        netif_set_addr(netif, &address, &mask, &gateway);
    }
    netif_set_link_up(netif);
    netif_set_up(netif);
    if (ip_config->mgmt == WifiIpManagementDynamic) {
        // Takes away a release left from an earlier attempt, which would otherwise pass for the
        // new address.
        while (dexi_semaphore_acquire(wifi->dhcp_semaphore, 0) == DexiStatusOk) {
        }
        netif_set_status_callback(netif, address_changed);
        dexi_check(dhcp_start(netif) == ERR_OK);
    }
    UNLOCK_TCPIP_CORE();
    return true;
}

void wifi_netif_down(Wifi* wifi) {
    struct netif* netif = &wifi->netif;
    LOCK_TCPIP_CORE();
    // Goes first, since the steps below change address and state and would call it. DHCP is
    // released while the interface is still up, so that its message can go out.
    netif_set_status_callback(netif, nullptr);
    dhcp_release_and_stop(netif);
    netif_set_down(netif);
    netif_set_link_down(netif);
    UNLOCK_TCPIP_CORE();
}

void wifi_netif_get_config(Wifi* wifi, WifiIpConfig* ip_config) {
    struct netif* netif = &wifi->netif;
    *ip_config = WifiIpConfig{};
    ip_config->type = WifiIpTypeV4;
    LOCK_TCPIP_CORE();
    ip_config->mgmt = dhcp_supplied_address(netif) ? WifiIpManagementDynamic : WifiIpManagementStatic;
    copy_address(&ip_config->ip4.address, netif_ip4_addr(netif));
    copy_address(&ip_config->ip4.mask, netif_ip4_netmask(netif));
    copy_address(&ip_config->ip4.gateway, netif_ip4_gw(netif));
    UNLOCK_TCPIP_CORE();
}
