// What the room sees of a run on the front LED matrix, read from the matrix model's image in
// virtual time: the states tell themselves apart by colour and shape, and no animation is drawn
// over the countdown while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "boot/orvex.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/rtc.h"
#include "firmware_test.h"
#include "kuvo_image_fixture.h"
#include "input/input.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo_timer/kuvo_timer.h"
#include "models/backup_domain.h"
#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "models/power/power_board.h"
#include "toolkit/label.h"

namespace {

class KuvoAppLook : public KuvoImageTest {
protected:
    void SetUp() override {
        KuvoImageTest::SetUp();
        put_factory_artwork_on_the_card();
    }

    // Ends the run and goes back to Start, so the run's widgets (and the Lottie service's
    // documents for them) are freed before the image stops.
    void leave_the_run() {
        click(InputKeyBack);
        dexi_delay_ms(300);
        click(InputKeyBack);
        dexi_delay_ms(1000);
    }

    void click(InputKey key) { press_and_release(key); }

    // An open-ended run with the default theme, started elsewhere just now.
    void start_open_run_elsewhere() {
        KuvoTimerSnapshot snapshot{};
        snapshot.type = KuvoTimerSnapshotTypeInfinite;
        std::strcpy(snapshot.infinite.common.card_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
        std::strcpy(snapshot.app_config.theme_name, "kuvo");
        snapshot.timestamp_ms = static_cast<time_t>(dexi_hal_rtc_get_timestamp_ms());
        kuvo_timer_set_snapshot(timer_, &snapshot);
    }

};

struct Pixel {
    int r, g, b;
    int max() const { return std::max({r, g, b}); }
    int min() const { return std::min({r, g, b}); }
    bool lit() const { return max() > 40; }
    bool coloured() const { return max() > 90 && max() - min() > max() / 2; }
};

std::vector<Pixel> front_image() {
    const std::vector<uint8_t> rgb = led_matrix_image_rgb();
    std::vector<Pixel> image;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) image.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return image;
}

// The hue (degrees) the coloured pixels add up to, or -1 without any.
double dominant_hue(const std::vector<Pixel>& image) {
    double x = 0, y = 0;
    for (const Pixel& p : image) {
        if (!p.coloured()) continue;
        const double hue = std::atan2(std::sqrt(3.0) * (p.g - p.b), 2.0 * p.r - p.g - p.b);
        x += std::cos(hue);
        y += std::sin(hue);
    }
    if (x == 0 && y == 0) return -1;
    const double degrees = std::atan2(y, x) * 180 / M_PI;
    return degrees < 0 ? degrees + 360 : degrees;
}

double hue_distance(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

int lit_difference(const std::vector<Pixel>& a, const std::vector<Pixel>& b) {
    int differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ += a[i].lit() != b[i].lit();
    return differ;
}

// Work, a break and a pause of the same run, each as the room sees it once its transition is over.
TEST_F(KuvoAppLook, WorkBreakAndPauseDifferInHueAndShape) {
    struct State {
        const char* name;
        std::vector<Pixel> image;
        double hue = -1;
    };
    std::vector<State> states;
    run_app(nullptr, [&](KuvoApp* app) {
        click(InputKeyOk);  // Start: the overview, then the first work interval
        dexi_delay_ms(5000);
        ASSERT_EQ(scene_manager_get_current_scene_id(app->scene_manager), KuvoAppSceneIdTimer);
        states.push_back({"work", front_image()});
        click(InputKeyOk);  // skip to the break
        dexi_delay_ms(2000);
        states.push_back({"break", front_image()});
        click(InputKeyStart);  // pause the break
        dexi_delay_ms(2000);
        states.push_back({"pause", front_image()});
        leave_the_run();
    });
    for (State& state : states) state.hue = dominant_hue(state.image);
    ASSERT_EQ(states.size(), 3u);
    for (size_t i = 0; i < states.size(); ++i) {
        EXPECT_GE(states[i].hue, 0) << states[i].name << " shows no colour";
        for (size_t j = i + 1; j < states.size(); ++j) {
            SCOPED_TRACE(std::string(states[i].name) + " and " + states[j].name);
            EXPECT_GT(hue_distance(states[i].hue, states[j].hue), 30)
                << states[i].hue << " and " << states[j].hue << " degrees";
            EXPECT_GT(lit_difference(states[i].image, states[j].image), 40);
        }
    }
}

// The two slots' Start screens: the front's logo in another colour and shape, the back's header
// (its top 20 rows, left of the status bar) in another shape.
TEST_F(KuvoAppLook, TheTwoSlotsAreToldApartOnBothDisplays) {
    struct Slot {
        std::vector<Pixel> front;
        std::vector<uint8_t> header;
    };
    auto start_screen = [&](const char* args) {
        Slot slot;
        run_app(args, [&](KuvoApp*) {
            dexi_delay_ms(1500);  // the start logo has played
            slot.front = front_image();
            const std::vector<uint8_t> gray = oled_image_gray8();
            for (int y = 0; y < 20; ++y) {
                for (int x = 0; x < 60; ++x) slot.header.push_back(gray[y * kOledWidth + x]);
            }
        });
        return slot;
    };
    const Slot first = start_screen(nullptr);
    const Slot custom = start_screen("custom");
    EXPECT_GT(hue_distance(dominant_hue(first.front), dominant_hue(custom.front)), 60);
    EXPECT_GT(lit_difference(first.front, custom.front), 40);
    int header_differ = 0;
    for (size_t i = 0; i < first.header.size(); ++i) header_differ += (first.header[i] > 40) != (custom.header[i] > 40);
    EXPECT_GT(header_differ, 30);
}

// Where the countdown is drawn: its labels ("MM:SS" and "LEFT") on the front window; empty
// (x2 < x1) while it is hidden or fading.
TkArea countdown_area(KuvoApp* app) {
    TkArea area{kLedMatrixWidth, kLedMatrixHeight, -1, -1};
    gui_lock(app->gui);
    std::vector<TkObject*> pending{widget_get_object(app->front_window)};
    while (!pending.empty()) {
        TkObject* object = pending.back();
        pending.pop_back();
        if (tk_object_has_flag(object, TkFlagHidden) || tk_object_get_style_number(object, TkStyleOpacity) < 255) continue;
        if (tk_object_is_a(object, &tk_label_class)) {
            const std::string text = tk_label_get_text(object);
            if ((text.size() == 5 && text[2] == ':') || text == "LEFT") {
                const TkArea coords = tk_object_get_coords(object);
                area.x1 = std::min(area.x1, coords.x1);
                area.y1 = std::min(area.y1, coords.y1);
                area.x2 = std::max(area.x2, coords.x2);
                area.y2 = std::max(area.y2, coords.y2);
            }
        }
        for (uint32_t i = 0; i < tk_object_get_child_count(object); ++i) pending.push_back(tk_object_get_child(object, i));
    }
    gui_unlock(app->gui);
    return area;
}

struct AreaPixels {
    int lit = 0;
    int coloured = 0;
};

AreaPixels pixels_in(const std::vector<Pixel>& image, const TkArea& area) {
    AreaPixels counted;
    for (int y = std::max<int>(area.y1, 0); y <= std::min<int>(area.y2, kLedMatrixHeight - 1); ++y) {
        for (int x = std::max<int>(area.x1, 0); x <= std::min<int>(area.x2, kLedMatrixWidth - 1); ++x) {
            const Pixel& p = image[y * kLedMatrixWidth + x];
            counted.lit += p.lit();
            counted.coloured += p.coloured();
        }
    }
    return counted;
}

// Every frame of a stretch of a run that shows the countdown, from `start` on for `length_ms`:
// the countdown's area holds
// no more lit pixels than the countdown itself has once settled, and nothing coloured (the
// countdown is white above its last seconds). Its texts light a few pixels more or less each; an
// animation over it lights whole columns more, or colours it.
void expect_countdown_uncovered(KuvoApp* app, const std::function<void()>& start, uint32_t length_ms) {
    start();
    struct Frame {
        uint32_t at_ms;
        std::vector<Pixel> image;
    };
    std::vector<Frame> frames;
    for (uint32_t waited = 0; waited < length_ms; waited += 8) {
        const TkArea shown = countdown_area(app);
        if (shown.x2 >= shown.x1) frames.push_back({waited, front_image()});
        dexi_delay_ms(8);
    }
    ASSERT_GT(frames.size(), length_ms / 8 / 2) << "the countdown is not shown";
    dexi_delay_ms(1500);
    const TkArea area = countdown_area(app);
    ASSERT_GE(area.x2, area.x1) << "no countdown on the front";
    int settled = 0;
    for (int i = 0; i < 40; ++i) {  // the most the countdown lights over a few of its texts
        settled = std::max(settled, pixels_in(front_image(), area).lit);
        dexi_delay_ms(100);
    }
    ASSERT_GT(settled, 20);
    for (const Frame& frame : frames) {
        const AreaPixels seen = pixels_in(frame.image, area);
        EXPECT_LE(seen.lit, settled + 12) << "frame at " << frame.at_ms << " ms lights the countdown's area";
        EXPECT_EQ(seen.coloured, 0) << "frame at " << frame.at_ms << " ms colours the countdown's area";
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_F(KuvoAppLook, NoAnimationCoversTheRunningCountdown) {
    // Time added to an open-ended run of the default theme turns it into a countdown: the open
    // work artwork shrinks to the indicator's width while the countdown is already shown.
    run_app(nullptr, [&](KuvoApp* app) {
        start_open_run_elsewhere();
        dexi_delay_ms(3000);
        ASSERT_EQ(scene_manager_get_current_scene_id(app->scene_manager), KuvoAppSceneIdTimer);
        expect_countdown_uncovered(app, [&] { click(InputKeyUp); }, 2000);
        leave_the_run();
    });
    // A countdown running on its own, from just after its first screen came in.
    run_app(nullptr, [&](KuvoApp* app) {
        click(InputKeyOk);
        dexi_delay_ms(4000);
        ASSERT_EQ(scene_manager_get_current_scene_id(app->scene_manager), KuvoAppSceneIdTimer);
        expect_countdown_uncovered(app, [] {}, 6000);
        leave_the_run();
    });
}

}  // namespace

namespace {

// The custom slot's built-in theme ships with the card's artwork: its Start loads it instead of
// falling back to the default.
TEST_F(KuvoAppLook, TheCustomSlotFindsItsOwnTheme) {
    run_app("custom", [&](KuvoApp* app) {
        EXPECT_EQ(firmware_test_log().find("Setting default theme"), std::string::npos);
        EXPECT_STREQ(kuvo_theme_get_name(app->theme), "keep_out");
    });
}

}  // namespace
