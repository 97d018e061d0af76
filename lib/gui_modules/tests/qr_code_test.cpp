// The QR code card: data becomes a code drawn in black and white on the back display's white
// card; data too long for any code keeps the previous one.
#include <gtest/gtest.h>

#include <string>

#include "gui_modules/qr_code.h"
#include "gui_scenario.h"
#include "toolkit/qrcode.h"

namespace {

class QRCodeTest : public GuiScenario {};

TEST_F(QRCodeTest, DataBecomesACodeOnAWhiteCard) {
    run_gui([](const Device& device) {
        device.locked([&] {
            QRCode* qr = qr_code_alloc(device.root(GuiDisplayIdBack));
            qr_code_set_size(qr, 50);
            const std::string url = "http://192.168.4.1/";
            EXPECT_TRUE(qr_code_set_data(qr, url.data(), url.size()));
            TkObject* code = tk_object_get_child(widget_get_object(qr_code_get_base(qr)), 0);
            const int modules = tk_qrcode_get_modules(code);
            EXPECT_GE(modules, 21);
            EXPECT_FALSE(qr_code_set_data(qr, std::string(4000, 'x').data(), 4000));
            EXPECT_EQ(tk_qrcode_get_modules(code), modules);
            EXPECT_EQ(widget_get_width(qr_code_get_base(qr)), 58);  // the code and the card's padding
        });
        std::vector<uint8_t> back = device.frame(GuiDisplayIdBack);
        int white = 0, black = 0;
        for(int y = 0; y < 58; y++) {
            for(int x = 0; x < 58; x++) (back_pixel(back, x, y) == 0xFF ? white : black)++;
        }
        EXPECT_GT(white, 58 * 58 / 3);
        EXPECT_GT(black, 200);
        EXPECT_EQ(back_pixel(back, 0, 30), 0xFF);  // the card's padding is white
    });
}

}  // namespace
