// The core commands as a user runs them in a session, and the log follower's promise that a
// session that stops reading never holds up the threads that log.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_session.h"
#include "dexi/core/log.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"

namespace {

// Types command lines into a shell session and compares the raw terminal output, echo, escape
// codes and prompt included. run() builds the registry and session around a scenario; answer_of()
// suits commands that end by themselves, while followers such as log and a repeating top are read
// with drain() and stopped with Ctrl+C. The log tests write from a second thread and join it, so a
// logger blocked by the session would keep the test from going on.
const std::string kPrompt = "\r\n>: ";

void run(const std::function<void(CliSession&)>& scenario, const FirmwareTestOptions& options = {}) {
    firmware_test_run([&] {
        CliRegistry* registry = system_registry_alloc();
        {
            // The inner scope ends the session before the registry it uses is freed.
            CliSession session(registry);
            scenario(session);
        }
        cli_registry_free(registry);
    }, options);
}

// What a command printed between the echoed line and the next prompt.
std::string answer_of(CliSession& session, const std::string& line) {
    std::string output = session.type(line + "\r");
    const std::string head = line + "\r\n";
    // EXPECT rather than ASSERT, because googletest's fatal assertions need a function that
    // returns void.
    EXPECT_EQ(output.substr(0, head.size()), head) << output;
    EXPECT_TRUE(output.ends_with(kPrompt)) << output;
    // The prompt's own line break is cut off with it. "uptime" therefore gives a text without a
    // line break, while "echo" keeps the "\r\n" it printed itself.
    return output.substr(head.size(), output.size() - head.size() - kPrompt.size());
}

TEST(CliCommands, FiguresArePrintedInTheirFormats) {
    struct Case {
        const char* line;
        const char* answer;  // a regular expression over the whole answer
    };
    // The echo case shows that one space separates the name from its arguments and that the
    // remaining spaces are kept.
    const Case cases[] = {
        {"free",
         "Free heap size: \\d+\r\nTotal heap size: \\d+\r\nMinimum heap size: \\d+\r\n"
         "Maximum heap block: \\d+\r\nPool free: \\d+\r\nMaximum pool block: \\d+\r\n"},
        {"free_blocks", "(A 0x[0-9a-f]+ S \\d+\r\n)+"},
        {"echo  spaced  out", " spaced  out\r\n"},
        {"top 0",
         "Threads: \\d+, ISR Time: \\d+\\.\\d\\d%, Uptime: \\d+h\\d+m\\d+s\033\\[0K\r\n"
         "Heap: total \\d+, free \\d+, minimum \\d+, max block \\d+\033\\[0K\r\n\033\\[0K\r\n"
         "AppID             Name                 State       Prio  Stack start  Stack  Stack Min"
         "    Heap  %CPU\033\\[0K\r\n"
         "([^\r]*\033\\[0K\r\n)+\033\\[0J"},
    };
    // The answers are matched after the device stopped: the library's regular expressions recurse
    // deeper than any device stack.
    std::vector<std::string> answers;
    run([&](CliSession& session) {
        for(const Case& test : cases) answers.push_back(answer_of(session, test.line));
        answers.push_back(answer_of(session, "top 0"));
    });
    // Fatal, because the loop below indexes answers by case and would read past the end if some
    // were absent.
    ASSERT_EQ(answers.size(), std::size(cases) + 1);
    for(size_t index = 0; index < std::size(cases); index++) {
        // regex_match has to cover the whole answer, so stray output before or after the figures
        // fails too.
        EXPECT_TRUE(std::regex_match(answers[index], std::regex(cases[index].answer)))
            << cases[index].line << ":\n" << answers[index];
    }
    const std::string& top = answers.back();
    EXPECT_TRUE(std::regex_search(
        top, std::regex("\r\ntest +Test +Blocked +16   0x[0-9a-f]{8,} +16384 +\\d+ +\\d+ +\\d+\\.\\d\033\\[0K\r\n")))
        << top;
}

TEST(CliCommands, UptimeCountsDaysHoursMinutesAndSeconds) {
    run([](CliSession& session) {
        // The target is an absolute uptime: 1501 minutes are 90,060,000 ms, and one more second
        // makes 90,061,000 ms, or 1 day, 1 hour, 1 minute and 1 second. Subtracting the current
        // tick removes the time already passed. The limit of 48 hours leaves room for this wait of
        // about 25.
        dexi_delay_ms(((24 + 1) * 60 + 1) * 60 * 1000 + 1000 - dexi_get_tick());
        EXPECT_EQ(answer_of(session, "uptime"), "Uptime: 01d 01h 01m 01s");
    }, FirmwareTestOptions{.time_limit_ms = 48ull * 3600 * 1000});
}

TEST(CliCommands, TopRepeatsFromTheTopOfTheScreenUntilCtrlC) {
    run([](CliSession& session) {
        const std::string first = session.type("top 500\r");
        // Unlike "top 0", a repeating top first moves the cursor to the corner, so each refresh
        // overwrites the previous one.
        EXPECT_TRUE(first.starts_with("top 500\r\n\033[1;1HThreads: ")) << first;
        // Twice the interval of 500 ms, so at least one refresh should be waiting to be read.
        dexi_delay_ms(1000);
        const std::string later = drain(session.client());
        EXPECT_TRUE(later.starts_with("\033[1;1HThreads: ")) << later;
        EXPECT_TRUE(session.type("\x03").ends_with(kPrompt));
    });
}

// ---- log ---------------------------------------------------------------------------------------

int32_t log_lines(void* context) {
    // Points at flood_log's parameter, which stays valid because flood_log joins this thread
    // before it returns.
    const int count = *static_cast<int*>(context);
    for(int index = 0; index < count; index++) {
        DEXI_LOG_I("Flood", "line %d of the flood, long enough to fill a pipe quickly", index);
    }
    // One debug line follows the info lines, so a test can tell from its presence which level is
    // in force.
    DEXI_LOG_D("Flood", "a debug line");
    return 0;
}

// Another thread logs `count` lines and must get through them.
void flood_log(int count) {
    DexiThread* thread = dexi_thread_alloc_ex("Flood", 2048, log_lines, &count);
    dexi_thread_start(thread);
    dexi_thread_join(thread);
    dexi_thread_free(thread);
}

TEST(CliLog, FollowsTheLogUntilCtrlC) {
    run([](CliSession& session) {
        EXPECT_EQ(session.type("log\r"),
                  "log\r\nCurrent log level: info\r\nUse <log ?> to list available log levels\r\n"
                  "Press CTRL+C to stop...\r\n");
        flood_log(2);
        const std::string followed = drain(session.client());
        EXPECT_TRUE(std::regex_search(followed, std::regex("\\d+ \033\\[0;32m\\[I\\]\\[Flood\\] \033\\[0m"
                                                           "line 1 of the flood[^\r]*\r\n")))
            << followed;
        EXPECT_EQ(followed.find("a debug line"), std::string::npos);
        EXPECT_TRUE(session.type("\x03").ends_with(kPrompt));
        // Logged after Ctrl+C, so the empty output below shows that the command stopped listening
        // and didn't merely give the prompt back.
        flood_log(1);
        EXPECT_EQ(drain(session.client()), "") << "the session no longer follows the log";
    });
}

TEST(CliLog, ALevelNameAppliesWhileFollowingOnly) {
    run([](CliSession& session) {
        EXPECT_TRUE(session.type("log debug\r").starts_with("log debug\r\nCurrent log level: debug\r\n"));
        flood_log(1);
        EXPECT_NE(drain(session.client()).find("a debug line"), std::string::npos);
        session.type("\x03");
        // The level was info before the command, so this shows that Ctrl+C restored it.
        EXPECT_EQ(dexi_log_get_level(), DexiLogLevelInfo);
    });
}

TEST(CliLog, AnUnknownLevelPrintsTheLevels) {
    run([](CliSession& session) {
        // The help ends by itself and returns to the prompt, so answer_of fits here although "log"
        // otherwise keeps running.
        const std::string help = answer_of(session, "log ?");
        EXPECT_TRUE(help.starts_with(
            "<log> — start logging using the current level from the system settings\r\n"))
            << help;
        for(const char* level : {"error", "warn", "info", "default", "debug", "trace", "none"}) {
            EXPECT_NE(help.find(std::string("<log ") + level + ">"), std::string::npos) << level;
        }
    });
}

TEST(CliLog, AClientThatStopsReadingDoesNotHoldUpLoggingThreads) {
    run([](CliSession& session) {
        session.type("log\r");
        // Nobody reads the session now: far more is logged than its pipe holds, and the logging
        // thread still gets through every line.
        flood_log(200);
        // What the client finds is a pipe's worth of lines and a note of how much it missed.
        const std::string missed = drain(session.client());
        // The messages alone come to 11,290 bytes, and colours, tags and line ends add 24 to each
        // of the 200 lines, over 16,000 in total. With fewer than 2048 received, the dropped count
        // must be well above the 10,000 expected below.
        EXPECT_LT(missed.size(), 2048u);
        std::smatch marker;
        // Fatal, because the captured number is read right after.
        ASSERT_TRUE(std::regex_search(missed, marker, std::regex("\r\n\\[(\\d+) bytes of log dropped\\]\r\n")))
            << missed;
        EXPECT_GT(std::stoul(marker[1]), 10000u);
        // Once the backlog is read, a new line must come through again: dropping output must not
        // end the following.
        flood_log(1);
        EXPECT_NE(drain(session.client()).find("line 0 of the flood"), std::string::npos);
        EXPECT_TRUE(session.type("\x03").ends_with(kPrompt));
    });
}

}  // namespace
