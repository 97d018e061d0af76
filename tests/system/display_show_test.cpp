// "display show" typed on the simulator's console: the image file from the card appears on the
// front display, as the front LED matrix model shows it, over whatever the application drew.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "anim_file/bin_image.h"
#include "panel/png_file.h"
#include "sim_process.h"

namespace {

constexpr char kHourglass[] = "/ext/apps_assets/kuvo/images/hourglass_11x11.bin";

TEST(DisplayShow, AnImageFromTheCardAppearsOnTheFrontDisplay) {
    const std::string folder = fresh_folder("display-show");
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "6000", "--data", folder + "/data",
                                "--frames", folder + "/frames", "--screenshot-at", "5000"},
                               std::string("display show front ") + kHourglass + "\r");
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(run.console.find("Error!"), std::string::npos) << run.console;

    // The file as the factory put it on the card, decoded as the device decodes it.
    const std::string bytes = read_file(folder + "/data" + kHourglass);
    BinImage image{};
    ASSERT_EQ(bin_image_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image),
              BinImageProblem::Ok);
    ASSERT_EQ(image.header.width, 11);

    // The model shows the LEDs at the display's brightness through their response curve, so a
    // colour of the file is not the same number on the panel: each colour of the file must show
    // as one colour of its own, black as black, with its channels in the same order.
    PngImage front;
    ASSERT_TRUE(png_file_read_rgb(folder + "/frames/screenshot-00005000-front.png", &front));
    std::map<uint32_t, uint32_t> shown_as;
    int opaque = 0;
    for (uint16_t y = 0; y < image.header.height; y++) {
        uint32_t row[11];
        bin_image_decode_row(image, y, row);
        for (uint16_t x = 0; x < image.header.width; x++) {
            if (row[x] >> 24 != 0xFF) continue;  // what shows through transparent pixels is not the image's
            opaque++;
            const uint32_t colour = row[x] & 0xFFFFFF;
            const uint8_t* pixel = &front.pixels[(size_t(y) * front.width + x) * 3];
            const uint32_t shown = uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2];
            EXPECT_EQ(shown == 0, colour == 0) << "pixel " << x << "," << y;
            const auto entry = shown_as.emplace(colour, shown).first;
            EXPECT_EQ(entry->second, shown) << "pixel " << x << "," << y << " of colour " << std::hex << colour;
            for (int a = 0; a < 3; a++) {
                for (int b = 0; b < 3; b++) {
                    const uint8_t file_a = colour >> (16 - 8 * a), file_b = colour >> (16 - 8 * b);
                    if (file_a > file_b) {
                        EXPECT_GE(pixel[a], pixel[b]) << "pixel " << x << "," << y;
                    }
                }
            }
        }
    }
    std::map<uint32_t, uint32_t> colours_shown;
    for (const auto& [colour, shown] : shown_as) colours_shown[shown]++;
    EXPECT_EQ(colours_shown.size(), shown_as.size()) << "two colours of the file look the same";
    EXPECT_GT(opaque, 20);
}

}  // namespace
