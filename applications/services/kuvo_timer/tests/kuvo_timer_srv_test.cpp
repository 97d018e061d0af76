// The timer service on the simulated device in virtual time: a whole interval run with its events
// at the right seconds, cloud publications folded into 250 ms windows, the profile accept rule,
// and the two slot files across restarts and a reset in the middle of a save.
#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "dexi_hal/cortex.h"
#include "kernel/exit_status.h"
#include "kuvo_timer_scenario.h"

namespace {

using Names = std::vector<std::string>;

// Saved forms of the two slots, KuvoTimerProfileIdKuvo and KuvoTimerProfileIdCustom. Tests read
// them to see what reached storage, and the fallback test plants broken content in kCustomFile.
constexpr char kKuvoFile[] = "/ext/apps_data/kuvo_timer/settings_kuvo.json";
constexpr char kCustomFile[] = "/ext/apps_data/kuvo_timer/settings_custom.json";

class TimerServiceTest : public TimerScenario {
protected:
    // Fields not set here stay zero from the initialiser. The theme defaults to "kuvo"; the reset
    // test passes its own themes so that it can tell from the slot which save was kept.
    static KuvoTimerPreset preset(KuvoTimerConfig config, const char* theme = "kuvo") {
        KuvoTimerPreset result{};
        strcpy(result.app_config.theme_name, theme);
        result.app_config.is_smart_home_enabled = true;
        result.timer_config = config;
        return result;
    }

    // Builds a profile with a 1500000 ms (25 minute) simple timer that passes validation as it
    // stands. The timestamp is left to the caller because the accept rule turns on it.
    static KuvoTimerProfile cloud_profile(time_t timestamp_ms) {
        KuvoTimerProfile profile{};
        strcpy(profile.app_config.theme_name, "forest");
        profile.timer_config.mode = KuvoTimerModeSimple;
        profile.timer_config.simple.total_time_ms = 1500000;
        profile.metadata.sort_order = 4;
        strcpy(profile.metadata.title, "Reading");
        strcpy(profile.metadata.card_id, kCardId);
        profile.timestamp_ms = timestamp_ms;
        return profile;
    }

    // Waits until every request made so far has been served.
    static void settle(KuvoTimer* timer) {
        // The info is thrown away; what counts is that the call returns only once the service has
        // answered, and by then it has dealt with the requests made earlier.
        KuvoTimerRunInfo info{};
        kuvo_timer_get_run_info(timer, &info);
    }

