// The intercom link against the co-processor model: frames and their check, the start-up sync,
// sending and receiving on channels, and the final error states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware_test.h"
#include "intercom/intercom_frame.h"
#include "intercom_fixture.h"

namespace {

// ---- Frames ------------------------------------------------------------------------------------

TEST(IntercomFrame, CheckMatchesTheReferenceValues) {
    // The last row pins the start value: with no bytes fed in, the check is 0x0000.
    const struct {
        const char* text;
        uint16_t check;
    } cases[] = {{"123456789", 0xEF6F}, {"abc", 0x28DB}, {"", 0x0000}};
    for (const auto& c : cases) {
        // The length comes from strlen, so the terminating zero is not part of the checked bytes
        // and the empty text passes a length of 0.
        EXPECT_EQ(intercom_checksum(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)), c.check) << c.text;
    }
}

TEST(IntercomFrame, ReadinessMessageForChannelOneIsTheKnownFrame) {
    IntercomFrame frame{};
    const uint8_t ready[] = {IntercomMetaTypeChannelReady, IntercomChannelIdWifiControl};
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdMeta, ready, sizeof ready), 2u);
    // Reading the struct as raw bytes pins the wire layout: one channel byte (11), the size low
    // byte first (2, 0), then the payload (0, 1). The check sits in the last two bytes, also low
    // byte first, so 0xE2, 0x29 stands for 0x29E2. Compiler padding or a reordered member would
    // break this.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{11, 2, 0, 0, 1}));
    EXPECT_EQ(bytes[1022], 0xE2);
    EXPECT_EQ(bytes[1023], 0x29);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

// Each row changes one thing in a good frame without refreshing the check, except the last, which
// computes it anew. A change passes only where the check does not look, that is, past the 3 header
// bytes and the first data_size payload bytes.
TEST(IntercomFrame, CheckCoversHeaderAndMeaningfulPayloadOnly) {
    const struct {
        const char* change;
        void (*apply)(IntercomFrame*);
        bool valid;
    } cases[] = {
        {"nothing", [](IntercomFrame*) {}, true},
        {"padding", [](IntercomFrame* f) { f->data[500] ^= 0xFF; }, true},
        {"payload", [](IntercomFrame* f) { f->data[2] ^= 0x01; }, false},
        {"channel", [](IntercomFrame* f) { f->channel_id = 3; }, false},
        {"size 1020", [](IntercomFrame* f) { f->data_size = 1020; }, false},
        {"empty payload, header only",
         [](IntercomFrame* f) {
             // The payload byte is altered as well, to show that with size 0 no payload byte
             // counts. The size must be set before the check is computed, because the 3 header
             // bytes it covers include the size.
             f->data[0] ^= 0xFF;
             f->data_size = 0;
             f->check = intercom_checksum(reinterpret_cast<const uint8_t*>(f), 3);
         },
         true},
    };
    for (const auto& c : cases) {
        // A fresh frame for each row keeps one row's change from leaking into the next.
        IntercomFrame frame{};
        // Six payload bytes fill data[0] to data[5], so data[2] is covered by the check while
        // data[500] is padding.
        intercom_build_frame(&frame, IntercomChannelIdDebug, "abcdef", 6);
        c.apply(&frame);
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid) << c.change;
    }
}

TEST(IntercomFrame, LargePayloadIsCutAtTheFrameLimit) {
    IntercomFrame frame{};
    std::vector<uint8_t> data(1500, 0x42);
    // The limit is what remains of 1024 bytes after 3 of header and 2 of check: 1019. The return
    // value is the number of bytes taken, so a caller with 1500 bytes learns that 481 are still to
    // be sent.
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdDebug, data.data(), data.size()), 1019u);
    EXPECT_EQ(frame.data_size, 1019);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

// ---- Link --------------------------------------------------------------------------------------

