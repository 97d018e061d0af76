// The shell as a user meets it over a pipe: the prompt, running commands, the editor's keys,
// history, completion, Ctrl+C and Ctrl+D, notifications, and how a session ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cli/cli.h"
#include "cli_session.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"

namespace {

// Each test plays the terminal at the far end of a pipe: it types bytes through a CliSession,
// waits for silence and compares the shell's output, often byte for byte with escape sequences and
// cursor columns. Tests on the core commands mostly go through run, while those that need their
// own registry or end the shell themselves set up the session directly. In either case the shell
// must be joined before its registry is freed. Later checks in a test build on the line, history
// or selection left by earlier ones.
const std::string kPrompt = "\r\n>: ";
const std::string kUp = "\033[A";
const std::string kDown = "\033[B";
const std::string kLeft = "\033[D";
const std::string kCtrlLeft = "\033[1;5D";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What Up or Down prints when it shows a history entry.
std::string shown(const std::string& entry) {
    // Goes to column 1, rewrites prompt and entry over the old line, then erases to the end of the
    // line so that a longer old text leaves no tail.
    return "\033[1G>: " + entry + "\033[0K";
}

void run(const std::function<void(CliSession&)>& scenario) {
    firmware_test_run([&] {
        CliRegistry* registry = system_registry_alloc();
        {
            // The inner block ends the session first: its destructor joins the shell, which uses
            // the registry, before the registry is freed.
            CliSession session(registry);
            scenario(session);
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, GreetsWithBannerAndPrompt) {
    run([](CliSession& session) { EXPECT_EQ(session.banner(), "motd\r\n" + kPrompt); });
}

TEST(CliShell, RunsCommandsAndAnswersAfterTheEchoedLine) {
    run([](CliSession& session) {
        EXPECT_EQ(session.type("echo a b\r"), "echo a b\r\na b\r\n" + kPrompt);
        EXPECT_EQ(session.type("echo\r"), "echo\r\n\r\n" + kPrompt);
        const std::string uptime = session.type("uptime\r");
        // The match stops after a single digit past the minutes, because the exact time depends on
        // how long the session has run.
        EXPECT_TRUE(contains(uptime, "uptime\r\nUptime: 00d 00h 00m 0")) << uptime;
        EXPECT_EQ(session.type("nope x\r"),
                  "nope x\r\n\033[31mcould not find command `nope`, try `help`\033[0m" + kPrompt);
        // A line of spaces counts as empty: no command is looked up and no error is printed.
        EXPECT_EQ(session.type("   \r"), "   " + kPrompt);
    });
}

TEST(CliShell, BareLineFeedsRunLinesAndCrLfRunsOnce) {
    run([](CliSession& session) {
        EXPECT_EQ(session.type("echo x\n"), "echo x\r\nx\r\n" + kPrompt);
        // The LF after a CR must be swallowed; otherwise it would enter an empty line and add a
        // second prompt.
        EXPECT_EQ(session.type("echo y\r\n"), "echo y\r\ny\r\n" + kPrompt);
    });
}

TEST(CliShell, HelpListsTheCommandsOfBothRegistries) {
    run([](CliSession& session) {
        const std::string help = session.type("help\r");
        EXPECT_TRUE(contains(help, "Available commands:\r\n\033[32m")) << help;
        for(const char* name : {"free", "free_blocks", "uptime", "echo", "top", "log", "help", "?",
                                "exit"}) {
            EXPECT_TRUE(contains(help, std::string(name) + " ")) << name << " in " << help;
        }
        // Names are padded to columns 30 characters wide, so "echo" is followed by 26 spaces.
        EXPECT_TRUE(contains(help, "echo                          free   ")) << help;
        // The two outputs differ only in the echoed line, so "?\r\n" (3 bytes) and "help\r\n" (6
        // bytes) are cut off before comparing.
        EXPECT_EQ(session.type("?\r").substr(3), help.substr(6));
    });
}

TEST(CliShell, HistoryKeepsOneEntryPerCommandNewestFirst) {
    run([](CliSession& session) {
        session.type("echo 1\r");
        session.type("echo 2\r");
        // Running "echo 1" again moves it to the front instead of adding a third entry, which is
        // why the third Up below finds nothing older.
        session.type("echo 1\r");
        EXPECT_EQ(session.type(kUp), shown("echo 1"));
        EXPECT_EQ(session.type(kUp), shown("echo 2"));
        EXPECT_EQ(session.type(kUp), "") << "Up at the oldest entry";
        EXPECT_EQ(session.type(kDown), shown("echo 1"));
        EXPECT_EQ(session.type(kDown), shown(""));
        EXPECT_EQ(session.type(kDown), "") << "Down at the edited line";
    });
}

TEST(CliShell, Utf8TextIsNoArrowKey) {
    run([](CliSession& session) {
        session.type("echo 1\r");
        // "\xC3\x83" is one letter; its second byte has the value of the key Up.
        EXPECT_EQ(session.type("\xC3\x83\xC3\x84\xC3\x85\xC3\x86"), "");
        // Had a byte been taken for Up, the line would hold "echo 1" and Enter would run it.
        EXPECT_EQ(session.type("\r"), kPrompt) << "the line is still empty";
    });
}

TEST(CliShell, HistoryDropsTheOldestAfterNineCommands) {
    run([](CliSession& session) {
        // Ten commands, 0 to 9, go into a history of nine. Nine times Up walks from 9 back to 1,
        // and the tenth press prints nothing because 0 was dropped.
        for(int index = 0; index < 10; index++) session.type("echo " + std::to_string(index) + "\r");
        std::string last;
        for(int index = 0; index < 9; index++) last = session.type(kUp);
        EXPECT_EQ(last, shown("echo 1"));
        EXPECT_EQ(session.type(kUp), "");
    });
}

// A peer that types without end cannot fill the device's heap: the line takes 16384 characters,
// more ring the bell once and make Enter run nothing; long lines leave the history early.
TEST(CliShell, LinesAndHistoryAreBounded) {
    run([](CliSession& plain) {
        // Typed in pieces the session's small pipe takes, while the echo is read.
        struct {
            CliSession& session;
            std::string type(const std::string& keys) {
                std::string output;
                for(size_t at = 0; at < keys.size(); at += 256) output += session.type(keys.substr(at, 256));
                return output;
            }
        } session{plain};
        const std::string longest = "echo " + std::string(16384 - 5, 'x');
        EXPECT_TRUE(contains(session.type(longest + "\r"), "\r\n" + std::string(16384 - 5, 'x') + "\r\n" + kPrompt));
        EXPECT_EQ(session.type(longest + "yz"), longest + "\a");
        EXPECT_EQ(session.type(std::string(100000, 'w')), "");
        EXPECT_EQ(session.type("\r"), "\r\nLine too long (at most 16384 characters), nothing was run" + kPrompt);
        EXPECT_EQ(session.type("echo ok\r"), "echo ok\r\nok\r\n" + kPrompt);
        for(char c : {'a', 'b', 'c'}) session.type("echo " + std::string(10000, c) + "\r");
        session.type(kUp + kUp);
        EXPECT_EQ(session.type(kUp), "") << "the oldest long line stays in the history";
    });
}

TEST(CliShell, EditingAHistoryEntryLeavesTheEntryAlone) {
    run([](CliSession& session) {
        session.type("echo abc\r");
        // Up brings back "echo abc", 0x7f removes the c and X takes its place. The edited line is
        // stored as a new entry, with the original still behind it.
        session.type(kUp + "\x7f" + "X\r");
        EXPECT_EQ(session.type(kUp), shown("echo abX"));
        EXPECT_EQ(session.type(kUp), shown("echo abc"));
    });
}

TEST(CliShell, EditorKeysChangeTheLineAtTheCursor) {
    struct Case {
        const char* name;
        std::string keys;
        std::string runs;  // the echo output of the resulting line
    };
    // In the last case three jumps left reach the start of "echo". Two jumps right then land on
    // the starts of "ab" and "cd", so X goes before "cd"; stopping at word ends would give "abX
    // cd".
    const Case cases[] = {
        {"insert in the middle", "echo ac" + kLeft + "b\r", "abc"},
        {"backspace", "echo abd\x08" "c\r", "abc"},
        {"delete key in the middle", "echo abxc" + kLeft + "\x7f\r", "abc"},
        {"ctrl+w removes the last word", "echo keep drop\x17\r", "keep"},
        {"ctrl+left moves over a word", "echo ab cd" + kCtrlLeft + "X\r", "ab Xcd"},
        {"ctrl+right moves over a word",
         "echo ab cd" + kCtrlLeft + kCtrlLeft + kCtrlLeft + "\033[1;5C\033[1;5CX\r", "ab Xcd"},
    };
    for(const Case& test : cases) {
        run([&](CliSession& session) {
            const std::string output = session.type(test.keys);
            // The line breaks on both sides pin the whole echoed result, while the cursor
            // sequences printed during editing are left out of the comparison.
            EXPECT_TRUE(contains(output, "\r\n" + test.runs + "\r\n" + kPrompt))
                << test.name << ": " << output;
        });
    }
}

TEST(CliShell, InsertAndHomeUseTheTerminalsSequences) {
    run([](CliSession& session) {
        // Switches the terminal to insert mode for the one letter, so the terminal itself shifts
        // the "c" to the right and the shell need not redraw the tail.
        EXPECT_EQ(session.type("ac" + kLeft + "b"), "ac\033[1D\033[4hb\033[4l");
        // The prompt ">: " takes columns 1 to 3, so the text starts at column 4. End after three
        // letters goes to column 4 + 3 = 7.
        EXPECT_EQ(session.type("\033[H"), "\033[4G");
        EXPECT_EQ(session.type("\033[F"), "\033[7G");
    });
}

TEST(CliShell, BackspaceAtTheStartRingsTheBell) {
    run([](CliSession& session) {
        EXPECT_EQ(session.type("\x7f"), "\a");
        EXPECT_EQ(session.type("ab\033[H\x08"), "ab\033[4G\a");
        // The refused backspace left "ab" whole: End goes to column 4 + 2 = 6 and Enter looks up
        // the full word.
        EXPECT_EQ(session.type("\033[F\r"), "\033[6G\r\n\033[31mcould not find command `ab`, try `help`\033[0m" + kPrompt);
    });
}

TEST(CliShell, CtrlCDropsTheLineAndShowsAFreshPrompt) {
    run([](CliSession& session) {
        EXPECT_EQ(session.type("echo abc\x03"), "echo abc^C" + kPrompt);
        EXPECT_EQ(session.type("\r"), kPrompt);
        EXPECT_EQ(session.type(kUp), "") << "the dropped line is not history";
    });
}

TEST(CliShell, CtrlCStopsARunningCommand) {
    run([](CliSession& session) {
        // Returns while the command is still running, because type waits for silence and not for a
        // prompt.
        const std::string started = session.type("top\r");
        EXPECT_TRUE(contains(started, "AppID")) << started;
        const std::string stopped = session.type("\x03");
        EXPECT_TRUE(stopped.ends_with(kPrompt)) << stopped;
        EXPECT_TRUE(contains(session.type("echo after\r"), "after\r\n"));
    });
}

TEST(CliShell, CtrlDRunsExitAndNoPromptFollows) {
    firmware_test_run([] {
        CliRegistry* registry = system_registry_alloc();
        CliSession session(registry);
        // No prompt may follow the "^D". The shell has ended by itself, so the test must call
        // join_ended_shell, which also makes the session's destructor do nothing once the registry
        // is gone.
        EXPECT_EQ(session.type("\x04"), "^D");
        session.join_ended_shell();
        cli_registry_free(registry);
    });
}

TEST(CliShell, ExitEndsTheSessionAndBreaksThePipe) {
    firmware_test_run([] {
        CliRegistry* registry = system_registry_alloc();
        CliSession session(registry);
        EXPECT_EQ(session.type("exit\r"), "exit\r\n");
        // The shell releases its side of the pipe on exit, which the client sees as a broken pipe.
        // The client's own side stays allocated until join_ended_shell.
        EXPECT_EQ(pipe_state(session.client()), PipeStateBroken);
        session.join_ended_shell();
        cli_registry_free(registry);
    });
}

TEST(CliShell, CustomPromptIsShownBeforeTheMarker) {
    firmware_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        {
            CliSession session(registry, "matter");
            EXPECT_EQ(session.banner(), "motd\r\n\r\nmatter>: ");
            // "matter>: " is 9 characters long, so Home goes to column 10: the column follows the
            // prompt's length.
            EXPECT_EQ(session.type("ab\033[H"), "ab\033[10G");
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, NotificationPrintsAboveTheEditedLine) {
    run([](CliSession& session) {
        session.type("ec");
        cli_shell_notification_print(session.shell(), "first\nsecond");
        // The message is split at the line break and each part gets its own tag, starting over the
        // edited line. Prompt and "ec" are then drawn again below, with the cursor back at column
        // 4 + 2 = 6.
        EXPECT_EQ(drain(session.client()),
                  "\033[1G\033[96m[notification]\033[0m first\033[0m\033[0K\r\n"
                  "\033[96m[notification]\033[0m second\033[0m\033[0K\r\n"
                  "\033[1G>: ec\033[0K\033[6G");
        // The typed text survived the notification: "ec" and "ho z" join into "echo z".
        EXPECT_TRUE(contains(session.type("ho z\r"), "z\r\n"));
    });
}

TEST(CliShell, NotificationAfterTheShellEndedReturns) {
    firmware_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        CliSession session(registry);
        session.type("exit\r");
        // Waits until the shell thread has ended but does not free the shell, so the pointer is
        // still valid for the late notification. join_ended_shell joins it a second time and then
        // frees it.
        cli_shell_join(session.shell());
        const uint32_t before = dexi_get_tick();
        cli_shell_notification_print(session.shell(), "late");
        EXPECT_LT(dexi_get_tick() - before, 10u) << "it does not wait for a shell that is gone";
        EXPECT_EQ(drain(session.client()), "") << "nothing is printed for an ended shell";
        session.join_ended_shell();
        cli_registry_free(registry);
    });
}

// ---- Completion --------------------------------------------------------------------------------

TEST(CliShellCompletion, SeveralMatchesAreListedWithTheFirstSelected) {
    run([](CliSession& session) {
        const std::string list = session.type("fr\t");
        // Both names fit in one row below the line, with the selected one in inverse video. The
        // cursor then goes up one row and back to column 6, right after "fr".
        EXPECT_TRUE(contains(list, "\r\n\033[7mfree                          \033[0m"
                                   "free_blocks                   \033[0K\033[1A\033[6G"))
            << list;
        // Right selects the next one; Enter takes it into the line and closes the list.
        session.type("\033[C");
        const std::string taken = session.type("\r");
        EXPECT_TRUE(contains(taken, "\033[0J")) << taken;
        // The first Enter only takes the name: the cursor lands at 4 + 11 = 15 and nothing runs
        // until the second Enter.
        EXPECT_TRUE(contains(taken, "\033[1G>: free_blocks\033[0K\033[15G")) << taken;
        EXPECT_TRUE(session.type("\r").starts_with("\r\nA ")) << "the command ran";
    });
}

TEST(CliShellCompletion, ASingleMatchCompletesAtOnce) {
    run([](CliSession& session) {
        EXPECT_EQ(session.type("upt\t"), "upt\033[1G>: uptime\033[0K\033[10G");
        EXPECT_TRUE(contains(session.type("\r"), "Uptime: "));
    });
}

TEST(CliShellCompletion, NothingIsCompletedAfterTheFirstWord) {
    run([](CliSession& session) {
        const std::string list = session.type("echo fr\t");
        EXPECT_TRUE(contains(list, "\033[31mno completions\033[0m")) << list;
        // This Enter is spent on the empty list, so the echo command itself has not run yet.
        EXPECT_TRUE(contains(session.type("\r"), "\033[0J")) << "Enter closes the empty list";
    });
}

TEST(CliShellCompletion, EscapeAloneClosesTheListAfterAPause) {
    run([](CliSession& session) {
        session.type("fr\t");
        // A lone escape could begin an arrow key, so the shell acts on it only after a pause. The
        // quiet time that type waits for provides that pause.
        const std::string closed = session.type("\033");
        EXPECT_TRUE(contains(closed, "\033[0J")) << closed;
        // The list is gone: Enter runs the typed text instead of taking a name.
        EXPECT_TRUE(contains(session.type("\r"), "could not find command `fr`"));
    });
}

TEST(CliShellCompletion, ArrowsWalkTheListInColumnsAndWrap) {
    firmware_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        auto nothing = [](PipeSide*, DexiString*, void*) {};
        for(const char* name : {"ca", "cb", "cc", "cd", "ce"}) {
            cli_registry_add_command(registry, name, CliCommandFlagDefault, nothing, nullptr);
        }
        {
            CliSession session(registry);
            // Opens the list with "ca" selected. The names fill rows of three, "ca cb cc" above
            // "cd ce", and each key below moves on from where the previous one stopped.
            session.type("c\t");
            auto selected = [&](const std::string& key) {
                const std::string output = session.type(key);
                // Inverse video marks the selected name. Its sequence is 4 bytes long, so the two
                // letters after it are the name; "?" means that nothing was highlighted.
                const size_t start = output.find("\033[7m");
                return start == std::string::npos ? std::string("?") : output.substr(start + 4, 2);
            };
            EXPECT_EQ(selected("\033[B"), "cd");  // down a row
            EXPECT_EQ(selected("\033[B"), "cb");  // bottom edge: top of the next column
            EXPECT_EQ(selected("\033[A"), "cd");  // top edge: bottom of the previous column
            EXPECT_EQ(selected("\033[D"), "cc");
            EXPECT_EQ(selected("\t"), "cd");  // Tab moves right
            EXPECT_EQ(selected("\033[C"), "ce");
            EXPECT_EQ(selected("\033[C"), "ca");  // right wraps to the start
            EXPECT_EQ(selected("\033[D"), "ce");  // and left to the end
        }
        cli_registry_free(registry);
    });
}

// ---- Command execution -------------------------------------------------------------------------

// One byte of the thread's standard input, EOF once the session is gone. (The C library inlines
// getchar in optimised builds, past the firmware's standard input.)
int read_key() {
    char byte = 0;
    // The cast to unsigned char keeps a byte such as 0xFF at 255, so it cannot be mistaken for the
    // negative EOF.
    return dexi_thread_stdin_read(&byte, 1, DexiWaitForever) == 1 ? static_cast<unsigned char>(byte)
                                                                  : EOF;
}

// Filled in by the command and read by the test once the session has gone quiet or been closed. It
// holds copies, so it stays valid after the command's thread and arguments are gone.
struct Probe {
    std::string thread;
    std::string args;
    bool args_seen = false;
    int typed = 0;
};

void probe_command(PipeSide*, DexiString* args, void* context) {
    auto* probe = static_cast<Probe*>(context);
    probe->thread = dexi_thread_get_name(dexi_thread_get_current_id());
    probe->args = dexi_string_get_cstr(args);
    // Tells a run with empty arguments from no run at all.
    probe->args_seen = true;
    probe->typed = read_key();
    printf("got %c\r\n", probe->typed);
}

TEST(CliShellCommands, RunInTheirOwnThreadWithThePipeAsStandardIo) {
    firmware_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        // Declared outside the session's block because the command writes to it through a pointer
        // until the shell has been joined.
        Probe probe;
        cli_registry_add_command(registry, "probe", CliCommandFlagDefault, probe_command, &probe);
        {
            CliSession session(registry);
            // The byte after Enter is the command's, not the shell's.
            EXPECT_EQ(session.type("probe\rq"), "probe\r\ngot q\r\n" + kPrompt);
            EXPECT_EQ(probe.thread, "probe");
            EXPECT_EQ(probe.args, "");
            session.type("probe  two words\rz");
            // Only the one space after the command name is removed; the second space belongs to
            // the arguments.
            EXPECT_EQ(probe.args, " two words");
        }
        cli_registry_free(registry);
    });
}

