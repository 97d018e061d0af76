// Fuzz target: Ethernet frames of channel 2, as the co-processor hands them over, into the device's
// TCP/IP stack through the interface "WL" as the service sets it up (MTU 1005, 2 bytes of head
// padding, ARP, IGMP), joined to a network with a DHCP client running, a UDP socket and a TCP
// listener. An input is a run of frames, each a 2-byte length and its bytes; between frames the
// stack's timers run. Every frame the stack answers with must fit one intercom frame.
//
// The stack runs here on one thread without the kernel: its operating-system layer is reduced to
// what a single thread needs (below).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "lwip/dhcp.h"
#include "lwip/etharp.h"
#include "lwip/init.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/ip.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
#include "netif/ethernet.h"

namespace {

constexpr size_t kFramePayloadMax = 1019;
constexpr u16_t kMtu = 1005;
uint32_t g_now = 0;
std::vector<std::pair<tcpip_callback_fn, void*>> g_callbacks;

void run_callbacks() {
    while (!g_callbacks.empty()) {
        const auto callback = g_callbacks.front();
        g_callbacks.erase(g_callbacks.begin());
        callback.first(callback.second);
    }
}

err_t link_output(struct netif*, struct pbuf* p) {
    if (p->next != nullptr) abort();  // one segment per frame
    if (p->len < ETH_PAD_SIZE || p->len - ETH_PAD_SIZE > kFramePayloadMax) abort();
    return ERR_OK;
}

err_t interface_init(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = kMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    return ERR_OK;
}

void udp_answer(void*, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
    udp_sendto(pcb, p, addr, port);
    pbuf_free(p);
}

err_t tcp_received(void*, struct tcp_pcb* pcb, struct pbuf* p, err_t) {
    if (p == nullptr) {
        tcp_close(pcb);
        return ERR_OK;
    }
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
    return ERR_OK;
}

err_t accept_connection(void*, struct tcp_pcb* pcb, err_t) {
    tcp_recv(pcb, tcp_received);
    return ERR_OK;
}

struct netif* interface() {
    static struct netif netif;
    static bool ready = false;
    if (ready) return &netif;
    lwip_init();
    ip4_addr_t zero;
    ip4_addr_set_zero(&zero);
    netif_add(&netif, &zero, &zero, &zero, nullptr, interface_init, ethernet_input);
    const uint8_t mac[6] = {0x02, 0x4f, 0x52, 0x56, 0x58, 0x01};
    std::memcpy(netif.hwaddr, mac, 6);
    netif.hwaddr_len = 6;
    netif_set_default(&netif);
    netif_set_link_up(&netif);
    netif_set_up(&netif);
    dhcp_start(&netif);
    struct udp_pcb* udp = udp_new();
    udp_bind(udp, IP_ANY_TYPE, 7);
    udp_recv(udp, udp_answer, nullptr);
    struct tcp_pcb* tcp = tcp_new();
    tcp_bind(tcp, IP_ANY_TYPE, 80);
    tcp_accept(tcp_listen(tcp), accept_connection);
    ready = true;
    return &netif;
}

// As the service's receive callback does: the frame 2 bytes into a pool buffer chain.
void receive(struct netif* netif, const uint8_t* data, size_t size) {
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
    if (p == nullptr) return;
    pbuf_remove_header(p, ETH_PAD_SIZE);
    pbuf_take(p, data, static_cast<u16_t>(size));
    pbuf_add_header(p, ETH_PAD_SIZE);
    if (netif->input(p, netif) != ERR_OK) pbuf_free(p);
}

}  // namespace

// ---- The stack's operating-system layer on one thread -----------------------------------------------
extern "C" {
void sys_init(void) {}
u32_t sys_now(void) { return g_now; }
sys_prot_t sys_arch_protect(void) { return 0; }
void sys_arch_unprotect(sys_prot_t) {}
void sys_arch_check_core_locking(void) {}
void sys_arch_mark_tcpip_thread(void) {}
void sys_arch_diag(const char*, ...) {}
void sys_arch_assert(const char* message, const char* file, int line) {
    fprintf(stderr, "lwIP assertion: %s (%s:%d)\n", message, file, line);
    abort();
}
uint32_t sys_arch_random(void) { return 0x5eed; }
err_t sys_mutex_new(sys_mutex_t* mutex) {
    *mutex = reinterpret_cast<sys_mutex_t>(1);
    return ERR_OK;
}
void sys_mutex_lock(sys_mutex_t*) {}
void sys_mutex_unlock(sys_mutex_t*) {}
void sys_mutex_free(sys_mutex_t*) {}
err_t sys_sem_new(sys_sem_t*, u8_t) { abort(); }
u32_t sys_arch_sem_wait(sys_sem_t*, u32_t) { abort(); }
void sys_sem_free(sys_sem_t*) { abort(); }

// The TCP/IP thread's two doors: input goes straight in, callbacks run after the frame.
err_t tcpip_input(struct pbuf* p, struct netif* inp) {
    if (inp->flags & NETIF_FLAG_ETHARP) return ethernet_input(p, inp);
    return ip_input(p, inp);
}
err_t tcpip_try_callback(tcpip_callback_fn function, void* context) {
    if (g_callbacks.size() >= 16) return ERR_MEM;
    g_callbacks.push_back({function, context});
    return ERR_OK;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    struct netif* netif = interface();
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = static_cast<size_t>(data[at] | data[at + 1] << 8) % (kFramePayloadMax + 1);
        at += 2;
        if (length > size - at) length = size - at;
        receive(netif, data + at, length);
        run_callbacks();
        at += length;
        g_now += 250;
        sys_check_timeouts();
    }
    return 0;
}