    // The tree belongs to the caller, who frees it with cJSON_Delete. Malformed text gives null,
    // which the reset test uses to tell a whole file from a torn one.
    static cJSON* parse(const std::string& text) { return cJSON_Parse(text.c_str()); }
};

// ---- The run -----------------------------------------------------------------------------------

TEST_F(TimerServiceTest, AWholeIntervalRunEmitsItsEventsAtTheRightSeconds) {
    boot([](Device& device) {
        // Work 2 s, rest 1 s, three work cycles, and autostart on, so the run passes from phase to
        // phase without further requests.
        const KuvoTimerPreset short_run = preset(interval_config(2000, 1000, 3, true));
        kuvo_timer_set_preset(device.timer, KuvoTimerProfileIdCustom, &short_run);
        kuvo_timer_load_profile(device.timer, KuvoTimerProfileIdCustom);
        // Longer than a 250 ms publication window, so the events of setting and loading the preset
        // are out before the recorder is cleared and cannot mix into the timeline.
        dexi_delay_ms(1000);
        device.recorder.clear();

        // Puts the wall clock one hour past kT0 before the start. The timeline is measured from
        // firmware_test_now_ms instead, so the expected seconds do not depend on the wall clock.
        dexi_hal_rtc_set_timestamp_ms(kT0 + 3600000);
        const uint32_t start = firmware_test_now_ms();
        kuvo_timer_start(device.timer);
        // The run is over after 13 s; the remaining 7 s would show any stray event, because the
        // whole list is compared.
        dexi_delay_ms(20000);

        // A tick reads seconds elapsed/seconds left. A phase ticks at 0 as well as at its full
        // length and the next begins one second later, so 2 s of work takes s0 to s2 and rest
        // starts at s3. Three works and two rests give 3+2+3+2+3 = 13. The single Snapshot at s0
        // shows that automatic phase changes and the natural end create none.
        EXPECT_EQ(device.recorder.timeline(start),
                  (Names{"s0 Mode Interval", "s0 State Work", "s0 Tick 0/2", "s0 Snapshot",
                         "s1 Tick 1/1", "s2 Tick 2/0",
                         "s3 State Rest", "s3 Tick 0/1", "s4 Tick 1/0",
                         "s5 State Work", "s5 Tick 0/2", "s6 Tick 1/1", "s7 Tick 2/0",
                         "s8 State Rest", "s8 Tick 0/1", "s9 Tick 1/0",
                         "s10 State Work", "s10 Tick 0/2", "s11 Tick 1/1", "s12 Tick 2/0",
                         "s13 State Idle", "s13 Ended"}));
        KuvoTimerRunInfo info{};
        kuvo_timer_get_run_info(device.timer, &info);
        EXPECT_EQ(info.state, KuvoTimerStateIdle);
        // Three work and two rest phases make five, and the index still stands at 5 after the run
        // has gone idle.
        EXPECT_EQ(info.current_interval_idx, 5u);
    });
}

// ---- Publication windows -----------------------------------------------------------------------

TEST_F(TimerServiceTest, AStartAndTwoTogglesWithin100MsArePublishedTwice) {
    boot([](Device& device) {
        kuvo_timer_load_profile(device.timer, KuvoTimerProfileIdKuvo);
        // Two clocks are in play: start and last_request are simulator milliseconds, compared with
        // the broker's at_ms, while last_change is RTC time, compared with the timestamp inside
        // the snapshot.
        const uint32_t start = firmware_test_now_ms();
        kuvo_timer_start(device.timer);
        dexi_delay_ms(50);
        kuvo_timer_toggle(device.timer);
        dexi_delay_ms(50);
        kuvo_timer_toggle(device.timer);
        const time_t last_change = static_cast<time_t>(dexi_hal_rtc_get_timestamp_ms());
        const uint32_t last_request = firmware_test_now_ms();
        dexi_delay_ms(1000);

        const auto published = device.broker.on("kuvo/snapshot");
        ASSERT_EQ(published.size(), 2u);
        EXPECT_EQ(published[0].at_ms, start) << "the first change goes out at once";
        // The requests fall at 0, 50 and 100 ms. The start goes out at 0; the final state follows
        // at 100 + 250 = 350 ms, not at 250, so a change inside the window makes it run anew.
        EXPECT_EQ(published[1].at_ms - last_request, 250u) << "the last one when the window closes";
        KuvoTimerSnapshot final_state{};
        ASSERT_TRUE(kuvo_timer_snapshot_deserialize(&final_state, published[1].payload.data(), published[1].payload.size()));
        EXPECT_EQ(final_state.type, KuvoTimerSnapshotTypeInterval);
        // The first toggle pauses and the second resumes. The paused state in between was
        // overwritten inside the window and appears in neither publication.
        EXPECT_FALSE(final_state.interval.common.is_paused);
        // The snapshot carries the moment of the last change, not the moment 250 ms later when it
        // was sent.
        EXPECT_EQ(final_state.timestamp_ms, last_change);
        // The event is folded together with the publication: three requests, two events.
        EXPECT_EQ(device.recorder.of_type(KuvoTimerEventTypeSnapshotCreated).size(), 2u);
    });
}

TEST_F(TimerServiceTest, ASingleStopIsPublishedOnce) {
    boot([](Device& device) {
        kuvo_timer_load_profile(device.timer, KuvoTimerProfileIdKuvo);
        kuvo_timer_start(device.timer);
        // Lets the window opened by the start run out, so that clearing leaves the stop as the
        // sole source of what follows.
        dexi_delay_ms(1000);
        device.broker.publications.clear();
        kuvo_timer_stop(device.timer);
        dexi_delay_ms(1000);
        const auto published = device.broker.on("kuvo/snapshot");
        // The stop goes out at once, and its window then closes without a second message because
        // nothing changed in the meantime.
        ASSERT_EQ(published.size(), 1u);
        EXPECT_NE(published[0].payload.find(R"("type":"NOT_STARTED")"), std::string::npos) << published[0].payload;
    });
}

TEST_F(TimerServiceTest, TwoPresetsOfOneSlotWithinAWindowArePublishedTwice) {
    boot([](Device& device) {
        // Anything published during boot is out after this second and is dropped by the clear
        // below.
        dexi_delay_ms(1000);
        device.broker.publications.clear();
        const KuvoTimerPreset first = preset(interval_config(300000, 300000, 2, false));
        const KuvoTimerPreset second = preset(interval_config(600000, 300000, 4, false));
        kuvo_timer_set_preset(device.timer, KuvoTimerProfileIdCustom, &first);
        dexi_delay_ms(100);
        kuvo_timer_set_preset(device.timer, KuvoTimerProfileIdCustom, &second);
        dexi_delay_ms(1000);
        // Each slot has its own topic, so changing the custom slot must leave the other one
        // silent.
        EXPECT_TRUE(device.broker.on("kuvo/profiles/kuvo").empty());
        const auto published = device.broker.on("kuvo/profiles/custom");
        ASSERT_EQ(published.size(), 2u);
        // The first preset goes out at once and the second when the window closes. The cycle count
        // of 4 belongs to the second preset alone, so it proves that the newer content was sent.
        EXPECT_NE(published[1].payload.find(R"("interval_work_cycles_count":4)"), std::string::npos);
        EXPECT_EQ(device.recorder.of_type(KuvoTimerEventTypeProfileChanged).size(), 2u);
    });
}

// ---- Profiles ----------------------------------------------------------------------------------

TEST_F(TimerServiceTest, ProfilesAreAcceptedOnlyWhenValidAndNewer) {
    boot([](Device& device) {
        dexi_delay_ms(1000);
        struct Step {
            const char* name;
            KuvoTimerProfile profile;
            KuvoTimerSetProfileResult result;
            size_t publications;  // of the slot, in the step's window
        };
        KuvoTimerProfile invalid = cloud_profile(kT0 + 1);
        // One millisecond more than 24 hours (86400000 ms). The profile's timestamp, kT0 + 1, is
        // newer than the stored kT0 - 5000, so age cannot be what gets it rejected.
        invalid.timer_config.simple.total_time_ms = 86400001;
        // The order matters: the steps share one slot, and the later ones are judged against the
        // profile that the first one stored. That one is accepted because the built-in default has
        // timestamp 0.
        const Step steps[] = {
            {"newer", cloud_profile(kT0 - 5000), KuvoTimerSetProfileResultAccepted, 1},
            {"the same again: own", cloud_profile(kT0 - 5000), KuvoTimerSetProfileResultRejectedOwn, 0},
            {"older: answered with the device's", cloud_profile(kT0 - 6000), KuvoTimerSetProfileResultRejectedOutdated, 1},
            {"invalid", invalid, KuvoTimerSetProfileResultRejectedInvalid, 0},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            device.broker.publications.clear();
            EXPECT_EQ(kuvo_timer_set_profile_blocking(device.timer, KuvoTimerProfileIdCustom, &step.profile), step.result);
            // Outlasts the slot's window, so the count below is final and no late message slips
            // into the next step.
            dexi_delay_ms(1000);
            const auto published = device.broker.on("kuvo/profiles/custom");
            ASSERT_EQ(published.size(), step.publications);
            if (!published.empty()) {
                // The number is kT0 - 5000, the first step's timestamp. In the "older" step the
                // sender offered kT0 - 6000, so finding this value shows that the device answered
                // with its own profile.
                EXPECT_NE(published[0].payload.find(R"("profile_timestamp_ms":1767229195000)"), std::string::npos)
                    << published[0].payload;
            }
        }
        KuvoTimerProfile stored{};
        kuvo_timer_get_profile(device.timer, KuvoTimerProfileIdCustom, &stored);
        EXPECT_STREQ(stored.metadata.title, "Reading");
        // The title is the same in all four steps, so it is the timestamp that shows the rejected
        // profiles left the slot alone.
        EXPECT_EQ(stored.timestamp_ms, kT0 - 5000);
    });
}

TEST_F(TimerServiceTest, AProfileFromTheFutureIsStoredWithTheDeviceTime) {
    boot([](Device& device) {
        dexi_delay_ms(1000);
        device.broker.publications.clear();
        // Virtual time does not advance between this reading and the blocking call, so the stored
        // timestamp can be compared with it exactly.
        const time_t now = static_cast<time_t>(dexi_hal_rtc_get_timestamp_ms());
        const KuvoTimerProfile ahead = cloud_profile(now + 3600000);
        EXPECT_EQ(kuvo_timer_set_profile_blocking(device.timer, KuvoTimerProfileIdKuvo, &ahead),
                  KuvoTimerSetProfileResultAccepted);
        KuvoTimerProfile stored{};
        kuvo_timer_get_profile(device.timer, KuvoTimerProfileIdKuvo, &stored);
        EXPECT_EQ(stored.timestamp_ms, now);
        dexi_delay_ms(1000);
        const auto published = device.broker.on("kuvo/profiles/kuvo");
        ASSERT_EQ(published.size(), 1u) << "re-published with the corrected time";
        KuvoTimerProfile sent{};
        // Decoded rather than searched as text, to check that the cloud gets the corrected time
        // and not the one an hour ahead that it sent.
        ASSERT_TRUE(kuvo_timer_profile_deserialize(&sent, published[0].payload.data(), published[0].payload.size()));
        EXPECT_EQ(sent.timestamp_ms, now);
    });
    EXPECT_NE(firmware_test_log().find("Profile from the future with timestamp"), std::string::npos);
}

// A cloud profile without app settings takes the slot's own theme and so is still there after a
// restart (an empty theme would make the slot fall back to its built-in default).
TEST_F(TimerServiceTest, ACloudProfileWithoutAppSettingsSurvivesARestart) {
    // Has no app settings at all. Its timestamp lies 100 s before kT0, so it is newer than the
    // default's 0 and yet not from the future; it is accepted unchanged.
    const std::string document = std::string(R"({"sort_order":1,"title":"Cloud","id":")") + kCardId +
                                 R"(","timer_settings":{"type":"INFINITE"},"profile_timestamp_ms":1767229100000})";
    boot([&](Device& device) {
        device.broker.deliver("kuvo/profiles/custom", document);
        settle(device.timer);
        KuvoTimerProfile stored{};
        kuvo_timer_get_profile(device.timer, KuvoTimerProfileIdCustom, &stored);
        EXPECT_STREQ(stored.metadata.title, "Cloud");
        // The document names no theme; "keep_out" is the one the custom slot has by default.
        EXPECT_STREQ(stored.app_config.theme_name, "keep_out");
    });
    // A second boot on the same storage: what is read now must have come from the slot's file.
    boot([](Device& device) {
        KuvoTimerProfile stored{};
        kuvo_timer_get_profile(device.timer, KuvoTimerProfileIdCustom, &stored);
        EXPECT_STREQ(stored.metadata.title, "Cloud");
        EXPECT_STREQ(stored.app_config.theme_name, "keep_out");
        EXPECT_EQ(stored.timestamp_ms, 1767229100000);
    });
}