void shell_thread_command(PipeSide*, DexiString*, void* context) {
    *static_cast<std::string*>(context) = dexi_thread_get_name(dexi_thread_get_current_id());
}

TEST(CliShellCommands, ShellThreadCommandsRunInTheShell) {
    firmware_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        std::string thread;
        cli_registry_add_command(registry, "here", CliCommandFlagUseShellThread,
                                 shell_thread_command, &thread);
        {
            CliSession session(registry);
            session.type("here\r");
        }
        // Read after the block has closed the session and joined the shell, so the name is already
        // written. With this flag the command reports the shell's thread and not one named "here".
        EXPECT_EQ(thread, "CliShell");
        cli_registry_free(registry);
    });
}

void wait_for_key(PipeSide*, DexiString*, void*) {
    read_key();
}

TEST(CliShellCommands, AnExclusiveCommandRunsOnceAcrossShells) {
    firmware_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "solo",
                                 CliCommandFlagParallelSafe | CliCommandFlagExclusive, wait_for_key,
                                 nullptr);
        {
            // Two shells with separate pipes share one registry, so the limit of one run has to
            // hold for the registered command and not for each shell.
            CliSession first(registry);
            CliSession second(registry);
            // The command blocks waiting for a key, so it is still running when the second shell
            // tries to start it.
            first.type("solo\r");
            EXPECT_EQ(second.type("solo\r"),
                      "solo\r\n\033[31mcommand `solo` can only be run once, try closing other "
                      "instances of the CLI shell\033[0m" + kPrompt);
            first.type("x");  // the first instance ends
            // The missing prompt shows that the command was accepted this time and is now waiting
            // for its own key.
            EXPECT_EQ(second.type("solo\r"), "solo\r\n");
            second.type("x");
        }
        cli_registry_free(registry);
    });
}

