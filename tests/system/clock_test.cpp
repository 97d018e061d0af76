// The clock on the device: the "date" and "timezone" commands on the console, the clock started
// from the applications menu and from a remembered choice, Back that leaves it for good, and its
// front display in each form.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "panel/png_file.h"
#include "sim_process.h"

namespace {

// From the greeting to the applications menu: the mode switch leaves Apps, Start ends the
// greeting, the switch comes back to Apps.
constexpr const char* kToAppsMenu = "1000:switch 0, 1500:click start, 2500:switch 3";

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The answer to an unknown zone: the heading, then every name of the table, one a line, in byte
// order.
void expect_zone_list(const std::string& answer) {
    const std::vector<std::string> lines = lines_of(answer);
    ASSERT_EQ(lines.size(), 114u) << answer;
    EXPECT_EQ(lines[0], "Invalid timezone. Possible values:");
    EXPECT_EQ(lines[1], "Adelaide");
    EXPECT_EQ(lines[113], "Zhengzhou");
    EXPECT_TRUE(std::is_sorted(lines.begin() + 1, lines.end()));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Washington, D.C."), lines.end());
}

TEST(TimeCommands, DateAndTimezoneSetAndReadBack) {
    const std::string folder = fresh_folder("time-commands");
    const std::vector<std::string> arguments = {"--time", "virtual", "--console", "--stop-after", "3000", "--data",
                                                folder, "--rtc", "2025-03-30T00:59:00Z"};
    const SimRun run = run_sim(arguments,
                               "timezone\rtimezone Berl\rtimezone\r"
                               "date 2025-03-30T00:59:30Z\rdate 2025-03-30T03:00:00+02:00\r"
                               "timezone New York\rdate 20250704T120000-0400\r");
    EXPECT_EQ(answer_to(run.console, "timezone"), "Universal");
    EXPECT_EQ(answer_to(run.console, "timezone Berl"), "Timezone set OK, new timezone: Berlin");
    EXPECT_EQ(answer_to(run.console, "timezone", 1), "Berlin");
    EXPECT_EQ(answer_to(run.console, "date 2025-03-30T00:59:30Z"), "New datetime is: 2025-03-30T01:59:30+01:00");
    EXPECT_EQ(answer_to(run.console, "date 2025-03-30T03:00:00+02:00"), "New datetime is: 2025-03-30T03:00:00+02:00");
    EXPECT_EQ(answer_to(run.console, "timezone New York"), "Timezone set OK, new timezone: New York");
    EXPECT_EQ(answer_to(run.console, "date 20250704T120000-0400"), "New datetime is: 2025-07-04T12:00:00-04:00");

    // The zone is kept on the card, the clock in the backup domain.
    const SimRun again = run_sim({"--time", "virtual", "--console", "--stop-after", "2000", "--data", folder},
                                 "timezone\rdate\r");
    EXPECT_EQ(answer_to(again.console, "timezone"), "New York");
    EXPECT_EQ(answer_to(again.console, "date").substr(0, 14), "2025-07-04T12:") << again.console;
}

TEST(TimeCommands, RefusedNamesListTheZonesAndRefusedTimesLeaveTheClock) {
    const std::string folder = fresh_folder("time-refusals");
    const std::vector<std::string> arguments = {"--time", "virtual", "--console", "--stop-after", "3000", "--data",
                                                folder, "--rtc", "2025-06-01T10:00:00Z"};
    const SimRun run = run_sim(arguments,
                               "timezone \"\"\rtimezone Atlantis\rtimezone\r"
                               "date 1999-12-31T23:59:59Z\rdate 2100-01-01T00:00:00Z\r"
                               "date 2000-01-01T00:30:00+01:00\rdate 2025-06-01 10:00:00Z\rdate\r"
                               "date 2099-12-31T23:59:59Z\r");
    expect_zone_list(answer_to(run.console, "timezone \"\""));
    expect_zone_list(answer_to(run.console, "timezone Atlantis"));
    EXPECT_EQ(answer_to(run.console, "timezone"), "Universal");
    for (const char* refused : {"date 1999-12-31T23:59:59Z", "date 2100-01-01T00:00:00Z",
                                "date 2000-01-01T00:30:00+01:00", "date 2025-06-01 10:00:00Z"}) {
        EXPECT_EQ(answer_to(run.console, refused), "Invalid datetime format, use ISO 8601 timestamp") << refused;
    }
    EXPECT_EQ(answer_to(run.console, "date").substr(0, 13), "2025-06-01T10") << run.console;
    EXPECT_EQ(answer_to(run.console, "date 2099-12-31T23:59:59Z"), "New datetime is: 2099-12-31T23:59:59+00:00");
}

TEST(FactoryOptions, SettingsAndClockSetBeforePowerUp) {
    const std::string folder = fresh_folder("factory");
    const auto run_with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--time", "virtual", "--console", "--stop-after", "2000", "--data", folder};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run_sim(arguments, "timezone\rdate\r");
    };
    // A name the table does not hold is no zone: the service keeps "Universal" and repairs the file.
    SimRun run = run_with({"--setting", "sntp.timezone=Atlantis", "--rtc", "2025-06-02T09:05:00+02:00"});
    EXPECT_EQ(answer_to(run.console, "timezone"), "Universal");
    EXPECT_EQ(answer_to(run.console, "date").substr(0, 16), "2025-06-02T07:05") << run.console;
    EXPECT_NE(read_file(folder + "/ext/apps_data/sntp/settings.json").find("\"Universal\""), std::string::npos);
    // A later key keeps the others of the file.
    run = run_with({"--setting", "sntp.timezone=Berlin"});
    run = run_with({"--setting", "sntp.time_format=12h"});
    EXPECT_EQ(answer_to(run.console, "timezone"), "Berlin");
    EXPECT_NE(read_file(folder + "/ext/apps_data/sntp/settings.json").find("\"12h\""), std::string::npos);
}

