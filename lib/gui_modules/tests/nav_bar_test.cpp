// The navigation bar: the breadcrumbs of the path with the current location in white, the header
// label back when the path is empty, and popping an empty path stopping the system.
#include <gtest/gtest.h>

#include "gui_modules/nav_bar.h"
#include "gui_scenario.h"
#include "toolkit/label.h"

namespace {

// The test drives one bar through push, pop and reset and checks after the steps which of its
// child objects is hidden and what text the others hold. The header label and the breadcrumbs take
// turns: one is hidden while the other shows.
class NavBarTest : public GuiScenario {};

// By position the children are 0 the header image, 1 the header label and 2 the breadcrumbs.
TkObject* part(NavBar* bar, int index) { return tk_object_get_child(widget_get_object(nav_bar_get_base(bar)), index); }

TEST_F(NavBarTest, BreadcrumbsShowThePathWithTheCurrentLocationWhite) {
    run_gui([](const Device& device) {
        device.locked([&] {
            NavBar* bar = nav_bar_alloc(device.root(GuiDisplayIdBack));
            nav_bar_set_header_text(bar, "SETTINGS");
            TkObject* header = part(bar, 1);
            TkObject* breadcrumbs = part(bar, 2);
            EXPECT_FALSE(tk_object_has_flag(header, TkFlagHidden));
            EXPECT_TRUE(tk_object_has_flag(breadcrumbs, TkFlagHidden));
            EXPECT_TRUE(tk_object_has_flag(part(bar, 0), TkFlagHidden));  // no header image yet

            nav_bar_push_location(bar, "ABOUT DEVICE");
            nav_bar_push_location(bar, "GENERAL");
            // Only the last location is wrapped in the colour markup; after the pop the wrapping
            // moves to the one before it.
            EXPECT_STREQ(tk_label_get_text(breadcrumbs), "> ABOUT DEVICE > #FFFFFF GENERAL #");
            EXPECT_TRUE(tk_object_has_flag(header, TkFlagHidden));
            nav_bar_pop_location(bar);
            EXPECT_STREQ(tk_label_get_text(breadcrumbs), "> #FFFFFF ABOUT DEVICE #");
            nav_bar_reset_location(bar);
            EXPECT_TRUE(tk_object_has_flag(breadcrumbs, TkFlagHidden));
            EXPECT_FALSE(tk_object_has_flag(header, TkFlagHidden));
            EXPECT_STREQ(tk_label_get_text(header), "SETTINGS");
            // Null is accepted and clears the text.
            nav_bar_set_header_text(bar, nullptr);
            EXPECT_STREQ(tk_label_get_text(header), "");
        });
    });
    // A new bar has an empty path, so the first pop already stops the system, in EXPECT_EXIT's
    // child process.
    EXPECT_EXIT(run_gui([](const Device& device) {
                    device.locked([&] { nav_bar_pop_location(nav_bar_alloc(device.root(GuiDisplayIdBack))); });
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

}  // namespace
