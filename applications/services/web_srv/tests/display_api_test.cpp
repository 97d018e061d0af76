// The "display" family's drawing as a program on the USB computer uses it: the web server on an
// in-memory network in front of the device's screen services with the desktop, the loader, the
// canvas application and a stand-in for the timer application that announces the timer's
// priorities. Request rules, the priority against the foreground, the start of the canvas through
// the desktop, and clears.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "canvas/canvas_app.h"
#include "desktop/tests/device_scene.h"
#include "device_name/device_name.h"
#include "dexi/core/event_loop.h"
#include "dexi_hal/rtc.h"
#include "net_engine/net_memory_socket.h"
#include "web_srv/http_access.h"
#include "web_srv/http_api_display.h"
#include "web_srv/web_srv.h"
#include "web_srv/tests/web_srv_fixture.h"

namespace {

// What the timer stand-in announces: 10 idle, 90 while an interval runs.
uint32_t g_timer_priority = 10;

// Reads g_timer_priority once, when it starts, so a test has to set the value before serve boots
// the device. Afterwards it only stays in its event loop, keeping the foreground with that
// priority.
int32_t timer_app(void*) {
    DexiEventLoop* loop = dexi_event_loop_alloc();
    auto* loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
    loader_set_priority(loader, g_timer_priority);
    dexi_event_loop_run(loop);
    dexi_record_close(RECORD_LOADER);
    dexi_event_loop_free(loop);
    return 0;
}

}  // namespace

// "Kuvo" and "Other" share timer_app and so announce the same priority; they differ only in the
// name the tests look for. The canvas entry runs the real application, which is what the drawings
// are tested against.
DEVICE_SCENE_APPS(ORVEX_APPS, ORVEX_APPS_COUNT,
                  {timer_app, "Kuvo", "kuvo", 2048, OrvexInternalApplicationFlagDefault},
                  {timer_app, "Other", "other", 2048, OrvexInternalApplicationFlagDefault},
                  {canvas_app, "Canvas", "canvas", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_APPS(ORVEX_SYSTEM_APPS, ORVEX_SYSTEM_APPS_COUNT,
                  {timer_app, "Power On", "power_on", 2048, OrvexInternalApplicationFlagDefault},
                  {timer_app, "Message", "message", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_NO_SETTINGS_DEBUG_OR_AUTORUN_APPS();

namespace {

// In seconds: serve multiplies it by 1000 for the millisecond clock, while the display_until
// values are built from it as they are.
constexpr uint64_t kNow = 1767225600;  // 2026-01-01, UTC

// Each test does its work inside the function it gives to serve, because net_ is set there and
// both draw and request need it.
class DisplayApi : public DeviceSceneTest {
public:
    Response draw(const std::string& body) { return request("POST", "/api/display/draw", body); }

protected:
    void SetUp() override {
        DeviceSceneTest::SetUp();
        // The variable is global and outlives a test, so the 90 of one test would otherwise carry
        // over to the next. A test that wants another value sets it after this and before serve.
        g_timer_priority = 10;
    }

    // The device booted onto the timer stand-in, the web server listening.
    void serve(const std::function<void(DeviceScene&)>& body) {
        run_device([&](DeviceScene& scene) {
            dexi_hal_rtc_set_timestamp_ms(kNow * 1000);
            net_ = web_srv_fixture_start_server();
            // "Power On" has to be seen before the switch is moved, so that the change to "Kuvo"
            // comes from the switch position and not from the boot.
            EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "Power On"; }));
            coprocessor()->set_switch_position(InputSwitchPositionKuvo);
            EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "Kuvo"; }, 2000));
            // The name "Kuvo" does not by itself show that timer_app has announced its priority,
            // which the drawings are weighed against; the pause gives it time to.
            dexi_delay_ms(300);
            body(scene);
        });
    }

    Response request(const std::string& method, const std::string& path, const std::string& body = "") {
        // The length is sent for an empty body too, as "Content-Length: 0". Nothing separates
        // kHost from the next header, so kHost must end its own line.
        const std::string raw = method + " " + path + " HTTP/1.1\r\n" + kHost + "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
        return web_srv_fixture_exchange(net_, kUsbComputer, raw, 10000);
    }

    static std::string text_drawing(const std::string& extra = "", const std::string& element_extra = "") {
        // The first argument lands at the top level after app_id, the second inside the element,
        // and each must bring its own leading comma. For example, ,"priority":90 as the first
        // argument gives {"app_id":"clock","priority":90,"elements":[...]}.
        return R"({"app_id":"clock")" + extra + R"(,"elements":[{"id":"t","type":"text","text":"HI","font":"small")" +
               element_extra + "}]}";
    }

    static bool canvas_running(Loader* loader) {
        // Waits for both the loader's name and the canvas's record, so a test goes on only when
        // the canvas can also be reached through its record.
        return wait_until([&] { return running(loader) == "Canvas" && dexi_record_exists(RECORD_CANVAS); }, 2000);
    }

    NetMemoryNetwork* net_ = nullptr;
};

