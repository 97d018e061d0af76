// Animation files: the open checks (each broken file is refused for its own reason), the frame
// sequencer's timing and flags, sections, Gray4 and run-length pictures, and opening through the
// storage service.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "anim_file/anim_file_i.h"
#include "anim_file/anim_file_writer.h"
#include "storage/tests/storage_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A heap copy of a file's bytes that takes the place of a stored file. open_bytes creates it and
// passes it as the source's context, and memory_close deletes it, so the tests never free it
// themselves.
struct Memory {
    Bytes bytes;
};

bool memory_read(void* context, uint64_t offset, void* buffer, size_t length) {
    const Bytes& bytes = static_cast<Memory*>(context)->bytes;
    // A read that passes the end fails without copying anything; the subtraction cannot wrap
    // because the offset was tested first.
    if (offset > bytes.size() || bytes.size() - offset < length) return false;
    std::memcpy(buffer, bytes.data() + offset, length);
    return true;
}

void memory_close(void* context) { delete static_cast<Memory*>(context); }

AnimFile* open_bytes(const Bytes& bytes, AnimFileProblem* problem = nullptr) {
    auto* memory = new Memory{bytes};
    return anim_file_alloc_from_source({bytes.size(), memory_read, memory_close, memory}, problem);
}

// All bytes of a picture are equal, so the first output byte is enough to tell which frame is
// shown.
Bytes solid_rgb(uint8_t w, uint8_t h, uint8_t value) { return Bytes(size_t(w) * h * 3, value); }

// A 2-frame RGB888 animation, 4 x 2 pixels, with the given durations.
Bytes two_frames(uint8_t first, uint8_t second, std::vector<AnimWriterSection> sections = {}, bool rle = true) {
    // Each picture has 4 * 2 * 3 = 24 bytes. A test that patches frame bytes at known places
    // passes rle as false, which keeps both frames raw and at that length.
    AnimWriterOptions options{4, 2, AnimFileColorFormatRgb888, 10, rle};
    std::string problem;
    Bytes bytes = anim_file_write(options, {{solid_rgb(4, 2, 10), first}, {solid_rgb(4, 2, 20), second}}, sections,
                                  &problem);
    EXPECT_FALSE(bytes.empty()) << problem;
    return bytes;
}

// Overwrites four bytes in place, so the file keeps its length and only the patched field becomes
// wrong.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(AnimFileOpen, EachBrokenFileIsRefusedForItsOwnReason) {
    const Bytes good = two_frames(3, 1, {}, false);
    // Byte 16 of the header holds the length of the sections chunk, and the first frame's header
    // follows that chunk.
    const uint32_t sections_length = anim_file_le32(good.data() + 16);
    // A frame header has the encoding at byte 0, the duration at 1 and the length at 2 and 3, low
    // byte first. Putting 0x7f at byte 3 thus turns the length 24 into 0x7f18 = 32536.
    const size_t first_frame = kAnimFileHeaderSize + sections_length;
    const struct {
        const char* name;
        std::function<void(Bytes&)> spoil;
        AnimFileProblem expected;
    } cases[] = {
        {"signature", [](Bytes& b) { b[7] = '1'; }, AnimFileProblem::Signature},
        {"colour format 2", [](Bytes& b) { b[11] = 2; }, AnimFileProblem::ColorFormat},
        {"flags", [](Bytes& b) { b[8] = 1; }, AnimFileProblem::Flags},
        {"no sections", [](Bytes& b) { put32(b, 24, 0); }, AnimFileProblem::NoSections},
        {"no display frames", [](Bytes& b) { put32(b, 32, 0); }, AnimFileProblem::NoDisplayFrames},
        {"one byte too long", [](Bytes& b) { b.push_back(0); }, AnimFileProblem::FileSize},
        {"one byte too short", [](Bytes& b) { b.pop_back(); }, AnimFileProblem::FileSize},
        {"fps 0", [](Bytes& b) { b[12] = 0; }, AnimFileProblem::NoFrameRate},
        {"odd Gray4 pixel count",
         [](Bytes& b) {
             // 3 x 1 makes three pixels, and with two pixels to a byte the last byte would be half
             // used.
             b[11] = AnimFileColorFormatGray4;
             b[9] = 3;
             b[10] = 1;
         },
         AnimFileProblem::OddGray4Pixels},
        {"sections not terminated", [=](Bytes& b) { b[first_frame - 1] = 'x'; }, AnimFileProblem::SectionsUnterminated},
        {"section 0 named main", [](Bytes& b) { std::memcpy(b.data() + 36 + 13, "main\0\0\0", 7); },
         AnimFileProblem::DefaultSection},
        {"default not over the whole animation", [](Bytes& b) { put32(b, 36 + 4, 2); }, AnimFileProblem::DefaultSection},
        {"raw frame longer than a picture",
         [=](Bytes& b) {
             b[first_frame + 2] = 25;  // 24 bytes of data and one more taken from the next frame
         },
         AnimFileProblem::RawFrameLength},
        {"frame past the chunk", [=](Bytes& b) { b[first_frame + 3] = 0x7f; }, AnimFileProblem::FrameLayout},
        {"run-length frame above the maximum", [=](Bytes& b) { b[first_frame] = AnimFileFrameEncodingRle; },
         AnimFileProblem::RleFrameLength},
    };
    AnimFileProblem problem = AnimFileProblem::Signature;
    // The untouched file has to open, or the refusals below would prove nothing.
    AnimFile* anim = open_bytes(good, &problem);
    ASSERT_NE(anim, nullptr) << anim_file_problem_text(problem);
    anim_file_free(anim);
    for (const auto& c : cases) {
        // A fresh copy for each case, so that the reported problem comes from that case's change
        // alone.
        Bytes bytes = good;
        c.spoil(bytes);
        EXPECT_EQ(open_bytes(bytes, &problem), nullptr) << c.name;
        EXPECT_EQ(problem, c.expected) << c.name << ": " << anim_file_problem_text(problem);
    }
}

