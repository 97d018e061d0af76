// Prints the canvas's figures on the simulated board (a program, not a test): the device time from
// a POST /api/display/draw to the first front frame that shows it (with the canvas started by the
// desktop, and with the canvas running), 10-element drawings applied per host second, and the
// device heap one element takes. The server runs on an in-memory network in front of the device's
// screen services in virtual time. canvas_benchmark.sh runs it under callgrind to count the
// instructions from the POST to that frame.
#include <gtest/gtest.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "canvas/canvas_app.h"
#include "desktop/tests/device_scene.h"
#include "dexi/core/memmgr.h"
#include "net_engine/net_memory_socket.h"
#include "web_srv/http_access.h"
#include "web_srv/web_srv.h"

namespace {

int32_t idle_app(void*) {
    DexiEventLoop* loop = dexi_event_loop_alloc();
    dexi_event_loop_run(loop);
    dexi_event_loop_free(loop);
    return 0;
}

}  // namespace

DEVICE_SCENE_APPS(ORVEX_APPS, ORVEX_APPS_COUNT, {idle_app, "Kuvo", "kuvo", 2048, OrvexInternalApplicationFlagDefault},
                  {canvas_app, "Canvas", "canvas", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_APPS(ORVEX_SYSTEM_APPS, ORVEX_SYSTEM_APPS_COUNT,
                  {idle_app, "Power On", "power_on", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_NO_SETTINGS_DEBUG_OR_AUTORUN_APPS();

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kUsbComputer[4] = {10, 0, 4, 21};

const WebSrvNetworkInfo kNetworkInfo = {
    [](const uint8_t ip[4]) { return memcmp(ip, kUsbComputer, 4) == 0; },
    [](const uint8_t ip[4]) { return ip[0] == 10 && ip[1] == 0 && ip[2] == 4 && ip[3] == 20; },
    [](DexiString* out) { dexi_string_set_str(out, "kuvobar"); },
};

NetMemoryNetwork* g_net = nullptr;

void post(const std::string& body) {
    int fd = net_memory_client_connect(g_net, kUsbComputer, 80);
    const std::string raw = "POST /api/display/draw HTTP/1.1\r\nHost: 10.0.4.20\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    net_memory_client_write(g_net, fd, raw.data(), raw.size());
    std::string reply;
    char buffer[512];
    while (reply.find("}\n") == std::string::npos) {
        long n = net_memory_client_read(g_net, fd, buffer, sizeof(buffer), 10000);
        if (n <= 0) break;
        reply.append(buffer, size_t(n));
    }
    net_memory_client_close(g_net, fd);
    if (reply.find(" 200 ") == std::string::npos) std::printf("draw refused: %s\n", reply.c_str());
}

// Whether the front frame's pixel (x, y) is lit.
bool front_lit(Gui* gui, int x, int y) {
    gui_lock(gui);
    const uint8_t* p = gui_display_get_frame_buffer(gui, GuiDisplayIdFront) + (y * kGuiFrontWidth + x) * 3;
    const bool lit = (p[0] | p[1] | p[2]) != 0;
    gui_unlock(gui);
    return lit;
}

// A bar of 8 × 8 white pixels drawn as a text of block glyphs would vary by font; a countdown
// would wait for its second: the figure uses an image, the built-in house.
std::string image_at(const char* app, int x) {
    return std::string(R"({"app_id":")") + app + R"(","elements":[{"id":"i)" + std::to_string(x) +
           R"(","type":"image","builtin_image":"matter_settings/house_front_8x8","x":)" + std::to_string(x) + "}]}";
}

// Device ms and the instructions (under callgrind) from the POST to the frame showing pixel x.
void measure_to_frame(Gui* gui, const char* name, const std::string& body, int x) {
    const uint32_t start = dexi_get_tick();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    post(body);
    while (!front_lit(gui, x + 3, 4)) dexi_delay_ms(1);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name);
    std::printf("%-44s %6lu ms device time\n", name, static_cast<unsigned long>(dexi_get_tick() - start));
}

class CanvasBenchmark : public DeviceSceneTest {};

TEST_F(CanvasBenchmark, Figures) {
    run_device([](DeviceScene& scene) {
        install_from_bundle(scene.storage, "matter_settings/images/house_front_8x8.bin", "/ext/apps_assets");
        g_net = net_memory_network_alloc();
        NetSocketTransport transport = net_memory_network_transport(g_net);
        web_srv_set_transport(&transport);
        web_srv_set_network_info(&kNetworkInfo);
        DexiThread* server = dexi_thread_alloc_service("WebSrv", 8192, web_srv_start, nullptr);
        dexi_thread_set_appid(server, "web_server");
        dexi_thread_start(server);
        wait_until([&] { return running(scene.loader) == "Power On"; });
        coprocessor()->set_switch_position(InputSwitchPositionKuvo);
        wait_until([&] { return running(scene.loader) == "Kuvo"; }, 2000);
        dexi_delay_ms(500);

        measure_to_frame(scene.gui, "POST to first frame, canvas started", image_at("bench", 0), 0);
        dexi_delay_ms(500);
        measure_to_frame(scene.gui, "POST to first frame, canvas running", image_at("bench", 20), 20);

        // Ten elements changed in place, as fast as they are taken.
        std::string ten = R"({"app_id":"bench","elements":[)";
        for (int i = 0; i < 10; i++) {
            ten += std::string(i ? "," : "") + R"({"id":"t)" + std::to_string(i) +
                   R"(","type":"text","font":"small","text":"12:3)" + std::to_string(i) + R"(","x":)" +
                   std::to_string(i * 7) + "}";
        }
        ten += "]}";
        constexpr int kUpdates = 200;
        const uint32_t device_start = dexi_get_tick();
        const auto host_start = Clock::now();
        for (int i = 0; i < kUpdates; i++) post(ten);
        const double seconds = std::chrono::duration<double>(Clock::now() - host_start).count();
        std::printf("%-44s %6.0f per host second (%lu ms device time for %d)\n", "10-element drawings applied",
                    kUpdates / seconds, static_cast<unsigned long>(dexi_get_tick() - device_start), kUpdates);

        // Heap: 20 more elements of one type on a canvas that holds one of them.
        for (const char* type : {"text", "image"}) {
            const std::string program = std::string("heap-") + type;
            auto drawing = [&](int from, int to) {
                std::string body = R"({"app_id":")" + program + R"(","elements":[)";
                for (int i = from; i < to; i++) {
                    body += std::string(i > from ? "," : "") + R"({"id":"e)" + std::to_string(i) + R"(","type":")" +
                            type +
                            (std::string(type) == "text" ? R"(","font":"small","text":"12:34")"
                                                         : R"(","builtin_image":"matter_settings/house_front_8x8")") +
                            "}";
                }
                return body + "]}";
            };
            post(drawing(0, 1));
            dexi_delay_ms(100);
            const size_t before = memmgr_get_free_heap();
            post(drawing(1, 21));
            dexi_delay_ms(100);
            const size_t after = memmgr_get_free_heap();
            std::printf("%-44s %6ld bytes of device heap\n", (std::string("one ") + type + " element").c_str(),
                        (long(before) - long(after)) / 20);
        }
    });
}

}  // namespace
