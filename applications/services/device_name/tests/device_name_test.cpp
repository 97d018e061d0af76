// The device name over the storage service: rules, the stored file and its fallbacks, the change
// channel, and a reset in the middle of a save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_name/device_name.h"
#include "dexi/core/record.h"
#include "dexi_hal/cortex.h"
#include "kernel/exit_status.h"
#include "storage/tests/storage_fixture.h"

namespace {

// Checks the naming rules directly, then the whole service on top of test storage. Most service
// tests go through one helper that starts a device run, calls the start-up hook and opens the
// record, so a test that calls it again simulates a restart on the same stored file. Results are
// judged from three sides: the name returned, the bytes in the file and the log text. The last
// test ends a run by force during a save and looks at the name in a further run.
struct RuleCase {
    std::string name;
    const char* error;  // null: accepted
};

TEST(DeviceNameRules, FirstBrokenRuleIsReported) {
    // The limits are tested from both sides: 20 characters pass and 21 fail. The long punctuation
    // string appears twice, with 21 characters and then without its last one, so only the length
    // decides. The tab, the tilde and the first byte of the two-byte character are each reported
    // as the offending character.
    const std::vector<RuleCase> cases = {
        {"", "Name is empty"},
        {std::string(20, 'x'), nullptr},
        {std::string(21, 'x'), "Name exceeds 20 characters"},
        {"   ", "Name can't consist of only spaces"},
        {" a ", nullptr},
        {"Desk\tone", "Disallowed character: \t"},
        {"caf\xc3\xa9", "Disallowed character: \xc3"},
        {"a~b", "Disallowed character: ~"},
        {"a`b", "Disallowed character: `"},
        {"!()-_=+;:,.?'|@#$%^&*", "Name exceeds 20 characters"},
        {"[]{}/\\\"<> ok 42", nullptr},
        {"!()-_=+;:,.?'|@#$%^&", nullptr},
    };
    firmware_test_run([&] {
        for (const RuleCase& c : cases) {
            // Both strings are new for each case: an accepted name leaves `error` alone, so text
            // from an earlier case would otherwise fail the empty check.
            DexiString* name = dexi_string_alloc_set_str(c.name.c_str());
            DexiString* error = dexi_string_alloc();
            EXPECT_EQ(device_name_validate(name, error), c.error == nullptr) << c.name;
            EXPECT_EQ(std::string(dexi_string_get_cstr(error)), c.error ? c.error : "") << c.name;
            dexi_string_free(name);
            dexi_string_free(error);
        }
    });
}

class DeviceNameTest : public StorageTest {
protected:
    // Runs `body` with the name service started the way the start-up hook does it.
    static void with_name(const std::function<void(Storage*, DeviceName*)>& body) {
        // `body` runs after start-up has already read the name once, so a missing or unusable file
        // has been replaced by the default before the test's first line.
        run([&](Storage* storage) {
            device_name_startup();
            auto* device_name = static_cast<DeviceName*>(dexi_record_open(RECORD_DEVICE_NAME));
            body(storage, device_name);
            dexi_record_close(RECORD_DEVICE_NAME);
        });
    }

    static std::string current(DeviceName* device_name) {
        DexiString* name = dexi_string_alloc();
        device_name_get(device_name, name);
        std::string result = dexi_string_get_cstr(name);
        dexi_string_free(name);
        return result;
    }