TEST(CliShellCommands, InputSentBeforeThePeerLeftIsStillServed) {
    firmware_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        Probe probe;
        cli_registry_add_command(registry, "probe", CliCommandFlagDefault, probe_command, &probe);
        {
            CliSession session(registry);
            const std::string keys = "probe last\r";
            // Sends directly instead of calling type, which would wait for an answer; here the
            // client has to leave while the bytes may still be unread.
            pipe_send(session.client(), keys.data(), keys.size());
            // Frees the client's side and then joins the shell, so the probe is complete when this
            // returns. No byte follows the Enter, so the command's read can end only through the
            // broken pipe.
            session.close();  // the shell ends only once it has served the bytes
        }
        EXPECT_TRUE(probe.args_seen);
        EXPECT_EQ(probe.args, "last");
        EXPECT_EQ(probe.typed, EOF) << "the command sees the broken pipe";
        cli_registry_free(registry);
    });
}

TEST(CliShellCommands, AShellOnABrokenPipeEndsAtOnce) {
    FirmwareTestOptions debug_log;
    // The last check looks for a missing log line, which means something only if detailed messages
    // are let into the log.
    debug_log.log_level = 5;
    firmware_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        PipeSideBundle bundle{};
        pipe_alloc(&bundle, 64, 1);
        // The client is gone before the shell exists, so its very first look at the pipe finds it
        // broken.
        pipe_free(bundle.alices_side);
        CliShell* shell = cli_shell_alloc(test_motd, nullptr, bundle.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        // Returns only when the shell ends by itself; a shell that waited for input here would
        // hang the test.
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
    }, debug_log);
    EXPECT_EQ(firmware_test_log().find("[CliShell]"), std::string::npos);
}

}  // namespace
