// The "matter" console as a service technician types it into the system shell: the nested shell's
// banner and prompt, each command's words and usage, and events printed while it runs.
#include <gtest/gtest.h>

#include <string>

#include "cli/tests/cli_session.h"
#include "matter/tests/matter_fixture.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The system shell with the "matter" command as the image registers it.
void with_console(MatterSrv*, const std::function<void(CliSession&)>& body) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "matter", CliCommandFlagDefault, matter_cli, nullptr, 2048);
    {
        CliSession session(registry);
        body(session);
    }
    cli_registry_free(registry);
}

}  // namespace

TEST_F(MatterTest, ConsoleCommandsReachTheStack) {
    run([](Storage*) {
        MatterSrv* matter = start_matter();
        with_console(matter, [](CliSession& session) {
            const std::string banner = session.type("matter\r");
            EXPECT_TRUE(has(banner, "\33[30m\33[107m   ↓  Matter  \33[0m\r")) << banner;
            EXPECT_TRUE(has(banner, "  Switch: \033[31mOFF\033[0m\r\n")) << banner;
            EXPECT_TRUE(has(banner, "matter>: ")) << banner;

            struct Case {
                const char* typed;
                const char* printed;  // a part of the answer
            };
            const Case cases[] = {
                {"switch 1\r", "Usage: switch <state>\r\n  state: on|off\r\n"},
                {"switch\r", "Usage: switch <state>"},
                {"startup sometimes\r", "Usage: startup <mode>\r\n  mode: off|on|toggle|last\r\n"},
                {"fabrics\r", "device is not commissioned to any fabric\r"},
                {"comm\r", "Manual pairing code : 21308150046\r\nQR code payload     : MT:Y3.13OTB00KA0648G00\r\n"
                           "Ready to pair for   : 900 seconds\r\n"},
                {"cd\r", "configured CD      : <not set>\r\nde facto active CD : none\r\n"},
            };
            for (const Case& c : cases) {
                const std::string answer = session.type(c.typed);
                EXPECT_TRUE(has(answer, c.printed)) << c.typed << " printed " << answer;
            }
            EXPECT_FALSE(model().state().switch_on) << "a usage line switches nothing";

            session.type("switch On\r");
            EXPECT_TRUE(model().state().switch_on);
            session.type("switch OFF\r");
            EXPECT_FALSE(model().state().switch_on);
            session.type("startup Toggle\r");
            EXPECT_EQ(model().state().startup_mode, 2);

            model().set_fabrics(2);
            dexi_delay_ms(10);  // the report's way over the link
            const std::string fabrics = session.type("fabrics\r");
            EXPECT_TRUE(has(fabrics, "device is commissioned to 2 fabrics\r\n")) << fabrics;
            EXPECT_TRUE(has(session.type("reset\r"), "Done. Please do a manual hardware reset of both chips.\r\n"));
            EXPECT_EQ(model().state().resets, 1);
            EXPECT_TRUE(has(session.type("cd dev\r"), "Done. Please do a manual hardware reset"));
        });
    });
}

// A remote switch change and a commissioning report appear above the line being typed, also while
// a command waits for the service.
TEST_F(MatterTest, ConsolePrintsEventsWhileItRuns) {
    run([](Storage*) {
        MatterSrv* matter = start_matter();
        with_console(matter, [](CliSession& session) {
            session.type("matter\r");
            session.type("fab");  // half a line
            model().remote_switch(true);
            std::string shown = session.type("");
            EXPECT_TRUE(has(shown, "Switch: \033[32mON\033[0m")) << shown;
            EXPECT_TRUE(has(shown, "fab")) << "the line being typed is shown again: " << shown;
            session.type("\x7f\x7f\x7f");  // the half line is taken back
            const std::string codes = session.type("comm\r");
            EXPECT_TRUE(has(codes, "Ready to pair")) << codes;
            model().controller_commission(false);
            shown = session.type("");
            dexi_delay_ms(1000);  // the controller gives up a second later
            shown += session.type("");
            EXPECT_TRUE(has(shown, "Commissioning status: started")) << shown;
            EXPECT_TRUE(has(shown, "Commissioning status: failed")) << shown;
            // "exit" goes back to the system shell, which goes on with the same session.
            const std::string back = session.type("exit\r");
            EXPECT_TRUE(has(back, "\r\n>: ")) << back;
            EXPECT_FALSE(has(back, "motd")) << "no new session: " << back;
            EXPECT_TRUE(has(session.type("matter\r"), "matter>: "));
        });
    });
}