TEST(FactoryOptions, BadValuesAreRefusedBeforePowerUp) {
    const std::vector<std::vector<std::string>> refused = {
        {"--rtc", "1999-12-31T23:59:59Z"}, {"--rtc", "2100-01-01T00:00:00Z"}, {"--rtc", "tomorrow"},
        {"--setting", "sntp"},           {"--setting", "sntp.=1"},         {"--setting", "../sntp.timezone=x"},
        {"--setting", "Sntp.timezone=x"},
    };
    for (const auto& extra : refused) {
        std::vector<std::string> arguments = {"--time", "virtual", "--stop-after", "100", "--data", fresh_folder("bad")};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const SimRun run = run_sim(arguments);
        EXPECT_EQ(run.status, 2) << extra[0] << " " << extra[1] << "\n" << run.log;
    }
}

// Back from the clock lands on the applications menu, which stays: the clock is no longer the
// remembered choice.
void expect_back_leaves_for_the_menu(const SimRun& run, const std::string& folder) {
    EXPECT_EQ(count_of(run.log, "Starting Clock"), 1u) << run.log;
    const size_t clock = run.log.find("Starting Clock");
    ASSERT_NE(clock, std::string::npos);
    EXPECT_NE(run.log.find("Starting AppsMenu", clock), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("not found"), std::string::npos) << run.log;
    EXPECT_EQ(read_file(folder + "/ext/apps_data/apps_menu/settings.json").find("\"clock\""), std::string::npos);
}

TEST(ClockApp, ChosenFromTheMenuAndLeftWithBack) {
    const std::string folder = fresh_folder("clock-menu");
    // Ok opens the list, Ok chooses "Clock"; Back leaves its main scene; the switch goes away
    // from Apps and back.
    const std::string keys = std::string(kToAppsMenu) + ", 3300:click ok, 3800:click ok, 5000:click back, "
                                                        "6500:switch 0, 7500:switch 3";
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "9000", "--data", folder, "--keys", keys});
    EXPECT_EQ(run.status, 0) << run.log;
    expect_back_leaves_for_the_menu(run, folder);
}

