// Prints what the displays cost per frame (a program, not a test), in host time and, where the
// host lets a program count them (perf counters), instructions; each also as a share of the GUI's
// 8 ms tick. Where perf counters are refused, displays_benchmark.sh counts the instructions with
// callgrind instead: under valgrind each row's rounds are collected alone and dumped by name.
// Rows:
//  - the front driver encoding one frame into the chain's stream,
//  - the LED matrix model decoding that stream clock by clock,
//  - back_display_draw packing one 8-bit frame into the 4-bit draw buffer,
//  - the SSD1320 model taking one frame of display data (on a lit panel), without and with a change
//    listener (which makes it build each frame's picture at once),
//  - a whole front_display_draw / back_display_draw through the services and models in virtual time.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <valgrind/callgrind.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "back_display/back_display.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "front_display/front_display.h"
#include "front_display/led_driver_encoding.h"
#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "power/tests/power_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGuiTickNs = 8e6;
int rounds = 200;  // the first argument changes it (callgrind runs want fewer)

// Counts the calling thread's instructions; -1 where the host forbids it.
class InstructionCounter {
public:
    InstructionCounter() {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCounter() {
        if (fd_ >= 0) close(fd_);
    }
    void start() {
        if (fd_ < 0) return;
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    long long stop() {
        if (fd_ < 0) return -1;
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        long long count = 0;
        return read(fd_, &count, sizeof count) == sizeof count ? count : -1;
    }

private:
    int fd_ = -1;
};

// `count`: the work runs on this thread alone (the services' rows run on several host threads).
void report(const char* what, const std::function<void()>& work, bool count = true) {
    work();  // warm caches and tables
    InstructionCounter counter;
    counter.start();
    // Under callgrind: a row of this thread alone switches collection on for its rounds (the run
    // starts with it off); a row through the services is collected for every thread (that run
    // starts with it on) from the zeroing to the dump.
    CALLGRIND_ZERO_STATS;
    if (count) CALLGRIND_TOGGLE_COLLECT;
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) work();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
    if (count) CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(what);
    const long long instructions = count ? counter.stop() : -1;
    if (instructions >= 0) {
        std::printf("%-48s %9.1f us  %10lld instructions  %6.2f %% of the 8 ms tick\n", what, ns / 1000,
                    instructions / rounds, 100 * ns / kGuiTickNs);
    } else {
        std::printf("%-48s %9.1f us  %10s instructions  %6.2f %% of the 8 ms tick\n", what, ns / 1000, "n/a",
                    100 * ns / kGuiTickNs);
    }
}

std::vector<uint8_t> busy_front_frame() {
    std::vector<uint8_t> frame(kFrontDisplayFrameSize);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
    return frame;
}

void parts() {
    uint16_t gamma[kLedDriverGammaSize];
    uint16_t index[kFrontDisplayPixels];
    led_driver_build_gamma(gamma, 80);
    led_driver_build_index(index);
    const std::vector<uint8_t> frame = busy_front_frame();
    std::vector<uint8_t> stream(kLedDriverStreamSize);
    report("front: encode one frame (driver)", [&] { led_driver_encode_buffer(frame.data(), gamma, index, stream.data()); });
    report("front: decode one frame (LED matrix model)",
           [&] { led_matrix_decode_standalone(stream.data(), stream.size()); });
    std::vector<uint8_t> panel_data(kOledWidth * kOledHeight / 2);
    for (size_t i = 0; i < panel_data.size(); ++i) panel_data[i] = static_cast<uint8_t>(i * 13);
    const uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
    // A lit panel, as the back display service leaves it: an unpowered one shows nothing to rebuild.
    oled_reset();
    oled_supply(true);
    const uint8_t display_on[] = {0xA1, 0xC0, 0xD3, 0x78, 0xAF};
    oled_spi_write(display_on, sizeof display_on, false);
    report("back: take one frame (SSD1320 model)", [&] {
        oled_spi_write(window, sizeof window, false);
        oled_spi_write(panel_data.data(), panel_data.size(), true);
    });
    // With a listener (--frames, the window) the model builds the picture of every frame at once.
    oled_set_change_listener([] {});
    report("back: take one frame and build its picture (SSD1320 model, listened to)", [&] {
        panel_data[0] ^= 0x11;  // a frame that differs from the last
        oled_spi_write(window, sizeof window, false);
        oled_spi_write(panel_data.data(), panel_data.size(), true);
    });
    oled_set_change_listener(nullptr);
}

void services() {
    firmware_test_run([] {
        led_matrix_reset();
        oled_reset();
        start_power();
        dexi_thread_start(dexi_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr));
        dexi_thread_start(dexi_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr));
        auto* back = static_cast<BackDisplaySrv*>(dexi_record_open(RECORD_BACK_DISPLAY));
        auto* front = static_cast<FrontDisplaySrv*>(dexi_record_open(RECORD_FRONT_DISPLAY));
        dexi_delay_ms(200);
        std::vector<uint8_t> gray(kOledWidth * kOledHeight);
        for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 7);
        report("back: back_display_draw (pack into draw buffer)", [&] { back_display_draw(back, gray.data()); }, false);
        const std::vector<uint8_t> frame = busy_front_frame();
        // Each draw waits for the previous transfer (2.8 ms of device time): the host cost of one
        // whole frame through the service, the driver, the scan and the model.
        report("front: front_display_draw + transfer + model", [&] {
            front_display_draw(front, frame.data());
            dexi_delay_ms(4);
        }, false);
        report("back: draw + frame signal + SPI + model", [&] {
            back_display_draw(back, gray.data());
            dexi_delay_ms(14);
        }, false);
    });
}

}  // namespace

// displays_benchmark [ROUNDS [parts|services]]
int main(int argc, char** argv) {
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    const std::string only = argc > 2 ? argv[2] : "";
    std::printf("Displays, per frame (mean of %d):\n", rounds);
    if (only != "services") parts();
    if (only != "parts") services();
    return 0;
}
