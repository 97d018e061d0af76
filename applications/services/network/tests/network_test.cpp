// The TCP/IP stack on the simulated board: start-up, sockets over the loopback interface and the
// system layer's mapping onto the core runtime. lwIP keeps process-wide state, so each test starts
// the stack once in its own process (ctest runs every test on its own).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "kernel/exit_status.h"
#include "lwip/netif.h"
#include "lwip/sockets.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "network/network.h"

namespace {

// Drives the stack over its loopback interface, with no outside network: an echo thread and a
// client exchange a stream, and a datagram pair tests select. Other tests call the port functions
// directly for their result codes, read the log, or break the core-lock rules in a child process.
// Bodies that use the stack call network_on_system_start first, because mailboxes, locks and the
// TCP/IP thread depend on it.
constexpr uint16_t kEchoPort = 7;

// lwIP's address type carries its own length, and port and address are stored in network byte
// order: port 7 becomes the bytes 00 07.
sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in address{};
    address.sin_len = sizeof address;
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(port);
    address.sin_addr.s_addr = lwip_htonl(INADDR_LOOPBACK);
    return address;
}

// Accepts one connection and echoes it until the peer closes.
int32_t echo_once(void* context) {
    network_init_current_thread();
    // Points at a local of the test, which therefore joins this thread before closing the listener
    // and leaving its scope.
    const int listener = *static_cast<int*>(context);
    const int client = lwip_accept(listener, nullptr, nullptr);
    dexi_check(client >= 0);
    char buffer[512];
    for (;;) {
        const ssize_t got = lwip_recv(client, buffer, sizeof buffer, 0);
        // 0 means the peer has closed and a negative value is an error; either one ends the echo.
        if (got <= 0) break;
        dexi_check(lwip_send(client, buffer, static_cast<size_t>(got), 0) == got);
    }
    lwip_close(client);
    network_deinit_current_thread();
    return 0;
}

TEST(Network, StartUpPublishesTheRecordOnceTheStackRuns) {
    firmware_test_run([] {
        EXPECT_FALSE(dexi_record_exists(RECORD_NETWORK));
        network_on_system_start();
        EXPECT_TRUE(dexi_record_exists(RECORD_NETWORK));
        // The record carries no value, so null is the expected result here; its existence is the
        // signal.
        EXPECT_EQ(dexi_record_open(RECORD_NETWORK), nullptr);
        dexi_record_close(RECORD_NETWORK);
        // The loopback interface is there and up.
        LOCK_TCPIP_CORE();
        netif* loop = netif_find("lo0");
        // Reduced to a bool while the lock is held, so that the expectation runs after the unlock
        // and does not touch the interface.
        const bool up = loop != nullptr && netif_is_up(loop);
        UNLOCK_TCPIP_CORE();
        EXPECT_TRUE(up);
    });
}

TEST(Network, TcpThroughTheSocketInterfaceOverLoopback) {
    firmware_test_run([] {
        network_on_system_start();
        network_init_current_thread();

        int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        const sockaddr_in address = loopback_address(kEchoPort);
        ASSERT_EQ(lwip_bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Listening starts before the server thread and the connect, so the client can be queued
        // even if the server has not reached accept yet.
        ASSERT_EQ(lwip_listen(listener, 1), 0);
        DexiThread* server = dexi_thread_alloc_ex("Echo", 2048, echo_once, &listener);
        dexi_thread_start(server);

        const int client = lwip_socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(lwip_connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // More than one segment and more than one window's worth, so that flow control takes part.
        std::string sent(64 * 1024, '\0');
        // The pattern shows lost or swapped pieces, because 4096 is not a multiple of 26: the
        // second chunk begins with 'o', not 'a'. The 65536 bytes exceed five receive windows of 8
        // * 1460 = 11680 bytes.
        for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
        std::string received;
        size_t offset = 0;
        // Sending and reading alternate. If everything were sent first, the unread echo would fill
        // the buffers, the server would block in its send and stop reading, and the client's send
        // would then block as well.
        while (received.size() < sent.size()) {
            if (offset < sent.size()) {
                const size_t chunk = std::min<size_t>(4096, sent.size() - offset);
                ASSERT_EQ(lwip_send(client, sent.data() + offset, chunk, 0), static_cast<ssize_t>(chunk));
                offset += chunk;
            }
            char buffer[4096];
            // Must not wait: with no echo there yet, the loop has to go on to the next chunk. Once
            // all is sent, a short delay replaces busy polling.
            const ssize_t got = lwip_recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) received.append(buffer, static_cast<size_t>(got));
            else if (offset == sent.size()) dexi_delay_ms(1);
        }
        EXPECT_EQ(received, sent);
        // This close ends the server's receive loop; joining before it would wait forever.
        lwip_close(client);
        EXPECT_TRUE(dexi_thread_join(server));
        dexi_thread_free(server);
        lwip_close(listener);
        network_deinit_current_thread();
    });
}

TEST(Network, SelectWakesOnDataAndTimesOutWithout) {
    firmware_test_run([] {
        network_on_system_start();
        const int receiver = lwip_socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in address = loopback_address(5353);
        ASSERT_EQ(lwip_bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(receiver, &readable);
        timeval wait{0, 200 * 1000};
        const uint32_t before = dexi_get_tick();
        // Nothing has been sent, so the full 200 ms pass and the result is 0. The timeout also
        // empties the set, which is why it is filled again below.
        EXPECT_EQ(lwip_select(receiver + 1, &readable, nullptr, nullptr, &wait), 0);
        EXPECT_GE(dexi_get_tick() - before, 200u);

        const int sender = lwip_socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_EQ(lwip_sendto(sender, "ping", 4, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address), 4);
        FD_ZERO(&readable);
        FD_SET(receiver, &readable);
        wait = timeval{1, 0};
        // The result is the number of ready descriptors. The datagram was sent before the call, so
        // the limit of one second is only an upper bound.
        EXPECT_EQ(lwip_select(receiver + 1, &readable, nullptr, nullptr, &wait), 1);
        // Zeroed and larger than the 4 bytes received, so the text has a terminator for the
        // comparison.
        char text[8] = {};
        EXPECT_EQ(lwip_recv(receiver, text, sizeof text, 0), 4);
        EXPECT_STREQ(text, "ping");
        lwip_close(sender);
        lwip_close(receiver);
        // This thread never asked for its semaphore; sys_arch_netconn_sem_get made it on first
        // use, and it still has to be given back.
        network_deinit_current_thread();
    });
}

TEST(NetworkSystemLayer, SemaphoreAndMailboxResults) {
    firmware_test_run([] {
        network_on_system_start();
        sys_sem_t sem;
        ASSERT_EQ(sys_sem_new(&sem, 0), ERR_OK);
        EXPECT_EQ(sys_arch_sem_wait(&sem, 50), SYS_ARCH_TIMEOUT);
        // Signalled before anyone waits: the count keeps the signal, so the next wait succeeds
        // with 1.
        sys_sem_signal(&sem);
        EXPECT_EQ(sys_arch_sem_wait(&sem, 50), 1u);
        sys_sem_free(&sem);
        EXPECT_FALSE(sys_sem_valid(&sem));

        sys_mbox_t mbox;
        ASSERT_EQ(sys_mbox_new(&mbox, 1), ERR_OK);
        int first = 1, second = 2;
        // Compared as a difference because the running stack shares this counter.
        const auto drops = lwip_stats.sys.mbox.err;
        EXPECT_EQ(sys_mbox_trypost(&mbox, &first), ERR_OK);
        // The single slot is taken, so the second post fails at once. It leaves nothing behind,
        // hence the empty mailbox after one fetch.
        EXPECT_EQ(sys_mbox_trypost(&mbox, &second), ERR_MEM);
        EXPECT_EQ(lwip_stats.sys.mbox.err, drops + 1);
        void* message = nullptr;
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &message), 0u);
        EXPECT_EQ(message, &first);
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &message), SYS_MBOX_EMPTY);
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &message, 30), SYS_ARCH_TIMEOUT);
        sys_mbox_free(&mbox);
    });
}

