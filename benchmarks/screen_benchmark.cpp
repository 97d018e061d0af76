// The screen stream's work per capture: the capture of each display's frame buffer into the
// stream's layout and its run-length coding, for a black frame, a frame like a menu (a few
// blocks of lit pixels) and noise (the coding's worst case), with the coded size. Under callgrind
// (benchmarks/screen_benchmark.sh) each row's rounds are collected alone and dumped by name;
// without it the program prints host nanoseconds per operation.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "web_srv/http_api_screen.h"

namespace {

struct Picture {
    const char* name;
    std::vector<uint8_t> front;  // the GUI's buffers: blue, green, red / 8-bit grey
    std::vector<uint8_t> back;
};

// A few filled boxes as lit text would make, on black.
void boxes(std::vector<uint8_t>& frame, size_t width, size_t channels) {
    size_t height = frame.size() / (width * channels);
    for (size_t box = 0; box < 6; box++) {
        size_t x0 = 4 + box * width / 7, y0 = height / 4;
        for (size_t y = y0; y < y0 + height / 2; y++) {
            for (size_t x = x0; x < x0 + width / 10; x++) {
                if ((x + y) % 3 == 0) continue;
                for (size_t c = 0; c < channels; c++) frame[(y * width + x) * channels + c] = 0xFF;
            }
        }
    }
}

std::vector<Picture> pictures() {
    std::vector<Picture> all;
    const size_t front_size = kScreenFrontFrameSize, back_size = kScreenBackWidth * kScreenBackHeight;
    all.push_back({"black", std::vector<uint8_t>(front_size, 0), std::vector<uint8_t>(back_size, 0)});
    Picture menu{"menu", std::vector<uint8_t>(front_size, 0), std::vector<uint8_t>(back_size, 0)};
    boxes(menu.front, kScreenFrontWidth, 3);
    boxes(menu.back, kScreenBackWidth, 1);
    all.push_back(menu);
    std::mt19937 random(1);
    Picture noise{"noise", std::vector<uint8_t>(front_size), std::vector<uint8_t>(back_size)};
    for (uint8_t& b : noise.front) b = uint8_t(random());
    for (uint8_t& b : noise.back) b = uint8_t(random());
    all.push_back(noise);
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 1000;
    static uint8_t raw[kScreenRawBufferSize];
    static uint8_t coded[kScreenCompressedBufferSize];
    const bool callgrind = RUNNING_ON_VALGRIND;
    for (const Picture& picture : pictures()) {
        for (GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            const char* display_name = display == GuiDisplayIdFront ? "front" : "back";
            const uint8_t* buffer = display == GuiDisplayIdFront ? picture.front.data() : picture.back.data();
            size_t coded_size = 0;
            for (int step = 0; step < 2; step++) {
                std::string row = std::string(step == 0 ? "capture " : "compress ") + display_name + " " + picture.name;
                auto start = std::chrono::steady_clock::now();
                CALLGRIND_TOGGLE_COLLECT;
                for (int i = 0; i < rounds; i++) {
                    if (step == 0) {
                        screen_frame_capture(display, buffer, raw);
                    } else if (!screen_frame_compress(display, raw, coded, sizeof(coded), &coded_size)) {
                        coded_size = 0;
                    }
                }
                CALLGRIND_TOGGLE_COLLECT;
                CALLGRIND_DUMP_STATS_AT(row.c_str());
                double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                if (!callgrind) printf("%-28s %10.0f ns per frame\n", row.c_str(), ns / rounds);
            }
            printf("coded size %-5s %-6s %6zu bytes\n", display_name, picture.name, coded_size);
        }
    }
    return 0;
}
