// Lottie: documents rewritten for slots and stripped of file assets, the box drawn where its
// position and slots put it, and the service's timing and refusals in virtual time.
#include <gtest/gtest.h>
#include <rlottie.h>

#include <vector>

#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "lottie/lottie.h"
#include "lottie/lottie_document.h"
#include "lottie/tests/lottie_documents.h"
#include "storage/tests/storage_fixture.h"

namespace {

// Draws Lottie documents on a 40 by 20 canvas and checks where a red box lands, and that bad input
// is refused. The document tests rewrite a text, draw one frame directly with rlottie and pass the
// pixels to find_box, which reduces them to a Box whose sides stay -1 when nothing red is found.
// The service tests go through run_lottie instead: the service calls on_frame for a drawn frame,
// on_frame appends its time and box position to a Frames, and the test body reads that after
// letting virtual time pass.
struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;  // pixels with red above half
};

// A pixel counts when bits 16 to 23, the red channel of a 32-bit ARGB word, reach 0x80, so faint
// edges are left out. Right and bottom are the last pixels inside, not one past them: a box from 2
// to 7 is six pixels wide.
Box find_box(const uint32_t* pixels, int width, int height) {
    Box box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (((pixels[y * width + x] >> 16) & 0xff) < 0x80) continue;
            if (box.left < 0 || x < box.left) box.left = x;
            if (box.top < 0 || y < box.top) box.top = y;
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

Box render(const std::string& document, size_t frame) {
    // The last argument turns off rlottie's model cache, so each text is parsed afresh and not
    // answered with an earlier document.
    auto animation = rlottie::Animation::loadFromData(document, "", "", false);
    // ASSERT cannot be used in a function that returns a value, so a failed load is recorded here
    // and then answered with an empty Box, whose -1 edges fail the caller's comparison too.
    EXPECT_NE(animation, nullptr);
    if (!animation) return {};
    std::vector<uint32_t> pixels(40 * 20, 0);
    // The stride is in bytes, 160 for 40 four-byte pixels. The final false stops rlottie from
    // keeping the aspect ratio.
    animation->renderSync(frame, rlottie::Surface(pixels.data(), 40, 20, 40 * 4), false);
    return find_box(pixels.data(), 40, 20);
}

std::string prepared(const std::string& text) {
    std::string out;
    EXPECT_TRUE(lottie_document_prepare(text.data(), text.size(), &out));
    return out;
}

TEST(LottieDocument, SlotsMoveTheBoxAtChosenFrames) {
    const std::string document = prepared(moving_box_document());
    // Left is 2 plus the frame number plus the horizontal offset: frame 10 with hor_offset 3 gives
    // 15. Top is 7 plus the vertical offset, so -5 gives 2. The last case sets both slots in one
    // text.
    const struct {
        const char* slot;
        size_t frame;
        int left, top;
    } cases[] = {
        {nullptr, 0, 2, 7},
        {nullptr, 10, 12, 7},
        {nullptr, 29, 31, 7},
        {R"({ "hor_offset": {  "p": {   "k": [     3.00,     0.00   ]}}})", 10, 15, 7},
        {R"({ "ver_offset": {  "p": {   "k": [     0.00,     4.00   ]}}})", 0, 2, 11},
        {R"({"hor_offset":{"p":{"k":[1,0]}},"ver_offset":{"p":{"a":0,"k":[0,-5]}}})", 0, 3, 2},
    };
    for (const auto& c : cases) {
        std::string text = document;
        if (c.slot) {
            // The source is the prepared document for each case, so offsets do not add up from one
            // case to the next.
            ASSERT_TRUE(lottie_document_apply_slot(document, c.slot, &text)) << c.slot;
        }
        const Box box = render(text, c.frame);
        EXPECT_EQ(box.left, c.left) << (c.slot ? c.slot : "no slot") << " frame " << c.frame;
        EXPECT_EQ(box.top, c.top) << (c.slot ? c.slot : "no slot") << " frame " << c.frame;
        EXPECT_EQ(box.right - box.left, 5);
    }
}

TEST(LottieDocument, BadSlotsAndDocumentsAreRefused) {
    const std::string document = prepared(moving_box_document());
    // A marker: a refused slot must leave the caller's output string as it was.
    std::string out = "unchanged";
    for (const char* slot : {"", "[]", "{}", "{\"hor_offset\":5}", "{\"nowhere\":{\"p\":{\"k\":[1,0]}}}",
                             "{\"hor_offset\":{\"p\":{\"k\":[1,0]}}} trailing"}) {
        EXPECT_FALSE(lottie_document_apply_slot(document, slot, &out)) << slot;
        EXPECT_EQ(out, "unchanged");
    }
    // The brackets balance, so this is well-formed JSON nested 200 levels deep and not a syntax
    // error.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (const std::string& text : {std::string("not json"), std::string("[1,2]"), deep,
                                    std::string(kLottieDocumentMaxBytes + 1, ' ')}) {
        EXPECT_FALSE(lottie_document_prepare(text.data(), text.size(), &out));
    }
}