    // Searches the log text for a fragment, so a match doesn't tell when or how often the line was
    // written.
    static bool logged(const char* text) { return firmware_test_log().find(text) != std::string::npos; }
};

TEST_F(DeviceNameTest, FreshDeviceWritesTheDefault) {
    with_name([](Storage* storage, DeviceName* device_name) {
        // The file was written during start-up; this get merely reads it back.
        EXPECT_EQ(current(device_name), "KUVO Bar");
        EXPECT_EQ(read_file(storage, kDeviceNamePath), "KUVO Bar");
        EXPECT_TRUE(logged("Default name used"));
        EXPECT_TRUE(logged("[Name] \x1b[0mDevice name: KUVO Bar"));
    });
}

void collect_name(const void* message, void* context) {
    // Copies the text, because the message points to the setter's string, which the test refills
    // with another name afterwards.
    static_cast<std::vector<std::string>*>(context)->push_back(dexi_string_get_cstr(static_cast<const DexiString*>(message)));
}

TEST_F(DeviceNameTest, SetSavesAnnouncesAndSurvivesARestart) {
    with_name([](Storage* storage, DeviceName* device_name) {
        std::vector<std::string> announced;
        // Subscribed after start-up. The callback runs inside device_name_set on this thread, so
        // `announced` can be checked as soon as the call returns.
        dexi_pubsub_subscribe(device_name_get_pubsub(device_name), collect_name, &announced);
        DexiString* name = dexi_string_alloc_set_str("Meeting room 4");
        DexiString* error = dexi_string_alloc();
        EXPECT_TRUE(device_name_set(device_name, name, error));
        dexi_string_set_str(name, "bad~name");
        // Uses the same string and channel as the accepted set, so the checks below show that a
        // refused name is neither announced nor saved.
        EXPECT_FALSE(device_name_set(device_name, name, error));
        EXPECT_STREQ(dexi_string_get_cstr(error), "Disallowed character: ~");
        EXPECT_EQ(announced, std::vector<std::string>{"Meeting room 4"});
        EXPECT_EQ(read_file(storage, kDeviceNamePath), "Meeting room 4");
        EXPECT_TRUE(logged("New name: Meeting room 4"));
        dexi_string_free(name);
        dexi_string_free(error);
    });
    // A second start-up reads the file left by the first run; the default here would mean the save
    // was lost.
    with_name([](Storage*, DeviceName* device_name) { EXPECT_EQ(current(device_name), "Meeting room 4"); });
}

struct StoredCase {
    const char* name;
    std::string content;
    const char* expected;
    const char* warning;  // null: none
    std::string file_after;
};

// GoogleTest picks this up when it prints a parameter, and shows the case name in place of the
// struct's raw bytes.
void PrintTo(const StoredCase& c, std::ostream* out) { *out << c.name; }

class DeviceNameStored : public DeviceNameTest, public testing::WithParamInterface<StoredCase> {};

TEST_P(DeviceNameStored, IsReadOrReplacedByTheDefault) {
    const StoredCase& c = GetParam();
    // The file is planted in a run of its own, without the name service, so the next run's
    // start-up is the first to see it.
    run([&](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/apps_data"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/apps_data/settings"));
        write_file(storage, kDeviceNamePath, c.content);
    });
    with_name([&](Storage* storage, DeviceName* device_name) {
        EXPECT_EQ(current(device_name), c.expected);
        EXPECT_EQ(read_file(storage, kDeviceNamePath), c.file_after);
        if (c.warning != nullptr) {
            EXPECT_TRUE(logged(c.warning)) << firmware_test_log();
        }
    });
}

// The two long cases show that only the first 20 bytes count. The 26 letters are cut to
// "abcdefghijklmnopqrst", which is valid, so the file keeps all 26. In the other, the first 20
// bytes are all spaces; the "xyz" behind them is never read, the prefix breaks the rules and the
// default replaces the file. Case names become part of the test names, so they must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    DeviceName, DeviceNameStored,
    testing::Values(StoredCase{"Valid", "Hall", "Hall", nullptr, "Hall"},
                    StoredCase{"Empty", "", "KUVO Bar", "File is empty", "KUVO Bar"},
                    StoredCase{"Invalid", "tab\there", "KUVO Bar", "Disallowed device name in storage", "KUVO Bar"},
                    StoredCase{"LongerThan20ValidPrefix", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst", nullptr,
                               "abcdefghijklmnopqrstuvwxyz"},
                    StoredCase{"LongerThan20InvalidPrefix", "     " "     " "     " "     " "xyz", "KUVO Bar",
                               "Disallowed device name in storage", "KUVO Bar"}),
    [](const testing::TestParamInfo<StoredCase>& case_info) { return std::string(case_info.param.name); });

// The device resets when the save's first file is closed: the new content is written but has not
// yet replaced the name.
void reset_on_file_close(const void* message, void*) {
    // Other storage events are ignored, so opening the file doesn't trigger the reset.
    if (static_cast<const StorageEvent*>(message)->type == StorageEventTypeFileClose) dexi_hal_cortex_system_reset();
}

TEST_F(DeviceNameTest, AResetInTheMiddleOfASaveKeepsTheOldName) {
    with_name([](Storage*, DeviceName* device_name) {
        DexiString* name = dexi_string_alloc_set_str("Before");
        EXPECT_TRUE(device_name_set(device_name, name, nullptr));
        dexi_string_free(name);
    });
    // The statement runs in a child process, so the reset ends that process and not the test
    // program. The exit code also proves that the reset was reached: a save that closed no file
    // would fail here.
    EXPECT_EXIT(with_name([](Storage* storage, DeviceName* device_name) {
                    // Subscribed only after start-up, so files closed while the name is first read
                    // can't cause the reset; the set below does.
                    dexi_pubsub_subscribe(storage_get_pubsub(storage), reset_on_file_close, nullptr);
                    DexiString* name = dexi_string_alloc_set_str("After");
                    device_name_set(device_name, name, nullptr);
                }),
                testing::ExitedWithCode(kExitStatusReset), "");
    with_name([](Storage*, DeviceName* device_name) {
        EXPECT_EQ(current(device_name), "Before");
        // The old name must come from the file itself. The check needs a log that covers this run
        // alone, since the first run's start-up found no file and logged the same line.
        EXPECT_FALSE(logged("Default name used"));
    });
}

}  // namespace