TEST(NetworkSystemLayer, DebugOutputGoesToTheLogTrimmedOfLineEnds) {
    FirmwareTestOptions options;
    // sys_arch_diag writes at debug level, so the log has to let that level through.
    options.log_level = DexiLogLevelDebug;
    firmware_test_run([] {
        // The inner parentheses are needed: the macro places its one argument behind the function
        // name as the whole argument list.
        LWIP_PLATFORM_DIAG(("first %d\r\n", 1));
        LWIP_PLATFORM_DIAG(("\n"));
        LWIP_PLATFORM_DIAG(("second"));
        const std::string log = firmware_test_log();
        // The line end found here is the log's own, as the one in the message was trimmed.
        EXPECT_NE(log.find("[LwipGlue] \x1b[0mfirst 1\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[LwipGlue] \x1b[0msecond\r\n"), std::string::npos) << log;
        // The empty line was dropped: two lines in all.
        size_t lines = 0;
        for (size_t at = log.find("[LwipGlue]"); at != std::string::npos; at = log.find("[LwipGlue]", at + 1)) ++lines;
        EXPECT_EQ(lines, 2u);
    }, options);
}

// One forbidden call: name becomes part of the test's name, and message is matched against the
// error output of the stopped process.
struct CoreLockCase {
    const char* name;
    std::function<void()> call;
    const char* message;
};

// Lets a failure show the case by name instead of the raw bytes of the structure.
void PrintTo(const CoreLockCase& c, std::ostream* out) { *out << c.name; }

class NetworkCoreLock : public testing::TestWithParam<CoreLockCase> {};

TEST_P(NetworkCoreLock, StopsTheSystem) {
    // The body runs in a child process, so the halt ends only that child. Both the exit status and
    // the text must match, which tells the intended stop from another crash.
    EXPECT_EXIT(firmware_test_run([] {
                    network_on_system_start();
                    GetParam().call();
                }),
                testing::ExitedWithCode(kExitStatusHalt), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Network, NetworkCoreLock,
    testing::Values(CoreLockCase{"WithoutLock", [] { netif_set_default(netif_find("lo0")); },
                                 "Function called without core lock"},
                    CoreLockCase{"WithInterruptsMasked",
                                 [] {
                                     // With the lock held, the ownership test would pass, so only
                                     // the interrupt test can stop this call.
                                     LOCK_TCPIP_CORE();
                                     __dexi_critical_enter();
                                     netif_set_default(netif_find("lo0"));
                                 },
                                 "Function called from an ISR"}),
    [](const testing::TestParamInfo<CoreLockCase>& case_info) { return std::string(case_info.param.name); });

// The counterpart of the two cases above: the same call with the lock held and interrupts enabled.
// Reaching the end without a halt is the whole check.
TEST(Network, CallsUnderTheCoreLockPass) {
    firmware_test_run([] {
        network_on_system_start();
        LOCK_TCPIP_CORE();
        netif_set_default(netif_find("lo0"));
        UNLOCK_TCPIP_CORE();
    });
}

}  // namespace