TEST(AnimFileOpen, SectionListMustMatchItsCountAndPointAtFrames) {
    Bytes more = two_frames(1, 1, {{"extra", 0, 1, 0}});
    put32(more, 24, 1);  // two entries, one counted
    AnimFileProblem problem;
    EXPECT_EQ(open_bytes(more, &problem), nullptr);
    EXPECT_EQ(problem, AnimFileProblem::SectionList);

    Bytes wrong_offset = two_frames(1, 1, {{"extra", 1, 1, 0}});
    // The second entry starts after the 36-byte header and the first entry, which is 13 fixed
    // bytes and "default" with its zero: 36 + 13 + 8 = 57. Its frame offset is the third number,
    // at byte 8 of the entry; one more than the true value no longer meets a frame header.
    const size_t extra_entry = 36 + 13 + sizeof("default");
    put32(wrong_offset, extra_entry + 8, anim_file_le32(wrong_offset.data() + extra_entry + 8) + 1);
    EXPECT_EQ(open_bytes(wrong_offset, &problem), nullptr);
    EXPECT_EQ(problem, AnimFileProblem::SectionRange);
}

// The output buffer of each file under test, alive until the file is freed.
std::map<AnimFile*, Bytes> outputs;

// Sets the buffer on the first call and returns the same one later. A std::map leaves its elements
// in place when others are added, so the pointer given to the animation stays valid as long as the
// vector is not resized.
Bytes& output_of(AnimFile* anim) {
    Bytes& out = outputs[anim];
    if (out.empty()) {
        out.resize(anim_file_info(anim).out_buffer_size);
        anim_file_set_out_buf(anim, out.data());
    }
    return out;
}

// The entry has to go too: a later animation may get the same address, and output_of would then
// find a filled buffer and never set it on the new one.
void free_anim(AnimFile* anim) {
    outputs.erase(anim);
    anim_file_free(anim);
}

// Plays `ticks` display frames and gives each tick's flags.
std::vector<uint8_t> play(AnimFile* anim, int ticks, std::vector<uint8_t>* pictures = nullptr) {
    Bytes& out = output_of(anim);
    std::vector<uint8_t> flags;
    for (int i = 0; i < ticks; ++i) {
        // The frame call comes before the picture is sampled, so flags and picture at one index
        // belong to the same tick.
        flags.push_back(anim_file_frame(anim).flags);
        if (pictures) pictures->push_back(out[0]);
    }
    return flags;
}

constexpr uint8_t kNoChange = AnimFileFrameFlagNoChange;
constexpr uint8_t kSwitch = AnimFileFrameFlagSwitchToRequested;
// One tick can show the last picture of a range and also restart it, and then reports both flags.
constexpr uint8_t kLastLooping = AnimFileFrameFlagLast | AnimFileFrameFlagLooping;