// ---- Slot files --------------------------------------------------------------------------------

TEST_F(TimerServiceTest, AFirstStartWritesBothBuiltInDefaults) {
    boot([](Device& device) {
        // The defaults are written while the service starts; the answer to this request means that
        // is done and the file can be read.
        settle(device.timer);
        cJSON* kuvo = parse(read_file(device.storage, kKuvoFile));
        ASSERT_NE(kuvo, nullptr);
        const cJSON* values = cJSON_GetObjectItem(kuvo, "values");
        const cJSON* profile = cJSON_GetObjectItem(values, "profile");
        // The timer configuration is stored as a string that itself holds JSON, so it is compared
        // as text, field order included. The values are 20 minutes of work, 5 of rest and 3
        // cycles.
        EXPECT_STREQ(cJSON_GetObjectItem(profile, "timer_config")->valuestring,
                     R"({"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,)"
                     R"("interval_work_cycles_count":3,"is_autostart_enabled":false})");
        // The timestamp is kept as a string too. With 0, a cloud profile with a real timestamp
        // counts as newer than the default.
        EXPECT_STREQ(cJSON_GetObjectItem(profile, "timestamp_ms")->valuestring, "0");
        EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(profile, "metadata"), "id")->valuestring,
                     "00000000-0000-0000-0000-000000000000");
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(profile, "metadata"), "sort_order")->valueint, -1);
        EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(values, "is_demo_mode_enabled")));
        cJSON_Delete(kuvo);

        KuvoTimerPreset custom{};
        kuvo_timer_get_preset(device.timer, KuvoTimerProfileIdCustom, &custom);
        EXPECT_STREQ(custom.app_config.theme_name, "keep_out");
        EXPECT_TRUE(custom.app_config.is_show_work_only_enabled);
        EXPECT_EQ(custom.timer_config.mode, KuvoTimerModeInfinite);
    });
}