// Builds the exact body that http_reply_error sends, with its final newline, because the tests
// compare whole bodies.
std::string error(const char* text) { return std::string("{\"error\":\"") + text + "\"}\n"; }

TEST_F(DisplayApi, BadRequestsAreRefusedWithTheirTextsAndDrawNothing) {
    serve([&](DeviceScene& scene) {
        const std::string future = std::to_string(kNow + 600);
        const std::string past = std::to_string(kNow - 600);
        const std::string text = R"("type":"text","text":"HI","font":"small")";
        const std::string many = [] {
            std::string elements;
            // One element more than the 32 allowed. The ids run from e0 to e32 without a repeat,
            // so the count is the only thing to refuse.
            for (int i = 0; i < 33; i++) {
                elements += std::string(i ? "," : "") + R"({"id":"e)" + std::to_string(i) +
                            R"(","type":"text","text":"x","font":"small"})";
            }
            return R"({"app_id":"clock","elements":[)" + elements + "]}";
        }();
        // Nearly every row expects 400, so the status alone would not show which rule refused the
        // request; where the API has a specific text, the reply does.
        struct Case {
            const char* name;
            std::string body;
            int status;
            std::string reply;
        } cases[] = {
            {"no app_id", R"({"elements":[]})", 400, error("Missing app_id")},
            {"not JSON", "draw this", 400, error("Missing app_id")},
            {"priority 0", text_drawing(R"(,"priority":0.9)"), 400, error("Priority must be >= 1")},
            {"priority 101", text_drawing(R"(,"priority":101)"), 400, error("Priority must be <= 100")},
            {"empty array", R"({"app_id":"clock","elements":[]})", 400, error("Elements array is empty")},
            {"object for the array", R"({"app_id":"clock","elements":{"id":"t"}})", 400,
             error("Missing or invalid elements array")},
            {"more than 32 elements", many, 400, error("Too many elements (at most 32)")},
            {"timeout with a future display_until", text_drawing("", R"(,"timeout":10,"display_until":")" + future + "\""),
             400, error("Bad Request")},
            {"only past elements", text_drawing("", R"(,"display_until":")" + past + "\""), 400,
             error("Nothing to display")},
            {"unknown font", R"({"app_id":"a","elements":[{"id":"t","type":"text","text":"x","font":"huge"}]})", 400,
             error("Bad Request")},
            {"seven-character colour", text_drawing("", R"(,"color":"#FF0000")"), 400, error("Bad Request")},
            {"width 0", text_drawing("", R"(,"width":0)"), 400, error("Bad Request")},
            {"negative scroll rate", text_drawing("", R"(,"scroll_rate":-1)"), 400, error("Bad Request")},
            {"unknown align", text_drawing("", R"(,"align":"middle")"), 400, error("Bad Request")},
            {"unknown display", text_drawing("", R"(,"display":"side")"), 400, error("Bad Request")},
            {"path and builtin_image",
             R"({"app_id":"a","elements":[{"id":"i","type":"image","path":"p.bin","builtin_image":"kuvo/x"}]})", 400,
             error("Bad Request")},
            {"builtin_image without /", R"({"app_id":"a","elements":[{"id":"i","type":"image","builtin_image":"logo"}]})",
             400, error("Bad Request")},
            {"path leaving the program's folder",
             R"({"app_id":"a","elements":[{"id":"i","type":"image","path":"../web_server/access.json"}]})", 400,
             error("Bad Request")},
            {"built-in name that meets its extension's dot",
             R"({"app_id":"a","elements":[{"id":"i","type":"image","builtin_image":"kuvo/x."}]})", 400,
             error("Bad Request")},
            {"built-in name leaving its folder",
             R"({"app_id":"a","elements":[{"id":"i","type":"anim","builtin_anim":"../../bkp/x"}]})", 400,
             error("Bad Request")},
            {"app_id that is a path", R"({"app_id":"../kuvo","elements":[{"id":"t","type":"text","text":"x","font":"small"}]})",
             400, error("Bad Request")},
            {"body over the cap", R"({"app_id":"a","pad":")" + std::string(17000, 'x') + "\"}", 413,
             error("Request body too large")},
        };
        for (const Case& c : cases) {
            Response response = draw(c.body);
            EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
            EXPECT_EQ(response.body, c.reply) << c.name;
        }
        EXPECT_EQ(running(scene.loader), "Kuvo");
        // Valid edges: scroll rate 0, a fractional priority, every type with its defaults.
        Response ok = draw(R"({"app_id":"a","priority":50.7,"elements":[
            {"id":"t","type":"text","text":"x","font":"medium","scroll_rate":0,"color":"#FF0000FF"},
            {"id":"w","type":"text","text":"wide","font":"big","width":2147483647,"scroll_rate":2147483647,"x":-32768,"align":"bottom_right"},
            {"id":"c","type":"countdown","timestamp":")" + future + R"(","direction":"sideways","show_hours":"x"},
            {"id":"i","type":"image","builtin_image":"kuvo/pause_5x5","display":"back","align":"center"},
            {"id":"n","type":"anim","path":"dots.anim","loop":true}]})");
        // The drawing above puts 2147483647, the largest signed 32-bit number, into width and
        // scroll_rate, and -32768, the smallest signed 16-bit one, into x. Its unknown words for
        // direction and show_hours are accepted, whereas the rows above have unknown words for
        // font, align and display refused.
        EXPECT_EQ(ok.status, 200) << ok.body;
        EXPECT_EQ(ok.body, "{\"result\":\"OK\"}\n");
        EXPECT_TRUE(canvas_running(scene.loader));
        // The fraction of 50.7 is cut off; rounding would give 51.
        EXPECT_EQ(loader_get_priority(scene.loader), 50u);
        dexi_delay_ms(200);  // drawn a few times, the widest text scrolling
    });
}

