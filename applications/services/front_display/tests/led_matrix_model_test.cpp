// What the LED matrix model refuses and what it shows, for streams and scan tables that break the
// chain's protocol or the board's wiring: the model must catch a driver that gets them wrong.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "firmware_test.h"
#include "front_display/tests/front_display_fixture.h"
#include "models/log_port.h"

namespace {

std::vector<uint8_t> word(uint16_t value, uint8_t latch_clocks) {
    std::vector<uint8_t> out(kLedDriverWordBytes);
    led_driver_encode_word(value, latch_clocks, out.data());
    return out;
}

std::vector<uint8_t> group(size_t words, uint8_t latch_clocks = LedDriverCmdDataLatch) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < words; ++i) {
        const std::vector<uint8_t> w = word(static_cast<uint16_t>(0x1234 * (i + 1)), i + 1 == words ? latch_clocks : 0);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(LedMatrixModel, RefusesStreamsThatBreakTheChainsProtocol) {
    const uint16_t cfg[3] = {0x1730, 0x1730, 0x1730};
    std::vector<uint8_t> register_write(kLedDriverRegisterStreamSize);
    led_driver_encode_register_write(LedDriverCmdWriteCfg1, cfg, register_write.data());
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
        uint64_t latches;
        uint64_t refused;
    } cases[] = {
        {"two whole groups", join({group(9), group(9)}), 2, 0},
        {"a group one word short", join({group(9), group(8)}), 1, 1},
        {"a group one word long", join({group(9), group(10)}), 1, 1},
        {"a stray byte between groups", join({group(9), {0x00}, group(9)}), 1, 1},
        {"a register write", register_write, 0, 0},
        {"a register write without its preactive word", group(9, LedDriverCmdWriteCfg2), 0, 1},
        {"a register write one word short", join({word(0, LedDriverCmdPreactive), group(8, LedDriverCmdWriteCfg2)}), 0, 1},
        {"a command of 17 latch clocks", join({word(0, 16), {0x80}}), 0, 1},
        {"latch enable held over a whole word", join({group(9), word(0, 16), word(0, 1)}), 0, 2},
        {"a vsync then a group", join({{kLedDriverVsyncByte}, group(9)}), 1, 0},
    };
    for (const auto& c : cases) {
        const LedMatrixDecodeResult result = led_matrix_decode_standalone(c.stream.data(), c.stream.size());
        EXPECT_EQ(result.data_latches, c.latches) << c.what;
        EXPECT_EQ(result.refused, c.refused) << c.what;
    }
}

// A frame whose every pixel differs from every other: a column shown in the wrong place shows.
FrontFrame distinct_frame() {
    FrontFrame frame;
    for (int y = 0; y < kFrontDisplayHeight; ++y) {
        for (int x = 0; x < kFrontDisplayWidth; ++x) {
            frame.paint(x, y, static_cast<uint8_t>(x * 3 + 1), static_cast<uint8_t>(y * 15 + 2),
                        static_cast<uint8_t>((x + y * 72) % 251 + 3));
        }
    }
    return frame;
}

// The board's scan order, as the model decodes it: line L shows entry L - 1.
constexpr std::array<uint8_t, 24> kBoardScanOrder = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02,
                                                     0x12, 0x0A, 0x1A, 0x06, 0x16, 0x0E, 0x1E, 0x40,
                                                     0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

TEST(LedMatrixModel, EveryColumnShowsWhereTheFrameHasItAndASwappedScanEntryMovesIt) {
    firmware_test_run([] {
        FrontDisplaySrv* display = start_front_display();
        const FrontFrame frame = distinct_frame();
        front_display_draw(display, frame.bytes.data());
        dexi_delay_ms(10);
        const LedMatrixImage expected = expected_image(frame, 100);
        EXPECT_EQ(led_matrix_image().pwm, expected.pwm);

        // The scan DMA pointed at a table with the entries of lines 4 and 5 swapped: columns 4 and 5
        // of every block trade places.
        std::array<uint8_t, 24> swapped = kBoardScanOrder;
        std::swap(swapped[3], swapped[4]);
        led_matrix_scan_dma_configure(swapped.data(), swapped.size());
        const LedMatrixImage shown = led_matrix_image();
        for (int y = 0; y < kFrontDisplayHeight; ++y) {
            for (int x = 0; x < kFrontDisplayWidth; ++x) {
                const int column = x % 24;
                const int source = column == 4 ? x + 1 : column == 5 ? x - 1 : x;
                EXPECT_EQ(shown.at(x, y), expected.at(source, y)) << x << ", " << y;
            }
        }
        // The right table again shows the frame as drawn.
        led_matrix_scan_dma_configure(kBoardScanOrder.data(), kBoardScanOrder.size());
        EXPECT_EQ(led_matrix_image().pwm, expected.pwm);
        // A table entry that selects a second column lights it twice; one that selects none leaves its
        // column dark.
        std::array<uint8_t, 24> doubled = kBoardScanOrder;
        doubled[3] = kBoardScanOrder[4];
        led_matrix_scan_dma_configure(doubled.data(), doubled.size());
        const LedMatrixImage overlaid = led_matrix_image();
        EXPECT_EQ(overlaid.at(4, 0), (std::array<uint16_t, 3>{}));
        EXPECT_NE(overlaid.at(5, 0), expected.at(5, 0));
        led_matrix_scan_dma_configure(kBoardScanOrder.data(), kBoardScanOrder.size());
        EXPECT_EQ(led_matrix_counters().refused, 0u);
    });
}

TEST(LedMatrixModel, ATransferStartedOutsideTheScanSynchronisationIsRefused) {
    firmware_test_run([] {
        start_front_display();
        ASSERT_EQ(led_matrix_counters().refused, 0u);
        // A driver that starts the chain's DMA as soon as the frame is encoded, wherever the scan is.
        std::vector<uint8_t> black(kLedDriverStreamSize, 0);
        for (size_t byte = kLedDriverWordsPerGroup * 4 - 1; byte < black.size(); byte += kLedDriverWordsPerGroup * 4) {
            black[byte] = 0x02;
        }
        dexi_delay_us(5);
        led_matrix_chain_dma_start(black.data(), black.size());
        dexi_delay_ms(5);
        EXPECT_EQ(led_matrix_counters().refused, 1u);
    });
}

}  // namespace
