// The Matter family on the real web server with the Matter service and the co-processor model
// behind it, in virtual time: a commissioning that waits for a silent co-processor holds neither
// the server nor the other clients, requests beyond the cap are refused, and a client that goes
// away before its answer costs nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "device_name/device_name.h"
#include "matter/tests/matter_fixture.h"
#include "net_engine/net_memory_socket.h"
#include "web_srv/http_access.h"
#include "web_srv/tests/web_srv_fixture.h"

namespace {

const std::string kCommission = "POST /api/matter/commissioning HTTP/1.1\r\n" + kHost + "Content-Length: 0\r\n\r\n";

class MatterApiTest : public MatterTest {
protected:
    // Runs `body` with the server listening and the Matter service up behind it.
    void serve(const std::function<void(MatterChannel&)>& prepare, const std::function<void()>& body) {
        run([&](Storage*) {
            device_name_startup();
            start_matter(prepare);
            net_ = web_srv_fixture_start_server();
            dexi_delay_ms(10);
            body();
        });
    }

    // Sends `raw` on a fresh connection and leaves the reply to be read.
    int send(const std::string& raw) {
        const int fd = net_memory_client_connect(net_, kUsbComputer, 80);
        EXPECT_GE(fd, 0);
        net_memory_client_write(net_, fd, raw.data(), raw.size());
        return fd;
    }

    Response reply(int fd) {
        Response response = web_srv_fixture_read_reply(net_, fd);
        net_memory_client_close(net_, fd);
        return response;
    }

    NetMemoryNetwork* net_ = nullptr;
};

TEST_F(MatterApiTest, WaitsForTheCoprocessorHoldNoOtherClient) {
    serve([](MatterChannel& stack) { stack.answers_commission = false; }, [&] {
        const uint32_t start = dexi_get_tick();
        std::vector<int> waiting;
        for (int i = 0; i < 4; ++i) waiting.push_back(send(kCommission));
        dexi_delay_ms(5);
        // The server answers at once meanwhile: a fifth is refused, the version is given.
        const Response refused = reply(send(kCommission));
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.body, "{\"error\":\"Too many Matter requests in flight\"}\n");
        const Response version = web_srv_fixture_exchange(net_, kUsbComputer, "GET /api/version HTTP/1.1\r\n" + kHost + "\r\n");
        EXPECT_EQ(version.status, 200);
        EXPECT_LT(dexi_get_tick() - start, 100u) << "the server was held";
        // The four wait their turn at the service, 200 ms each for codes that never come.
        for (const int fd : waiting) {
            const Response failed = web_srv_fixture_read_reply(net_, fd, 3000);
            EXPECT_EQ(failed.status, 503);
            EXPECT_EQ(failed.body, "{\"error\":\"Matter unavailable\"}\n");
            net_memory_client_close(net_, fd);
        }
        EXPECT_GE(dexi_get_tick() - start, 800u);
    });
}

TEST_F(MatterApiTest, AClientThatLeavesBeforeItsAnswerCostsNothing) {
    serve([](MatterChannel& stack) { stack.codes_delay_us = 100'000; }, [&] {
        for (int i = 0; i < 4; ++i) net_memory_client_close(net_, send(kCommission));
        dexi_delay_ms(1000);  // the jobs end and let go
        EXPECT_EQ(model().state().commission_requests, 4);
        const Response codes = reply(send(kCommission));
        EXPECT_EQ(codes.status, 200) << "every slot is free again";
        EXPECT_NE(codes.body.find("\"manual_code\":\"21308150046\""), std::string::npos) << codes.body;
    });
}

}  // namespace