TEST(AnimFileSequence, StoredFramesStayForTheirDurationsAndTheDefaultSectionLoops) {
    const struct {
        const char* name;
        uint8_t first, second;
        std::vector<uint8_t> pictures;
    } cases[] = {
        // The tick that loads the last picture ends the range and loops at once.
        {"3 then 1", 3, 1, {10, 10, 10, 20, 10, 10, 10, 20}},
        // The last stored frame outlasts the range's last display frame: it keeps its three ticks
        // and the loop starts on the tick after, with the first picture.
        {"1 then 3", 1, 3, {10, 20, 20, 20, 10, 20, 20, 20}},
    };
    for (const auto& c : cases) {
        AnimFile* anim = open_bytes(two_frames(c.first, c.second));
        ASSERT_NE(anim, nullptr);
        ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagLoop, "default"));
        std::vector<uint8_t> pictures;
        const std::vector<uint8_t> flags = play(anim, 8, &pictures);
        EXPECT_EQ(pictures, c.pictures) << c.name;
        if (c.first == 3) {
            // Tick 1 loads the first picture for display frames 0 to 2. Tick 4 reaches display
            // frame 3, loads the second picture and rewinds the range in the same call. Tick 5
            // therefore loads the first picture again with no flag left to report, which gives 0.
            EXPECT_EQ(flags, (std::vector<uint8_t>{kSwitch, kNoChange, kNoChange, kLastLooping, 0, kNoChange,
                                                   kNoChange, kLastLooping}));
        }
        free_anim(anim);
    }
}

TEST(AnimFileSequence, ARangeWithoutLoopFinishesAndKeepsItsLastPicture) {
    // No section is requested before play, so this also shows that a newly opened file plays
    // without one.
    AnimFile* anim = open_bytes(two_frames(1, 2));
    std::vector<uint8_t> pictures;
    const std::vector<uint8_t> flags = play(anim, 5, &pictures);
    EXPECT_EQ(pictures, (std::vector<uint8_t>{10, 20, 20, 20, 20}));
    // The second picture covers ticks 2 and 3. Tick 4 finds display frame 2, the last, already
    // reached: it reports Finished and sets the remaining duration to 0. From tick 5 on that zero
    // gives a plain NoChange.
    EXPECT_TRUE(flags[3] & AnimFileFrameFlagFinished);
    EXPECT_EQ(flags[4], kNoChange);
    // A new request after the end starts again, even on the frame already shown.
    ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagNone, "default"));
    // Activating a range forgets which frame is loaded, so the picture is decoded anew and
    // NoChange is absent.
    EXPECT_EQ(anim_file_frame(anim).flags, kSwitch);
    free_anim(anim);
}

TEST(AnimFileSequence, FinishCurrentWaitsForTheLastFrameOfThePlayingRange) {
    // Frames of 1 tick each: "a" is frame 0..1, "b" is frame 2..3.
    AnimWriterOptions options{2, 1, AnimFileColorFormatRgb888, 10, false};
    std::vector<AnimWriterFrame> frames;
    for (uint8_t v : {1, 2, 3, 4}) frames.push_back({Bytes(6, v), 1});
    Bytes bytes = anim_file_write(options, frames, {{"a", 0, 1, 0}, {"b", 2, 3, 0}, {"b", 3, 3, 0}}, nullptr);
    AnimFile* anim = open_bytes(bytes);
    ASSERT_NE(anim, nullptr);
    ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagLoop, "a"));
    std::vector<uint8_t> pictures;
    // One tick leaves "a" on display frame 0, before its end at 1. On the end frame itself, a
    // request with FinishCurrent would be activated at once instead of waiting.
    play(anim, 1, &pictures);
    // The later of the two sections called "b" (frame 3 only) is taken, after "a" ends.
    ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop, "b"));
    const std::vector<uint8_t> flags = play(anim, 3, &pictures);
    EXPECT_EQ(pictures, (std::vector<uint8_t>{1, 2, 4, 4}));
    // The switch is reported with picture 2, because the tick that ends "a" also activates the
    // waiting range; picture 4 follows one tick later.
    EXPECT_EQ(flags[0], AnimFileFrameFlagLast | kSwitch);
    // An unknown name gives false and requests nothing.
    EXPECT_FALSE(anim_file_set_section(anim, AnimFilePlayFlagNone, "c"));
    free_anim(anim);
}