// A co-processor service on the debug channel that only listens (the model records what arrives).
void plug_debug_channel(Coprocessor& peer) { peer.add_channel(std::make_unique<CoprocessorChannel>(IntercomChannelIdDebug)); }

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    // Without the i / 256 term the bytes would repeat every 256 positions. With it, index 0 gives
    // 0 and index 256 gives 1, so data shifted by a whole block is noticed.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return data;
}

// The parameter tells whether the peer model sends noise during the sync.
class IntercomSync : public testing::TestWithParam<bool> {};

TEST_P(IntercomSync, LinkComesUpAndCarriesALargeSendAsThreeFrames) {
    const bool noise = GetParam();
    firmware_test_run([&] {
        // The peer is set up in the callback, not after the call, because the sync has already
        // been decided when start_link returns: the status is checked next without waiting.
        Intercom* intercom = start_link({}, [&](Coprocessor& peer) {
            peer.set_sync_noise(noise);
            plug_debug_channel(peer);
        });
        ASSERT_EQ(intercom_status(intercom), IntercomStatusOk);

        IntercomChannel* debug = intercom_channel_open(intercom, IntercomChannelIdDebug, nullptr, nullptr);
        const std::vector<uint8_t> data = pattern(2500);
        // 2500 bytes are split into 1019 + 1019 + 462, and the result counts the whole send, not
        // the last frame.
        EXPECT_EQ(intercom_tx(debug, data.data(), data.size(), 1000), 2500u);
        // A finished send means the data was handed over, not that the peer has it, so the arrival
        // is polled for. This has to be an ASSERT, since the lines below index frames 0 to 2.
        ASSERT_TRUE(wait_until([] { return coprocessor()->received_on(IntercomChannelIdDebug).size() == 3; }));

        const auto frames = coprocessor()->received_on(IntercomChannelIdDebug);
        EXPECT_EQ(frames[0].size(), 1019u);
        EXPECT_EQ(frames[1].size(), 1019u);
        EXPECT_EQ(frames[2].size(), 462u);
        std::vector<uint8_t> joined;
        // Joining the payloads in order of arrival shows that no byte was lost, repeated or
        // swapped at the frame borders.
        for (const auto& frame : frames) joined.insert(joined.end(), frame.begin(), frame.end());
        EXPECT_EQ(joined, data);
        // Every frame on the wire is 1024 bytes with a good check; the peer saw nothing it refused.
        for (const auto& frame : coprocessor()->received_frames()) EXPECT_TRUE(frame.valid);
    });
}

INSTANTIATE_TEST_SUITE_P(QuietAndNoisyPeer, IntercomSync, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& case_info) { return case_info.param ? "Noise" : "Quiet"; });

TEST(IntercomLink, OpeningAChannelSendsItsReadinessFrame) {
    firmware_test_run([&] {
        Intercom* intercom = start_link();
        intercom_channel_open(intercom, IntercomChannelIdWifiControl, nullptr, nullptr);
        ASSERT_TRUE(wait_until([] { return coprocessor()->device_ready(IntercomChannelIdWifiControl); }));

        const auto frames = coprocessor()->received_frames();
        // Exactly one frame also shows that the sync itself leaves nothing among the peer's
        // received frames.
        ASSERT_EQ(frames.size(), 1u);
        const CoprocessorFrame& raw = frames[0].raw;
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 5), (std::vector<uint8_t>{11, 2, 0, 0, 1}));
        EXPECT_EQ(raw[1022] | (raw[1023] << 8), 0x29E2);
    });
}