TEST(LottieDocument, AssetsThatNameFilesAreStripped) {
    // The first asset points to a file by folder and name; the second carries its bytes in a data
    // URI. Only the file reference may go, and the box must still be drawn afterwards.
    const std::string text = moving_box_document(
        30, 30,
        R"({"id":"host","w":4,"h":4,"u":"/etc/","p":"passwd","e":0},{"id":"inline","w":1,"h":1,"p":"data:image/png;base64,AAAA","e":1})");
    const std::string out = prepared(text);
    EXPECT_EQ(out.find("passwd"), std::string::npos);
    EXPECT_NE(out.find("data:image/png"), std::string::npos);
    EXPECT_EQ(render(out, 0).left, 2);
}

class LottieServiceTest : public StorageTest {
protected:
    // The three vectors grow together, one entry per callback, so an index means the same frame in
    // each. The task holds a pointer to this object, which therefore has to outlive it.
    struct Frames {
        std::vector<uint32_t> at_ms;
        std::vector<int> left;
        std::vector<int> top;
    };

    static void on_frame(const void* buffer, void* context) {
        auto* frames = static_cast<Frames*>(context);
        frames->at_ms.push_back(dexi_get_tick());
        const Box box = find_box(static_cast<const uint32_t*>(buffer), 40, 20);
        frames->left.push_back(box.left);
        frames->top.push_back(box.top);
    }

    // The body is a void function, so an ASSERT that fails inside it leaves only the body, and the
    // record is still closed afterwards.
    void run_lottie(const std::function<void(LottieService*)>& body) {
        run([&](Storage*) {
            DexiThread* service = dexi_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
            dexi_thread_set_appid(service, "lottie");
            dexi_thread_start(service);
            body(static_cast<LottieService*>(dexi_record_open(RECORD_LOTTIE)));
            dexi_record_close(RECORD_LOTTIE);
        });
    }
};

TEST_F(LottieServiceTest, FramesFollowTheFrameRateAndSlotsApplyToLaterFrames) {
    write_host("ext/box.json", moving_box_document());
    run_lottie([](LottieService* service) {
        Frames frames;
        LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/box.json"));
        LottieServiceTaskInfo info{};
        ASSERT_TRUE(lottie_service_task_get_info(task, &info));
        EXPECT_EQ(info.canvas_width, 40);
        EXPECT_EQ(info.canvas_buf_size, 40u * 20 * 4);
        const uint32_t start = dexi_get_tick();
        ASSERT_TRUE(lottie_service_task_start(task));
        // At 33 ms apart, the frames at 0, 33 and so on up to 957 already make 30, so the count
        // below does not depend on whether the one due at 990 has been drawn.
        dexi_delay_ms(990);
        // The first frame at once, then one every 33 ms.
        ASSERT_GE(frames.at_ms.size(), 30u);
        EXPECT_EQ(frames.at_ms[0], start);
        EXPECT_EQ(frames.at_ms[2] - frames.at_ms[1], 33u);
        EXPECT_EQ(frames.left[0], 2);
        // The position passes the last frame and wraps back by 29 frames.
        dexi_delay_ms(200);
        // About 1190 ms have passed, some 36 frames; less 29 that is frame 7, with left near 9. A
        // position stuck at the end would give 31.
        EXPECT_LT(frames.left.back(), 12);
        lottie_service_task_free(task);
    });
}

