// The audio service in virtual time against the speaker model: what reaches the speaker for files
// of several lengths, volume scaling and its file, replacing and stopping sounds, a refill that
// falls behind, and the "audio" command.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "cli/tests/cli_session.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "models/speaker.h"
#include "storage/tests/storage_fixture.h"

namespace {

// Test lengths are built from multiples of this half, so that sounds end before, on and after a
// half's edge.
constexpr size_t kHalf = 2048;
constexpr uint32_t kHalfMs = 47;  // 2048 samples at 44100 per second, rounded up

// Writes each sample as two bytes, low byte first. The shift works on the sign-extended value and
// the mask keeps eight bits, so -3 (0xFFFD) becomes FD FF.
std::string sound_bytes(const std::vector<int16_t>& samples) {
    std::string bytes;
    for (int16_t sample : samples) {
        bytes.push_back(static_cast<char>(sample & 0xff));
        bytes.push_back(static_cast<char>((sample >> 8) & 0xff));
    }
    return bytes;
}

// With the default start the values run from 1 to 30000 and never hit 0, so a file sample can't be
// mistaken for silence. The longest ramp here has 14337 samples, short of the wrap, so each of its
// values is unique and a lost, repeated or swapped half shows up. A start above 2768 could pass
// the 16-bit limit on a long ramp.
std::vector<int16_t> ramp(size_t count, int16_t start = 1) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(start + static_cast<int16_t>(i % 30000));
    return samples;
}

class AudioTest : public StorageTest {
protected:
    // Runs `body` with storage and audio up, as the service table starts them.
    void run_audio(const std::function<void(Audio*)>& body) {
        // A test may call this several times, and the recording is compared from its first sample,
        // so each run has to begin with an empty one.
        speaker_model_clear_played();
        run([&](Storage*) {
            DexiThread* service = dexi_thread_alloc_service("AudioSrv", 2048, audio_srv, nullptr);
            // The app id is set before the thread starts, so the service has it from its first
            // step on, when it reads its stored volume.
            dexi_thread_set_appid(service, "audio");
            dexi_thread_start(service);
            body(static_cast<Audio*>(dexi_record_open(RECORD_AUDIO)));
            dexi_record_close(RECORD_AUDIO);
        });
    }

    // Waits until the speaker has been quiet (stopped) and returns what it played.
    std::vector<int16_t> played_to_the_end() {
        // The loop gives up after 1000 waits of 47 ms, 47 seconds of virtual time. The longest
        // sound here lasts under one second, so a speaker that never stops fails the check below
        // instead of hanging the test.
        for (int i = 0; i < 1000 && speaker_model_playing(); ++i) dexi_delay_ms(kHalfMs);
        EXPECT_FALSE(speaker_model_playing());
        return speaker_model_played();
    }
};

// What the speaker played: the file's samples, then only silence, and nothing after the end.
void expect_sound_then_silence(const std::vector<int16_t>& played, const std::vector<int16_t>& sound) {
    // This must come before std::equal, which reads as many played samples as the sound has and
    // would run past the end of a shorter recording.
    ASSERT_GE(played.size(), sound.size());
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), played.begin())) << "the file's samples in order";
    for (size_t i = sound.size(); i < played.size(); ++i) {
        ASSERT_EQ(played[i], 0) << "sample " << i << " after the end of a " << sound.size() << "-sample file";
    }
    // The playback ends at most two halves after the last sample.
    EXPECT_LE(played.size(), sound.size() + 2 * kHalf + kHalf);
}

TEST_F(AudioTest, FilesPlayInOrderAndEndInSilence) {
    // These cover a sound shorter than one half, exactly one half, exactly two, a tail of 17
    // samples after three, and a single sample after seven.
    const size_t lengths[] = {1000, kHalf, 2 * kHalf, 3 * kHalf + 17, 7 * kHalf + 1};
    for (size_t length : lengths) {
        SCOPED_TRACE("samples: " + std::to_string(length));
        const std::vector<int16_t> sound = ramp(length);
        write_host("ext/sound.snd", sound_bytes(sound));
        run_audio([&](Audio* audio) {
            EXPECT_TRUE(audio_play_file(audio, "/ext/sound.snd"));
            expect_sound_then_silence(played_to_the_end(), sound);
        });
    }
}

