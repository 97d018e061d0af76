// The front display service on the simulated board, with the LED matrix model behind it: start
// it, draw frames, and read what the panel shows. Call from inside firmware_test_run.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "front_display/front_display.h"
#include "models/led_matrix/led_matrix.h"
#include "power/tests/power_fixture.h"

// Waits (in device time) until `done()` holds; false if it did not within `limit_ms`.
template <typename Done>
bool displays_wait_until(Done done, uint32_t limit_ms = 5000) {
    const uint32_t start = dexi_get_tick();
    while (!done()) {
        if (dexi_get_tick() - start >= limit_ms) return false;
        dexi_delay_ms(1);
    }
    return true;
}

inline void displays_start_service(const char* name, uint32_t stack_size, DexiThreadCallback entry) {
    dexi_thread_start(dexi_thread_alloc_service(name, stack_size, entry, nullptr));
}

// A fresh panel and the service started (with the power service it asks about the battery);
// returns once the scan output is on.
inline FrontDisplaySrv* start_front_display() {
    led_matrix_reset();
    start_power();
    displays_start_service("FrontDisplaySrv", 4096, front_display_srv);
    auto* display = static_cast<FrontDisplaySrv*>(dexi_record_open(RECORD_FRONT_DISPLAY));
    EXPECT_TRUE(displays_wait_until([] { return led_matrix_counters().scan_output_on; }));
    return display;
}

// A frame of one colour {blue, green, red} with `pixels` painted in another.
struct FrontFrame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kFrontDisplayFrameSize, 0);
    FrontFrame& paint(int x, int y, uint8_t blue, uint8_t green, uint8_t red) {
        uint8_t* pixel = &bytes[(y * kFrontDisplayWidth + x) * 3];
        pixel[0] = blue;
        pixel[1] = green;
        pixel[2] = red;
        return *this;
    }
    FrontFrame& fill(uint8_t blue, uint8_t green, uint8_t red) {
        for (int y = 0; y < kFrontDisplayHeight; ++y) {
            for (int x = 0; x < kFrontDisplayWidth; ++x) paint(x, y, blue, green, red);
        }
        return *this;
    }
};

// What the panel must show for `frame` at `brightness`.
inline LedMatrixImage expected_image(const FrontFrame& frame, uint8_t brightness) {
    uint16_t gamma[kLedDriverGammaSize];
    led_driver_build_gamma(gamma, brightness);
    LedMatrixImage image;
    image.gain = {255, 255, 255};
    for (size_t pixel = 0; pixel < kFrontDisplayPixels; ++pixel) {
        for (int channel = 0; channel < 3; ++channel) image.pwm[pixel][channel] = gamma[frame.bytes[pixel * 3 + channel]];
    }
    return image;
}

// Every value pixel (0, 0)'s blue LED takes, with the device time it changed.
class FrontPixelRecorder {
public:
    struct Change {
        uint32_t at_ms;
        uint16_t pwm;
    };
    FrontPixelRecorder() {
        led_matrix_set_change_listener([this] {
            std::lock_guard<std::mutex> guard(lock_);
            changes_.push_back({static_cast<uint32_t>(machine_now() / 1000), led_matrix_image().at(0, 0)[0]});
        });
    }
    ~FrontPixelRecorder() { led_matrix_set_change_listener(nullptr); }
    std::vector<Change> changes() {
        std::lock_guard<std::mutex> guard(lock_);
        return changes_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        changes_.clear();
    }

private:
    std::mutex lock_;
    std::vector<Change> changes_;
};
