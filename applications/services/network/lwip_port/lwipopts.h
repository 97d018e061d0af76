/* The device's lwIP configuration. Read with lwIP's own opt.h, which fills in everything not set
 * here. */
#pragma once

/* ---- System ----------------------------------------------------------------------------------- */
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define LWIP_ASSERT_CORE_LOCKED() sys_arch_check_core_locking()
#define LWIP_MARK_TCPIP_THREAD() sys_arch_mark_tcpip_thread()

/* The TCP/IP thread runs above ordinary services (priority High of the runtime) so that traffic
 * is not held up behind their work. */
#define TCPIP_THREAD_NAME "tcpip_thread"
#define TCPIP_THREAD_STACKSIZE 4096
#define TCPIP_THREAD_PRIO 17
#define TCPIP_MBOX_SIZE 32
#define DEFAULT_THREAD_STACKSIZE 2048
#define DEFAULT_THREAD_PRIO 16
#define DEFAULT_RAW_RECVMBOX_SIZE 8
#define DEFAULT_UDP_RECVMBOX_SIZE 8
#define DEFAULT_TCP_RECVMBOX_SIZE 16
/* Connections waiting for accept: the socket transport caps every listen's backlog here, and
 * TCP_LISTEN_BACKLOG makes the stack drop SYNs beyond it. */
#define ORVEX_LISTEN_BACKLOG_MAX 16
/* The accept mailbox holds the backlog's connections and a few of the stack's notices ("no
 * connection could be made": no free PCB or netconn during a storm), which the backlog does not
 * count. The port keeps the backlog's room free of notices (sys_arch.cpp), so a connection always
 * finds a slot: lwIP 2.1.3 frees one it could not queue without marking its mailboxes closed, and
 * with LWIP_NETCONN_FULLDUPLEX that trips its own assertion and halts the device. The size is like
 * no other mailbox's, which is how the port tells accept mailboxes apart. */
#define DEFAULT_ACCEPTMBOX_SIZE (ORVEX_LISTEN_BACKLOG_MAX + 8)

/* ---- Memory: the heap is the device heap; pools are static ----------------------------------- */
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 0
/* Pointer-sized alignment: 4 on the device, 8 where the simulator runs. */
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
#define MEM_ALIGNMENT 8
#else
#define MEM_ALIGNMENT 4
#endif
#define MEMP_NUM_PBUF 32
#define MEMP_NUM_RAW_PCB 4
#define MEMP_NUM_UDP_PCB 10
/* Connection slots for both servers at their caps and what is in flight beside them: the web
 * server's 16 connections and its 16 waiting for accept, the console's 4 sessions and 8 of its
 * refusals (each aborted as soon as its line is acknowledged), and 8 for the device's own clients
 * and loopback repeaters. */
#define MEMP_NUM_TCP_PCB (16 + 16 + 4 + 8 + 8)
#define MEMP_NUM_TCP_PCB_LISTEN 10
#define MEMP_NUM_TCP_SEG 64
#define MEMP_NUM_NETBUF 16
/* Sockets: the web server's connections and accept queue, its listener and waker, and the
 * device's other sockets (clients, DHCP server, test servers). */
#define MEMP_NUM_NETCONN (16 + 16 + 2 + 14)
#define MEMP_NUM_SELECT_CB 8
#define MEMP_NUM_TCPIP_MSG_API 16
#define MEMP_NUM_TCPIP_MSG_INPKT 32
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 16)
#define PBUF_POOL_SIZE 32

/* ---- Link: Ethernet frames keep 2 bytes of padding in front so that IP headers are aligned, and
 * every outgoing frame reaches its interface as one buffer ----------------------------------------- */
#define LWIP_ARP 1
#define LWIP_ETHERNET 1
#define ETH_PAD_SIZE 2
#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define LWIP_HAVE_LOOPIF 1
#define LWIP_NETIF_LOOPBACK 1
#define LWIP_LOOPBACK_MAX_PBUFS 16
#define LWIP_NETIF_HOSTNAME 1
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 1
#define LWIP_NETIF_EXT_STATUS_CALLBACK 1
#define LWIP_NUM_NETIF_CLIENT_DATA 2

/* ---- Protocols -------------------------------------------------------------------------------- */
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define LWIP_ICMP 1
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_DHCP 1
#define LWIP_IGMP 1
#define LWIP_DNS 1
#define LWIP_AUTOIP 0
#define LWIP_TCP_KEEPALIVE 1
#define SO_REUSE 1
#define TCP_MSS 1460
#define TCP_WND (8 * TCP_MSS)
#define TCP_SND_BUF (8 * TCP_MSS)
#define TCP_SND_QUEUELEN ((4 * TCP_SND_BUF) / TCP_MSS)
#define TCP_LISTEN_BACKLOG 1
#define LWIP_MDNS_RESPONDER 1
#define MDNS_MAX_SERVICES 2

/* ---- Sequential and socket interfaces ----------------------------------------------------------- */
#define LWIP_NETCONN 1
#define LWIP_SOCKET 1
#define LWIP_SOCKET_SELECT 1
#define LWIP_SOCKET_POLL 1
#define LWIP_NETCONN_SEM_PER_THREAD 1
#define LWIP_NETCONN_FULLDUPLEX 1
/* The names stay lwip_*: the host's own socket calls keep theirs in the simulator. */
#define LWIP_COMPAT_SOCKETS 0
#define LWIP_POSIX_SOCKETS_IO_NAMES 0
#define LWIP_SO_RCVTIMEO 1
#define LWIP_SO_SNDTIMEO 1
#define LWIP_SO_RCVBUF 1
#define LWIP_TCPIP_TIMEOUT 1

/* ---- Statistics and debug output (the log, tag "LwipGlue") ----------------------------------- */
#define LWIP_STATS 1
#define LWIP_STATS_DISPLAY 1
#define MEM_STATS 1
#define SYS_STATS 1
#define LWIP_DEBUG 1
#define LWIP_DBG_MIN_LEVEL LWIP_DBG_LEVEL_ALL
#define LWIP_DBG_TYPES_ON LWIP_DBG_ON

/* Debian's package has the socket code read address lengths through these; with lwIP's own socket
 * types every address carries its length. */
#define IP4ADDR_SOCKADDR_SET_LEN(sin) ((sin)->sin_len = sizeof(struct sockaddr_in))
#define IP6ADDR_SOCKADDR_SET_LEN(sin6) ((sin6)->sin6_len = sizeof(struct sockaddr_in6))
#define IPADDR_SOCKADDR_GET_LEN(addr) ((addr)->sa.sa_len)