TEST_F(DisplayApi, PriorityIsWeighedAgainstTheForegroundApplication) {
    g_timer_priority = 90;  // a timer interval runs
    serve([&](DeviceScene& scene) {
        // The rows build on each other, so their order matters. 50 and 89 lose to the timer's 90,
        // and 90 wins because an equal priority is enough. From then on the canvas itself is in
        // front with 90, so 80 is refused and 95 accepted.
        struct Case {
            const char* name;
            std::string body;
            int status;
        } cases[] = {
            {"default 50 against a running interval", text_drawing(), 409},
            {"89 against a running interval", text_drawing(R"(,"priority":89)"), 409},
            {"90 equals it", text_drawing(R"(,"priority":90)"), 200},
            {"the canvas's own 90 refuses a lower one of the same program", text_drawing(R"(,"priority":80)"), 409},
            {"and takes a higher one", text_drawing(R"(,"priority":95)"), 200},
        };
        for (const Case& c : cases) {
            Response response = draw(c.body);
            EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
            if (c.status == 409) {
                EXPECT_EQ(response.body, error("Not drawn due to low priority")) << c.name;
            }
        }
        EXPECT_TRUE(canvas_running(scene.loader));
        // The value of the last accepted row: the refused 80 left no trace, and the canvas
        // announces the priority of its newest drawing.
        EXPECT_EQ(loader_get_priority(scene.loader), 95u);
    });
}

