// The title cards: a still icon beside the title, and the animated card whose wave passes behind
// the title once, moving it down by the wave's offsets, then hides again.
#include <gtest/gtest.h>

#include "anim_file/anim_file_writer.h"
#include "gui_modules/anim_title_card.h"
#include "gui_modules/title_card.h"
#include "gui_scenario.h"
#include "toolkit/label.h"

namespace {

// Both tests write their picture files to storage first, build a card on the front display and
// then compare pixels or style values. The animated test also depends on time: it starts the
// background, samples the title's shift while the wave runs, and waits past its end to see the
// card at rest.
class TitleCardTest : public GuiScenario {};

// Reaches into a card by child position, so these tests depend on the order in which the cards
// create their parts.
TkObject* child(Widget* widget, int index) { return tk_object_get_child(widget_get_object(widget), index); }

TEST_F(TitleCardTest, AStillCardShowsItsIconBesideItsTitleInWhite) {
    run_gui([](const Device& device) {
        std::string icon = "\x19\x0F";  // a 2 × 2 red RGB888 ".bin"
        // The length is passed because the bytes contain zeros; without it the string would end at
        // the first one. The same holds for the pixels below.
        icon += std::string("\0\0\x02\0\x02\0\x06\0\0\0", 10);
        // Four pixels with blue first and red last.
        for(int i = 0; i < 4; i++) icon += std::string("\0\0\xFF", 3);
        write_file(device.storage, "/ext/icon.bin", icon);
        device.locked([&] {
            TitleCard* card = title_card_alloc(device.root(GuiDisplayIdFront));
            widget_set_width(title_card_get_base(card), 72);
            title_card_set_icon(card, "/ext/icon.bin");
            title_card_set_title(card, "AB");
            EXPECT_STREQ(tk_label_get_text(child(title_card_get_base(card), 1)), "AB");
        });
        std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
        int red = 0, white = 0;
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 72; x++) {
                red += front_pixel(frame, x, y) == 0xFF0000u;
                white += front_pixel(frame, x, y) == 0xFFFFFFu;
            }
        }
        // Exactly 2 × 2 pixels: the icon is drawn once and at its own size.
        EXPECT_EQ(red, 4);
        EXPECT_GT(white, 5);
    });
    EXPECT_EXIT(run_gui([](const Device& device) {
                    device.locked([&] { title_card_set_title(title_card_alloc(device.root(GuiDisplayIdFront)), nullptr); });
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

TEST_F(TitleCardTest, TheWavePassesOnceMovingTheTitleAndHidesAgain) {
    run_gui([](const Device& device) {
        // A 10-frame wave at 50 fps and a 2-frame icon without the section asked for.
        std::string problem;
        std::vector<AnimWriterFrame> frames;
        // The levels run from 0 to 72 in steps of 8, one per frame, and the ten frames at 50 fps
        // last 200 ms.
        for(int i = 0; i < 10; i++) frames.push_back({std::vector<uint8_t>(72 * 16 * 3, uint8_t(i * 8)), 1});
        std::vector<uint8_t> wave = anim_file_write({72, 16, AnimFileColorFormatRgb888, 50, true}, frames, {}, &problem);
        ASSERT_FALSE(wave.empty()) << problem;
        // Parents come before their children, so each folder is created inside one that already
        // exists.
        for(const char* folder : {"/ext/apps_assets", "/ext/apps_assets/shared", "/ext/apps_assets/shared/animations"}) {
            storage_simply_mkdir(device.storage, folder);
        }
        write_file(device.storage, "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim",
                   std::string(wave.begin(), wave.end()));
        std::vector<uint8_t> icon = anim_file_write({4, 4, AnimFileColorFormatRgb888, 10, true},
                                                    {{std::vector<uint8_t>(48, 0x80), 1}}, {}, &problem);
        write_file(device.storage, "/ext/icon.anim", std::string(icon.begin(), icon.end()));

        AnimTitleCard* card = nullptr;
        Widget* background = nullptr;
        TkObject* title = nullptr;
        device.locked([&] {
            card = anim_title_card_alloc(device.root(GuiDisplayIdFront));
            anim_title_card_set_icon(card, "/ext/icon.anim");
            anim_title_card_set_title(card, "HI");
            background = reinterpret_cast<Widget*>(child(anim_title_card_get_base(card), 0));
            title = child(anim_title_card_get_base(card), 2);
            EXPECT_FALSE(widget_is_visible(background));
            // Asking for a section the file lacks is only logged, as checked below; the card
            // carries on and the background can still run.
            anim_title_card_run_icon_anim(card, "wave");
            anim_title_card_run_background_anim(card);
            EXPECT_TRUE(widget_is_visible(background));
        });
        EXPECT_NE(firmware_test_log().find("icon doesn't have \"wave\" section"), std::string::npos);
        // Frames 6 and 7 of the wave are its deepest: 2 down.
        int deepest = 0;
        // 40 waits of 5 ms cover the 200 ms wave. Frames 6 and 7 together last 40 ms, several
        // times the gap between samples, so the maximum catches them. The lock is taken anew for
        // each sample to let the GUI move on.
        for(int i = 0; i < 40; i++) {
            dexi_delay_ms(5);
            device.locked([&] { deepest = std::max(deepest, tk_object_get_style_number(title, TkStyleTranslateY)); });
        }
        EXPECT_EQ(deepest, 2);
        // By now at least 400 ms have passed, twice the wave's length, so a second pass would
        // still be showing.
        dexi_delay_ms(200);
        device.locked([&] {
            EXPECT_FALSE(widget_is_visible(background));
            EXPECT_EQ(tk_object_get_style_number(title, TkStyleTranslateY), 1);  // the last frame's offset
        });
    });
}

}  // namespace