TEST(ClockApp, RememberedOnACardFromBeforeStartsAndBackShowsTheMenu) {
    const std::string folder = fresh_folder("clock-remembered");
    const std::string keys = std::string(kToAppsMenu) + ", 5000:click back, 6500:switch 0, 7500:switch 3";
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "9000", "--data", folder, "--keys", keys,
                                "--setting", "apps_menu.active_application=clock"});
    EXPECT_EQ(run.status, 0) << run.log;
    expect_back_leaves_for_the_menu(run, folder);
}

// Setup: the wheel moves to "Show seconds", Ok edits it, the wheel switches it on, Ok leaves the
// edit; the choice is saved and Back returns to the main scene.
TEST(ClockApp, SetupSavesTheSwitches) {
    const std::string folder = fresh_folder("clock-setup");
    const std::string keys = std::string(kToAppsMenu) +
                             ", 3300:click ok, 3800:click ok, 4500:wheel 1, 5000:click ok, 5500:wheel 1, "
                             "6000:click ok, 6500:wheel 1, 7000:click ok, 7500:click back";
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "8500", "--data", folder, "--keys", keys});
    EXPECT_EQ(run.status, 0) << run.log;
    const std::string saved = read_file(folder + "/ext/apps_data/clock/settings.json");
    EXPECT_NE(saved.find("\"show_seconds\":\ttrue"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"show_date\":\ttrue"), std::string::npos) << saved;
    EXPECT_EQ(count_of(run.log, "Starting AppsMenu"), 1u) << "Back from Setup left the clock\n" << run.log;
}

struct ClockForm {
    const char* name;
    std::vector<std::string> settings;
    bool date_shown;
};

// The clock scene at 09:05 local time: the calendar's red top shows with the date only, and each
// form draws a picture of its own.
TEST(ClockApp, FrontDisplayInEachForm) {
    const std::vector<ClockForm> forms = {
        {"24-hour with date", {}, true},
        {"24-hour without date", {"clock.show_date=false"}, false},
        {"12-hour with date", {"sntp.time_format=12h"}, true},
        {"12-hour without date", {"sntp.time_format=12h", "clock.show_date=false"}, false},
        {"24-hour with seconds", {"clock.show_seconds=true"}, true},
    };
    std::vector<std::vector<uint8_t>> pictures;
    for (const ClockForm& form : forms) {
        const std::string folder = fresh_folder("clock-form");
        std::vector<std::string> arguments = {
            "--time", "virtual", "--stop-after", "5600", "--data", folder + "/data", "--frames", folder,
            "--screenshot-at", "5500", "--rtc", "2025-06-02T07:05:00Z", "--setting", "sntp.timezone=Berlin",
            "--keys", std::string(kToAppsMenu) + ", 3300:click ok, 3800:click ok, 4500:click ok"};
        for (const std::string& setting : form.settings) {
            arguments.push_back("--setting");
            arguments.push_back(setting);
        }
        const SimRun run = run_sim(arguments);
        ASSERT_EQ(run.status, 0) << form.name << "\n" << run.log;
        PngImage front;
        ASSERT_TRUE(png_file_read_rgb(folder + "/screenshot-00005500-front.png", &front)) << form.name;
        size_t red = 0;
        for (size_t i = 0; i + 2 < front.pixels.size(); i += 3) {
            if (front.pixels[i] > 100 && front.pixels[i + 1] < 40 && front.pixels[i + 2] < 40) ++red;
        }
        EXPECT_EQ(red > 0, form.date_shown) << form.name << ": " << red << " red pixels";
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_NE(pictures[i], front.pixels) << form.name << " looks like " << forms[i].name;
        }
        pictures.push_back(front.pixels);
    }
}

}  // namespace