TEST_F(DisplayApi, TheIdleTimerScreenGivesWayToTheDefaultPriority) {
    serve([&](DeviceScene& scene) {
        EXPECT_EQ(draw(text_drawing()).status, 200);
        EXPECT_TRUE(canvas_running(scene.loader));
        // A drawing that changes an element's type: earlier elements shown, the reply 400.
        Response retyped = draw(R"({"app_id":"clock","elements":[
            {"id":"u","type":"text","text":"U","font":"small"},
            {"id":"t","type":"countdown","timestamp":"1","direction":"time_since","show_hours":"always"}]})");
        // The id "t" causes the refusal: the first drawing put it on the canvas as a text under
        // the same app_id, and here it comes back as a countdown.
        EXPECT_EQ(retyped.status, 400);
        EXPECT_EQ(retyped.body, error("Bad Request"));
    });
}

TEST_F(DisplayApi, OnlyTheOwnerOrAnUnnamedClearEndsTheCanvas) {
    serve([&](DeviceScene& scene) {
        // While another application runs, a clear changes nothing.
        EXPECT_EQ(request("DELETE", "/api/display/draw").status, 200);
        EXPECT_EQ(running(scene.loader), "Kuvo");
        // The steps below mean nothing without a canvas, hence ASSERT. It returns only from this
        // lambda, so run_device still gets control back.
        ASSERT_EQ(draw(text_drawing()).status, 200);
        ASSERT_TRUE(canvas_running(scene.loader));
        // A clear by a program that does not own the canvas is answered with 200 as well, so the
        // reply cannot tell whether anything was cleared; the running application checked below
        // can.
        EXPECT_EQ(request("DELETE", "/api/display/draw?app_id=stranger").status, 200);
        // An app_id of 80 characters is treated as just another stranger, not as an error and not
        // as an unnamed clear.
        EXPECT_EQ(request("DELETE", "/api/display/draw?app_id=" + std::string(80, 'c')).status, 200);
        // Gives a wrongly accepted clear time to take effect; checked at once, the canvas could
        // still be in front while already ending.
        dexi_delay_ms(200);
        EXPECT_EQ(running(scene.loader), "Canvas");
        Response cleared = request("DELETE", "/api/display/draw?app_id=clock");
        EXPECT_EQ(cleared.status, 200);
        EXPECT_EQ(cleared.body, "{\"result\":\"OK\"}\n");
        // The desktop brings back the application of the switch position.
        EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "Kuvo"; }, 2000));
        // The canvas is brought up a second time so that the clear without an app_id is tested
        // apart from the owner's.
        ASSERT_EQ(draw(text_drawing()).status, 200);
        ASSERT_TRUE(canvas_running(scene.loader));
        EXPECT_EQ(request("DELETE", "/api/display/draw").status, 200);
        EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "Kuvo"; }, 2000));
    });
}