TEST(AnimFilePictures, Gray4AndRunLengthDecodeToTheFramePixels) {
    // Gray4 0xF0: a white-ish pixel and a black one.
    AnimWriterOptions gray{2, 1, AnimFileColorFormatGray4, 10, false};
    AnimFile* anim = open_bytes(anim_file_write(gray, {{Bytes{0xF0}, 1}}, {}, nullptr));
    ASSERT_NE(anim, nullptr);
    Bytes out(6);
    anim_file_set_out_buf(anim, out.data());
    anim_file_frame(anim);
    // The high half of the byte is the left pixel: 15 becomes 240 in all three channels, and 0
    // stays 0.
    EXPECT_EQ(out, (Bytes{240, 240, 240, 0, 0, 0}));
    free_anim(anim);

    // Run-length frames written by hand: 3 x 2 pixels.
    const struct {
        const char* name;
        // In a lead byte the top bit marks literal pixels and the other bits count them; without
        // it the next pixel is repeated that many times. 0x83 copies three pixels (9 bytes) and
        // 0x03 repeats one pixel three times, six in all. The failing cases yield seven and five
        // pixels for a picture of six.
        Bytes packets;
        bool error;
        Bytes picture;
    } cases[] = {
        {"literal then repeat", {0x83, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x03, 7, 7, 7}, false,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"one repeat of six", {0x06, 1, 2, 3}, false, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}},
        {"overflow", {0x07, 1, 2, 3}, true, {}},
        {"too short", {0x05, 1, 2, 3}, true, {}},
    };
    for (const auto& c : cases) {
        Bytes bytes = anim_file_write({3, 2, AnimFileColorFormatRgb888, 10, false}, {{Bytes(18, 0), 1}}, {}, nullptr);
        // The only frame is 4 header bytes and 18 picture bytes at the end of the file. Cutting
        // exactly there lets the handmade frame begin at the offset the default section already
        // holds.
        const size_t frame = bytes.size() - 18 - 4;
        bytes.resize(frame);
        bytes.insert(bytes.end(), {AnimFileFrameEncodingRle, 1, static_cast<uint8_t>(c.packets.size()), 0});
        bytes.insert(bytes.end(), c.packets.begin(), c.packets.end());
        // The length of the frames chunk, and the largest run-length size at byte 13, must match
        // the new frame; otherwise the open checks could refuse the file before the decoder under
        // test runs.
        put32(bytes, 20, static_cast<uint32_t>(4 + c.packets.size()));
        bytes[13] = static_cast<uint8_t>(c.packets.size());
        anim = open_bytes(bytes);
        ASSERT_NE(anim, nullptr) << c.name;
        Bytes picture(18);
        anim_file_set_out_buf(anim, picture.data());
        const uint8_t flags = anim_file_frame(anim).flags;
        // Bad packets are found only when the frame is decoded, so even the failing files open and
        // the error shows in the first tick's flags.
        EXPECT_EQ((flags & AnimFileFrameFlagError) != 0, c.error) << c.name;
        if (!c.error) {
            EXPECT_EQ(picture, c.picture) << c.name;
        }
        free_anim(anim);
    }
}

TEST(AnimFileWriter, RoundTripsPicturesAndDurations) {
    AnimWriterOptions options{6, 2, AnimFileColorFormatRgb888, 25, true};
    std::vector<AnimWriterFrame> frames;
    for (uint8_t i = 0; i < 5; ++i) {
        Bytes picture(36);
        // Frames 0 and 1 have one colour and shrink under run-length coding. In the others
        // neighbouring pixels differ, so they stay raw and the file mixes both encodings.
        for (size_t p = 0; p < picture.size(); ++p) picture[p] = static_cast<uint8_t>(i < 2 ? i : p * i);
        frames.push_back({picture, static_cast<uint8_t>(i + 1)});
    }
    AnimFile* anim = open_bytes(anim_file_write(options, frames, {}, nullptr));
    ASSERT_NE(anim, nullptr);
    // The durations 1 to 5 add up to 15 display frames.
    EXPECT_EQ(anim_file_info(anim).frames, 15u);
    Bytes out(36);
    anim_file_set_out_buf(anim, out.data());
    for (size_t f = 0; f < frames.size(); ++f) {
        for (uint8_t tick = 0; tick < frames[f].duration; ++tick) {
            const AnimFileFrameInfo info = anim_file_frame(anim);
            // A picture is decoded only on the first tick of its duration; the later ticks report
            // NoChange and must leave the buffer untouched.
            EXPECT_EQ((info.flags & kNoChange) != 0, tick > 0);
            EXPECT_EQ(out, frames[f].picture) << "frame " << f;
        }
    }
    free_anim(anim);
}

class AnimFileStorageTest : public StorageTest {};

TEST_F(AnimFileStorageTest, OpensThroughTheStorageServiceAndLogsLoadErrors) {
    const Bytes bytes = two_frames(2, 2);
    // The host path "ext/..." is what the service sees as "/ext/...".
    write_host("ext/anim/wave_4x2.anim", std::string(bytes.begin(), bytes.end()));
    run([](Storage* storage) {
        AnimFile* anim = anim_file_alloc(storage, "/ext/anim/wave_4x2.anim");
        ASSERT_NE(anim, nullptr);
        EXPECT_EQ(anim_file_info(anim).out_buffer_size, 24u);
        std::vector<uint8_t> pictures;
        play(anim, 4, &pictures);
        EXPECT_EQ(pictures, (std::vector<uint8_t>{10, 10, 20, 20}));
        // Freed while the storage service is still running, as the file is closed through it.
        free_anim(anim);
        EXPECT_EQ(anim_file_alloc(storage, "/ext/anim/missing.anim"), nullptr);
    });
    // The line comes from the failed open of missing.anim.
    EXPECT_NE(firmware_test_log().find("Load error"), std::string::npos);
}

}  // namespace