TEST(IntercomLink, SendWaitsForThePeersAnnouncementWithinItsDeadline) {
    firmware_test_run([&] {
        Intercom* intercom = start_link();
        IntercomChannel* debug = intercom_channel_open(intercom, IntercomChannelIdDebug, nullptr, nullptr);

        const uint32_t start = dexi_get_tick();
        // The peer has no debug channel yet, so no announcement can arrive and the send returns 0
        // once its 300 ms are over.
        EXPECT_EQ(intercom_tx(debug, "early", 5, 300), 0u);
        EXPECT_GE(dexi_get_tick() - start, 300u);

        // The peer's announcement may come after this side's: then the send goes through.
        plug_debug_channel(*coprocessor());
        // There is no wait between plugging the channel and sending: the send itself waits for the
        // announcement, within its own deadline.
        EXPECT_EQ(intercom_tx(debug, "late", 4, 300), 4u);
        ASSERT_TRUE(wait_until([] { return coprocessor()->received_on(IntercomChannelIdDebug).size() == 1; }));
        EXPECT_EQ(coprocessor()->received_on(IntercomChannelIdDebug)[0], (std::vector<uint8_t>{'l', 'a', 't', 'e'}));
    });
}

// Collects what a channel callback receives; its address is passed as the callback's context, so
// it must live as long as frames can arrive.
struct Received {
    std::vector<std::vector<uint8_t>> payloads;
};

void record_payload(const uint8_t* data, size_t size, void* context) {
    // The bytes are copied, so the record does not depend on the buffer after the callback
    // returns. Size 0 adds an empty entry rather than none.
    static_cast<Received*>(context)->payloads.emplace_back(data, data + size);
}