// The desktop keeps only its last start request: a start of the canvas that another request
// replaced is answered with 503 once the bounded wait is over.
TEST_F(DisplayApi, ASupersededStartOfTheCanvasAnswers503WithinTheBound) {
    serve([&](DeviceScene& scene) {
        Response response;
        const uint32_t asked = dexi_get_tick();
        uint32_t answered = 0;
        // draw returns only with the reply, so it needs a thread of its own while this one
        // replaces the start. The thread writes into response, and a status of 0 means that no
        // answer has come yet.
        DexiThread* client = dexi_thread_alloc_ex("Client", 4096, [](void* context) -> int32_t {
            auto* self = static_cast<std::pair<DisplayApi*, Response*>*>(context);
            *self->second = self->first->draw(text_drawing());
            return 0;
        }, new std::pair<DisplayApi*, Response*>(this, &response));
        dexi_thread_start(client);
        // Lets the drawing's start request reach the desktop first. Were the order reversed, the
        // canvas would be the last request and would win.
        dexi_delay_ms(2);
        desktop_replace_current_app(scene.desktop, "other", nullptr);
        // This limit only keeps the test from hanging; the bound that matters is checked below
        // from the two ticks.
        ASSERT_TRUE(wait_until([&] { return response.status != 0; }, 10000));
        answered = dexi_get_tick();
        dexi_thread_join(client);
        dexi_thread_free(client);
        EXPECT_EQ(response.status, 503) << response.body;
        EXPECT_EQ(response.body, error("Failed to load canvas app"));
        // The count starts before the client thread does, so the extra 500 ms cover its start, the
        // exchange and the polling on top of the server's own wait.
        EXPECT_LE(answered - asked, kApiDisplayCanvasStartWaitMs + 500);
        // The application that replaced the start stays in front: the failed drawing must not
        // bring up the canvas afterwards.
        EXPECT_EQ(running(scene.loader), "Other");
    });
}

}  // namespace

namespace {

// Back while "CANVAS" is held open (by the test, as a second request would hold it): the canvas
// stays in its end until the record is let go. A drawing that arrives then is answered by the
// ending canvas at once; the family lets go of it and draws on the canvas started again.
TEST_F(DisplayApi, ADrawingThatMeetsAnEndingCanvasGoesToTheCanvasStartedAgain) {
    serve([&](DeviceScene& scene) {
        ASSERT_EQ(draw(text_drawing()).status, 200);
        ASSERT_TRUE(canvas_running(scene.loader));
        // This hold must be in place before Back is pressed, or the canvas could finish ending
        // before the second drawing arrives.
        dexi_record_open(RECORD_CANVAS);
        coprocessor()->press_button(CoprocessorButton::Back);
        dexi_delay_ms(50);
        coprocessor()->release_button(CoprocessorButton::Back);
        // Time for the canvas to take the button and begin its end; a drawing sent sooner could
        // meet a canvas that still works normally.
        dexi_delay_ms(50);
        Response response;
        DexiThread* client = dexi_thread_alloc_ex("Client", 4096, [](void* context) -> int32_t {
            auto* self = static_cast<std::pair<DisplayApi*, Response*>*>(context);
            *self->second = self->first->draw(text_drawing(R"(,"priority":60)"));
            return 0;
        }, new std::pair<DisplayApi*, Response*>(this, &response));
        dexi_thread_start(client);
        dexi_delay_ms(100);
        // 100 ms after the client started, the reply must still be outstanding, because the record
        // held here keeps the old canvas from finishing.
        EXPECT_EQ(response.status, 0) << "answered before the ending canvas was let go";
        dexi_record_close(RECORD_CANVAS);
        // Allows twice the start wait, since this request spends time on the ending canvas first
        // and then on the new start.
        ASSERT_TRUE(wait_until([&] { return response.status != 0; }, 2 * kApiDisplayCanvasStartWaitMs));
        dexi_thread_join(client);
        dexi_thread_free(client);
        EXPECT_EQ(response.status, 200) << response.body;
        // A 200 alone could also come from a canvas that was not ending; the log line proves that
        // the request took the path meant here.
        EXPECT_NE(firmware_test_log().find("Canvas was ending"), std::string::npos);
        EXPECT_TRUE(canvas_running(scene.loader));
        // 60 differs from the first drawing's default of 50, so it shows that the second drawing
        // reached the new canvas.
        EXPECT_EQ(loader_get_priority(scene.loader), 60u);
    });
}

}  // namespace