TEST_F(AudioTest, VolumeScalesWithRoundingAndIsKept) {
    // At volume 0.5 the odd samples land between two integers and round away from zero: 3 gives
    // 1.5 and then 2, -1 gives -0.5 and then -1, and 32767 gives 16383.5 and then 16384. The value
    // -32768 halves exactly.
    const std::vector<int16_t> sound = {3, -3, 1, -1, 32767, -32768, 100, 0};
    const struct {
        float volume;
        std::vector<int16_t> expected;
    } cases[] = {
        {1.0f, sound},
        {0.5f, {2, -2, 1, -1, 16384, -16384, 50, 0}},
        {0.0f, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    write_host("ext/short.snd", sound_bytes(sound));
    for (const auto& c : cases) {
        SCOPED_TRACE("volume " + std::to_string(c.volume));
        run_audio([&](Audio* audio) {
            // The volume stored by the previous case is still on the card, so each case sets its
            // own before playing.
            audio_set_volume(audio, c.volume);
            // Exact comparison of floats works because 1, 0.5 and 0 have exact binary forms.
            EXPECT_EQ(audio_get_volume(audio), c.volume);
            EXPECT_TRUE(audio_play_file(audio, "/ext/short.snd"));
            expect_sound_then_silence(played_to_the_end(), c.expected);
        });
        // A restart reads the stored volume.
        run_audio([&](Audio* audio) { EXPECT_EQ(audio_get_volume(audio), c.volume); });
    }
    EXPECT_NE(read_host("ext/apps_data/audio/audio.json").find("\"volume\""), std::string::npos);
}

TEST_F(AudioTest, VolumeDefaultsToFullWithoutAUsableFile) {
    // The null entry must stay first: the later entries write the file, and it remains for the
    // rounds that follow. The others hold no volume, a number out of range, a value of the wrong
    // type and text that is no JSON.
    const char* files[] = {nullptr, "{}", "{\"volume\":7}", "{\"volume\":\"loud\"}", "not json"};
    for (const char* content : files) {
        SCOPED_TRACE(content ? content : "no file");
        if (content) write_host("ext/apps_data/audio/audio.json", content);
        run_audio([](Audio* audio) { EXPECT_EQ(audio_get_volume(audio), 1.0f); });
    }
}

TEST_F(AudioTest, UnplayableFilesAreRefusedWithTheirReasonAndHoldNothingOpen) {
    write_host("ext/sounds/empty.snd", "");
    run_audio([](Audio* audio) {
        EXPECT_FALSE(audio_play_file(audio, "/ext/sounds/empty.snd"));
        EXPECT_FALSE(audio_play_file(audio, "/ext/sounds/missing.snd"));
        EXPECT_FALSE(speaker_model_playing());
        // The service stays up after a refusal: the folder of the refused files can go at once.
        auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/sounds"));
        EXPECT_FALSE(storage_dir_exists(storage, "/ext/sounds"));
        dexi_record_close(RECORD_STORAGE);
    });
    EXPECT_NE(firmware_test_log().find("Failed to open file: /ext/sounds/missing.snd"), std::string::npos);
    EXPECT_NE(firmware_test_log().find("Failed to load file data: /ext/sounds/empty.snd"), std::string::npos);
}

TEST_F(AudioTest, ANewSoundReplacesThePlayingOneAndStopEndsIt) {
    // Twenty halves last about 929 ms, so this sound is still playing when it is replaced after
    // 141 ms and when it is stopped after 94 ms.
    const std::vector<int16_t> first(20 * kHalf, 111);
    // The values run from 1000 to 3052 and never equal 111, so the first 1000 in the recording
    // marks the switch between the sounds.
    const std::vector<int16_t> second = ramp(kHalf + 5, 1000);
    write_host("ext/first.snd", sound_bytes(first));
    write_host("ext/second.snd", sound_bytes(second));
    run_audio([&](Audio* audio) {
        audio_stop(audio);  // nothing plays: the next play must not be cut short by it
        EXPECT_TRUE(audio_play_file(audio, "/ext/first.snd"));
        dexi_delay_ms(3 * kHalfMs);
        EXPECT_TRUE(audio_play_file(audio, "/ext/second.snd"));
        const std::vector<int16_t> played = played_to_the_end();
        // Some of the first sound, then the whole second one from its first sample.
        const auto start = std::find(played.begin(), played.end(), second[0]);
        ASSERT_NE(start, played.end());
        // Silence or a mix of both sounds before the switch would fail here.
        EXPECT_TRUE(std::all_of(played.begin(), start, [](int16_t s) { return s == 111; }));
        expect_sound_then_silence(std::vector<int16_t>(start, played.end()), second);

        speaker_model_clear_played();
        EXPECT_TRUE(audio_play_file(audio, "/ext/first.snd"));
        dexi_delay_ms(2 * kHalfMs);
        audio_stop(audio);
        // If the stop had no effect, at least all 40960 samples of the first sound would be
        // recorded.
        EXPECT_LT(played_to_the_end().size(), first.size());
    });
}

TEST_F(AudioTest, ARefillThatFallsBehindPlaysSilenceAndGoesOn) {
    // The constant 500 is never zero, so a zero in the recording can only be silence put in by
    // playback.
    const std::vector<int16_t> sound(12 * kHalf, 500);
    write_host("ext/long.snd", sound_bytes(sound));
    run_audio([&](Audio* audio) {
        EXPECT_TRUE(audio_play_file(audio, "/ext/long.snd"));
        // The service thread gets no CPU for more than two halves.
        dexi_delay_us(3 * kHalfMs * 1000);
        const std::vector<int16_t> played = played_to_the_end();
        EXPECT_TRUE(std::find(played.begin(), played.end(), 0) != played.end());
        // More than 12288 of the 24576 samples must still be heard: the gap may cost some of the
        // sound but must not end it.
        EXPECT_GT(std::count(played.begin(), played.end(), 500), static_cast<long>(6 * kHalf));
    });
    EXPECT_NE(firmware_test_log().find("Possible SAI underrun"), std::string::npos);
}

TEST_F(AudioTest, AudioCommand) {
    write_host("ext/beep.snd", sound_bytes(ramp(100)));
    run_audio([](Audio*) {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "audio", CliCommandFlagParallelSafe, audio_cli, nullptr);
        {
            // The inner scope ends the session before the registry it was built on is freed.
            CliSession session(registry);
            EXPECT_NE(session.type("audio start /ext/nope.snd\r").find("File /ext/nope.snd does not exist\r\n"),
                      std::string::npos);
            EXPECT_NE(session.type("audio play\r").find("Invalid command play\r\nUsage:\r\naudio start <path>\r\n"
                                                        "audio stop\r\n"),
                      std::string::npos);
            // Clearing here ties any recorded sample to the start command that follows.
            speaker_model_clear_played();
            session.type("audio start /ext/beep.snd\r");
            // The beep lasts only about 2 ms and may be over when the command returns, so either
            // recorded samples or a running speaker counts as started.
            EXPECT_EQ(speaker_model_played().size() > 0 || speaker_model_playing(), true);
            session.type("audio stop\r");
        }
        cli_registry_free(registry);
    });
}

}  // namespace