TEST_F(TimerServiceTest, AnUnusableSlotFileFallsBackToTheBuiltInDefault) {
    struct Case {
        const char* name;
        std::string content;
    };
    // Each entry breaks one thing: the JSON is cut off, the timer configuration has no type, or
    // the theme would lead out of its folder. The rest of the second and third documents is well
    // formed, so the fallback has a single cause.
    const Case cases[] = {
        {"not JSON", "{\"version\": 1, \"values\": {"},
        {"unset configuration", R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"forest"},"timer_config":"{}",)"
                                R"("metadata":{"id":"x"}}}})"},
        {"a theme that is not a folder name",
         R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"../x"},"timer_config":"{\"type\":\"INFINITE\"}",)"
         R"("metadata":{"id":"x"}}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file must be in place before the service starts, so it is planted in a run of its
        // own, with the folders created parent first.
        run([&](Storage* storage) {
            storage_simply_mkdir(storage, "/ext/apps_data");
            storage_simply_mkdir(storage, "/ext/apps_data/kuvo_timer");
            write_file(storage, kCustomFile, c.content);
        });
        boot([](Device& device) {
            KuvoTimerProfile stored{};
            kuvo_timer_get_profile(device.timer, KuvoTimerProfileIdCustom, &stored);
            EXPECT_STREQ(stored.metadata.title, "custom");
            EXPECT_STREQ(stored.app_config.theme_name, "keep_out");
            // The default is also written back, so the broken content does not stay in the file.
            EXPECT_NE(read_file(device.storage, kCustomFile).find("keep_out"), std::string::npos);
        });
    }
}