TEST(IntercomLink, FramesReachTheirChannelsCallbackAndUnclaimedOnesAreDropped) {
    firmware_test_run([&] {
        Intercom* intercom = start_link();
        Received received;
        intercom_channel_open(intercom, IntercomChannelIdWifiControl, record_payload, &received);

        // The unclaimed frame goes first, so by the time both later frames have been delivered it
        // has already been handled and its log line can be looked for.
        coprocessor()->send_frame(IntercomChannelIdDebug, "nobody", 6);
        coprocessor()->send_frame(IntercomChannelIdWifiControl, "", 0);
        coprocessor()->send_frame(IntercomChannelIdWifiControl, "hello", 5);
        ASSERT_TRUE(wait_until([&] { return received.payloads.size() == 2; }));

        EXPECT_EQ(received.payloads[0], std::vector<uint8_t>{});
        EXPECT_EQ(received.payloads[1], (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
        // The escape sequence resets the terminal colour after the tag and ends with the letter m,
        // so the message proper begins with "rx_callback".
        EXPECT_NE(firmware_test_log().find("[IntercomChannel] \x1b[0mrx_callback==NULL, other side sent data"),
                  std::string::npos);
        EXPECT_EQ(intercom_status(intercom), IntercomStatusOk);
    });
}

TEST(IntercomLink, MalformedMetaMessagesAreDroppedAndTheLinkGoesOn) {
    firmware_test_run([&] {
        Intercom* intercom = start_link();
        // In order: an empty message, one a byte too long, a type out of range, the meta channel
        // announcing itself, and channel 200, which lies beyond the table.
        const std::vector<std::vector<uint8_t>> broken = {
            {}, {IntercomMetaTypeChannelReady, 1, 0}, {IntercomMetaTypeMax, 1}, {IntercomMetaTypeChannelReady, IntercomChannelIdMeta},
            {IntercomMetaTypeChannelReady, 0xC8},
        };
        for (const auto& payload : broken) coprocessor()->send_frame(IntercomChannelIdMeta, payload.data(), payload.size());
        Received received;
        intercom_channel_open(intercom, IntercomChannelIdWifiControl, record_payload, &received);
        // This frame serves as a marker: it is sent after the broken ones, so once it is delivered
        // they have all been handled and the count of log lines is final.
        coprocessor()->send_frame(IntercomChannelIdWifiControl, "after", 5);
        ASSERT_TRUE(wait_until([&] { return received.payloads.size() == 1; }));

        const std::string log = firmware_test_log();
        size_t dropped = 0;
        for (size_t at = log.find("Dropped a meta message"); at != std::string::npos;
             at = log.find("Dropped a meta message", at + 1)) {
            ++dropped;
        }
        EXPECT_EQ(dropped, broken.size());
        EXPECT_EQ(intercom_status(intercom), IntercomStatusOk);
    });
}

// ---- Final error states ------------------------------------------------------------------------

bool logged(const std::string& text) { return firmware_test_log().find(text) != std::string::npos; }

// One way for the sync to fail. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct SyncFailure {
    const char* name;
    CoprocessorConfig config;
    bool silent;
};

class IntercomSyncFailure : public testing::TestWithParam<SyncFailure> {};

TEST_P(IntercomSyncFailure, PeerThatDoesNotAnswerWithinASecondFailsTheSync) {
    firmware_test_run([&] {
        Intercom* intercom = start_link(GetParam().config, [&](Coprocessor& peer) { peer.set_silent(GetParam().silent); });
        EXPECT_EQ(intercom_status(intercom), IntercomStatusErrorSync);
        // The reset pulse, then a full second for the first step.
        EXPECT_GE(dexi_get_tick(), 1020u);
        EXPECT_TRUE(logged("[IntercomSrv] \x1b[0mFailed to sync with the other side"));
        EXPECT_TRUE(logged("[IntercomSrv] \x1b[0mUnrecoverable error encountered. Suspending service..."));

        // Nothing is carried any more: a client's open and sends come back instead of hanging.
        IntercomChannel* debug = intercom_channel_open(intercom, IntercomChannelIdDebug, nullptr, nullptr);
        EXPECT_EQ(intercom_tx(debug, "x", 1, 200), 0u);
        // A send without a deadline cannot time out, so it returns only because the link has
        // stopped; if that were not noticed, the test would hang here.
        EXPECT_EQ(intercom_tx(debug, "x", 1, DexiWaitForever), 0u);
        EXPECT_EQ(coprocessor()->received_frames().size(), 0u);
    });
}

SyncFailure late_peer() {
    SyncFailure failure{"AnswersAfterASecond", {}, false};
    // 1.2 seconds in microseconds, just past the one second the sync allows, so this peer does
    // answer, but too late.
    failure.config.boot_time_us = 1'200'000;
    return failure;
}

INSTANTIATE_TEST_SUITE_P(Peers, IntercomSyncFailure,
                         testing::Values(late_peer(), SyncFailure{"Silent", {}, true}),
                         [](const testing::TestParamInfo<SyncFailure>& case_info) { return case_info.param.name; });

// The dump of a received frame as the log shows it.
std::string expected_dump(const CoprocessorFrame& raw) {
    char text[64];
    std::string dump;
    std::snprintf(text, sizeof text, "chan : %u\r\nsize : %u\r\ndata : \r\n", raw[0], raw[1] | (raw[2] << 8));
    dump += text;
    // The dump shows the whole data area whatever the size field says. Lines break before bytes
    // 32, 64 and so on, not before byte 0, which gives 31 full lines and a last one of 27 bytes.
    for (size_t i = 0; i < 1019; ++i) {
        if (i > 0 && i % 32 == 0) dump += "\r\n";
        std::snprintf(text, sizeof text, "%02X ", raw[3 + i]);
        dump += text;
    }
    std::snprintf(text, sizeof text, "\r\ncheck: 0x%04X\r\n", raw[1022] | (raw[1023] << 8));
    return dump + text;
}

// Builds the frame by hand, since the regular builder limits the size and could not produce these
// broken headers.
CoprocessorFrame frame_with(uint8_t channel, uint16_t size, const char* payload, bool good_check) {
    CoprocessorFrame raw{};
    raw[0] = channel;
    raw[1] = static_cast<uint8_t>(size);
    raw[2] = static_cast<uint8_t>(size >> 8);
    std::memcpy(raw.data() + 3, payload, std::strlen(payload));
    raw[1000] = 0xEE;  // padding shows in the dump too
    // For size 1020 the sum would run over 1023 bytes and into the check field itself, so a fixed
    // value is used instead; the size alone must get that frame refused.
    const uint16_t check = size <= 1019 ? coprocessor_frame_checksum(raw.data(), 3 + size) : 0x1234;
    // Flipping the lowest bit of both bytes guarantees a mismatch: 0x1234 would become 0x1335.
    const uint16_t sent = good_check ? check : static_cast<uint16_t>(check ^ 0x0101);
    raw[1022] = static_cast<uint8_t>(sent);
    raw[1023] = static_cast<uint8_t>(sent >> 8);
    return raw;
}

TEST(IntercomLink, BrokenFrameEndsInErrorFramingWithItsDump) {
    const struct {
        const char* name;
        CoprocessorFrame raw;
    } cases[] = {
        {"bad check", frame_with(IntercomChannelIdWifiControl, 5, "hello", false)},
        {"size beyond the frame", frame_with(IntercomChannelIdWifiControl, 1020, "hello", true)},
        {"channel beyond the table", frame_with(12, 5, "hello", true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error state is final, so every case needs its own run and link. A failed ASSERT
        // leaves just this lambda, and the loop goes on with the next case.
        firmware_test_run([&] {
            Intercom* intercom = start_link();
            Received received;
            intercom_channel_open(intercom, IntercomChannelIdWifiControl, record_payload, &received);
            coprocessor()->send_raw_frame(c.raw);
            coprocessor()->send_frame(IntercomChannelIdWifiControl, "after", 5);
            ASSERT_TRUE(wait_until([&] { return intercom_status(intercom) == IntercomStatusErrorFraming; }));
            // The status can change before the log lines are written, so the log gets a moment to
            // complete.
            dexi_delay_ms(10);

            EXPECT_TRUE(logged("[IntercomSrv] \x1b[0mCorrupt frame received\r\n" + expected_dump(c.raw)));
            EXPECT_TRUE(logged("Unrecoverable error encountered. Suspending service..."));
            // No resynchronisation: the frame after the broken one is never delivered.
            dexi_delay_ms(100);
            EXPECT_TRUE(received.payloads.empty());
        });
    }
}

TEST(IntercomLink, PeerHoldingFlowControlEndsInErrorTimeout) {
    firmware_test_run([&] {
        Intercom* intercom = start_link({}, plug_debug_channel);
        IntercomChannel* debug = intercom_channel_open(intercom, IntercomChannelIdDebug, nullptr, nullptr);
        // The readiness frame has to be out before flow control is held; otherwise it would be the
        // frame that gets stuck, not the send under test.
        ASSERT_TRUE(wait_until([] { return coprocessor()->device_ready(IntercomChannelIdDebug); }));
        coprocessor()->set_hold_flow_control(true);

        const uint32_t start = dexi_get_tick();
        EXPECT_EQ(intercom_tx(debug, "held", 4, 100), 4u);  // handed over; it never leaves
        ASSERT_TRUE(wait_until([&] { return intercom_status(intercom) == IntercomStatusErrorTimeout; }));
        // The send's own limit was 100 ms, yet the error takes at least 1000 ms: the link times
        // the stalled peer separately from the caller's deadline.
        EXPECT_GE(dexi_get_tick() - start, 1000u);
        dexi_delay_ms(1);
        EXPECT_TRUE(logged("[IntercomSrv] \x1b[0mOther side is not responding"));
        EXPECT_TRUE(logged("Unrecoverable error encountered. Suspending service..."));

        // The transmit frame is never given back: later sends run out of time.
        coprocessor()->set_hold_flow_control(false);
        EXPECT_EQ(intercom_tx(debug, "next", 4, 200), 0u);
        // Even with flow control released and no deadline the send returns 0, so the error state
        // outlasts its cause.
        EXPECT_EQ(intercom_tx(debug, "next", 4, DexiWaitForever), 0u);
    });
}

}  // namespace