TEST_F(LottieServiceTest, ARefusedOverrideLeavesTheDocumentWithoutOne) {
    write_host("ext/box.json", moving_box_document());
    run_lottie([](LottieService* service) {
        Frames frames;
        LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/box.json"));
        ASSERT_TRUE(lottie_service_task_start(task));
        // Longer than one 33 ms period, so at least one frame falls due within the wait. The wait
        // after each override below works the same way.
        dexi_delay_ms(50);
        EXPECT_EQ(frames.top.back(), 7);
        // Later frames are drawn with the override, then, after refused texts, without any.
        const struct {
            const char* slot;
            bool accepted;
            int top;
        } steps[] = {
            {R"({"ver_offset":{"p":{"k":[0,4]}}})", true, 11},
            {"{broken", false, 7},
            {R"({"ver_offset":{"p":{"k":[0,-3]}}})", true, 4},
            {R"({"nowhere":{"p":{"k":[0,4]}}})", false, 7},
        };
        // Each refused text follows an accepted one, so a top of 7 shows that the earlier override
        // was dropped and not kept. This differs from lottie_document_apply_slot, which leaves its
        // output alone when it refuses.
        for (const auto& step : steps) {
            EXPECT_EQ(lottie_service_task_override_slot(task, step.slot), step.accepted) << step.slot;
            dexi_delay_ms(50);
            EXPECT_EQ(frames.top.back(), step.top) << "after " << step.slot;
        }
        lottie_service_task_free(task);
    });
}

TEST_F(LottieServiceTest, AfterAStallThePositionWrapsByTheRemainder) {
    write_host("ext/box.json", moving_box_document());
    run_lottie([](LottieService* service) {
        Frames frames;
        LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/box.json"));
        ASSERT_TRUE(lottie_service_task_start(task));
        dexi_delay_ms(1);
        ASSERT_EQ(frames.left.size(), 1u);
        // The service gets no CPU for 2.5 s: 75 frames pass, which is frame 17 of the 29-frame loop.
        dexi_delay_us(2500 * 1000);
        // This delay lets the service run again and draw the overdue frame.
        dexi_delay_ms(1);
        ASSERT_GE(frames.left.size(), 2u);
        // 75 less twice 29 is 17; taking 29 off only once would leave 46, past the end. Looking at
        // the second callback also shows that missed frames are skipped: replaying them would put
        // frame 1 here, at left 3.
        EXPECT_EQ(frames.left[1], 2 + 17);
        lottie_service_task_free(task);
    });
}

TEST_F(LottieServiceTest, OneFrameIsDrawnOnceAndUnloadableFilesGiveNoBuffer) {
    write_host("ext/still.json", still_document());
    // This is valid JSON, so it has to be refused for lacking an animation and not for its syntax.
    write_host("ext/broken.json", "{\"v\":1}");
    write_host("ext/no_time.json", moving_box_document(30, 0));
    run_lottie([](LottieService* service) {
        Frames frames;
        LottieServiceTask* still = lottie_service_task_alloc(service, on_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(still, "/ext/still.json"));
        ASSERT_TRUE(lottie_service_task_start(still));
        // Some 15 periods of 33 ms, in which a looping document would have been drawn again.
        dexi_delay_ms(500);
        EXPECT_EQ(frames.at_ms.size(), 1u);
        lottie_service_task_free(still);

        for (const char* path : {"/ext/missing.json", "/ext/broken.json", "/ext/no_time.json"}) {
            // A fresh task for each path, so that a refusal cannot be left over from the file
            // before. A task whose source failed must also refuse info and start, and still has to
            // be freed.
            LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &frames);
            EXPECT_FALSE(lottie_service_task_set_source(task, path)) << path;
            LottieServiceTaskInfo info{};
            EXPECT_FALSE(lottie_service_task_get_info(task, &info)) << path;
            EXPECT_FALSE(lottie_service_task_start(task)) << path;
            lottie_service_task_free(task);
        }
    });
}

}  // namespace