// The first file closed after the save starts is the moment before the new content would become
// the slot's file: the device resets right there.
void reset_on_file_close(const void* message, void*) {
    // Resets from inside the storage event, before the saving code can go on to its next step. On
    // the simulated device the reset ends the process with kExitStatusReset.
    if (static_cast<const StorageEvent*>(message)->type == StorageEventTypeFileClose) dexi_hal_cortex_system_reset();
}

TEST_F(TimerServiceTest, SlotFilesSurviveARestartAndAResetInTheMiddleOfASave) {
    // Differs from the interrupted preset in theme, cycle count and autostart, so a mixture of the
    // two saves would show up in the last boot.
    const KuvoTimerPreset saved = preset(interval_config(600000, 300000, 5, true), "forest");
    boot([&](Device& device) {
        kuvo_timer_set_preset(device.timer, KuvoTimerProfileIdKuvo, &saved);
        settle(device.timer);
    });
    // googletest runs this statement in a child process, so the reset ends the child while the
    // test carries on and checks its exit status.
    EXPECT_EXIT(boot([](Device& device) {
                    settle(device.timer);
                    // Subscribed only after the service has settled; a file closed during startup
                    // would otherwise trigger the reset before the save began.
                    dexi_pubsub_subscribe(storage_get_pubsub(device.storage), reset_on_file_close, nullptr);
                    const KuvoTimerPreset interrupted = preset(interval_config(300000, 300000, 2, false), "lost");
                    kuvo_timer_set_preset(device.timer, KuvoTimerProfileIdKuvo, &interrupted);
                    // Keeps the device running until the save is reached. If no reset came, the
                    // boot would end normally and the exit status would not match.
                    settle(device.timer);
                }),
                testing::ExitedWithCode(kExitStatusReset), "");
    boot([&](Device& device) {
        KuvoTimerPreset loaded{};
        kuvo_timer_get_preset(device.timer, KuvoTimerProfileIdKuvo, &loaded);
        EXPECT_STREQ(loaded.app_config.theme_name, "forest") << "the last whole save";
        EXPECT_EQ(loaded.timer_config.interval.cycles_count, 5u);
        EXPECT_TRUE(loaded.timer_config.interval.is_autostart_enabled);
        cJSON* file = parse(read_file(device.storage, kKuvoFile));
        EXPECT_NE(file, nullptr) << "the slot's file is whole";
        cJSON_Delete(file);
    });
    // Separates a slot loaded from its file from one that had to fall back.
    EXPECT_EQ(firmware_test_log().find("Failed to load"), std::string::npos) << firmware_test_log();
}

}  // namespace
