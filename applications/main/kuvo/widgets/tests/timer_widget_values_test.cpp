// What the timer's widgets show, worked out before drawing: countdown texts, progress (also for
// runs without a length), the Lottie slot text, the interval counters and the progress bars.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "widgets/progress_geometry.h"
#include "widgets/timer_indicator_presets.h"
#include "widgets/timer_texts.h"

namespace {

// Checks the pure calculations behind the timer's widgets, with no display or widget created. Most
// tests run a table of inputs and expected results, concentrating on the places where a format or
// a width changes. Others feed in values outside the run, such as interval 68 of a three-cycle
// run, and expect them to be held to its ends. Output variables are often filled with a marker
// first, so that a result which was never written is noticed.
TEST(TimerLabelText, FormatsAroundTheHourAndTenHourMarks) {
    struct Case {
        uint32_t time_s;
        const char* main_text;
        const char* seconds_text;
        bool condensed;
        const char* card;
    };
    // Below 3600 s the main text is minutes and seconds. From there it is hours and minutes, with
    // the seconds apart: 3661 s is 1 h, 1 min and 1 s, giving "1:01" and "01". The condensed form
    // starts at 36000 s, where the hours need two digits. The card joins both parts into one text.
    const Case cases[] = {
        {0, "00:00", "", false, "00:00"},
        {3, "00:03", "", false, "00:03"},
        {1500, "25:00", "", false, "25:00"},
        {3599, "59:59", "", false, "59:59"},
        {3600, "1:00", "00", false, "1:00:00"},
        {3661, "1:01", "01", false, "1:01:01"},
        {35999, "9:59", "59", false, "9:59:59"},
        {36000, "10:00", "00", true, "10:00:00"},
    };
    for (const Case& c : cases) {
        TimerLabelText text;
        timer_label_text_make(c.time_s, &text);
        EXPECT_STREQ(text.main_text, c.main_text) << c.time_s;
        EXPECT_STREQ(text.seconds_text, c.seconds_text) << c.time_s;
        // The flag must agree with the text: seconds are shown exactly when there is a seconds
        // text.
        EXPECT_EQ(text.is_seconds_shown, c.seconds_text[0] != '\0') << c.time_s;
        EXPECT_EQ(text.is_condensed, c.condensed) << c.time_s;
        char card[16];
        timer_card_time_format(c.time_s, card, sizeof(card));
        EXPECT_STREQ(card, c.card) << c.time_s;
    }
}

// Progress is elapsed / (elapsed + remaining), so 750 and 750 give 0.5. When both are zero the
// mode decides: a simple run counts as finished and an infinite one as not begun.
TEST(TimerProgress, RunsWithoutALengthNeverDivideByZero) {
    struct Case {
        KuvoTimerMode mode;
        uint32_t elapsed, remaining;
        float progress;
    };
    const Case cases[] = {
        {KuvoTimerModeSimple, 0, 1500, 0.0f},
        {KuvoTimerModeSimple, 750, 750, 0.5f},
        {KuvoTimerModeInterval, 1500, 0, 1.0f},
        {KuvoTimerModeSimple, 0, 0, 1.0f},      // a 0 ms run is over at once
        {KuvoTimerModeInfinite, 0, 0, 0.0f},    // open-ended: nothing to be a share of
        {KuvoTimerModeInfinite, 600, 0, 0.0f},
    };
    for (const Case& c : cases) {
        float p = timer_progress_of(c.mode, c.elapsed, c.remaining);
        // Catches NaN and infinity, which a division by a zero length would produce.
        EXPECT_TRUE(std::isfinite(p));
        EXPECT_FLOAT_EQ(p, c.progress) << int(c.mode) << " " << c.elapsed << "/" << c.remaining;
    }
}

TEST(TimerIndicatorSlot, MovesTheProgressLayerAlongItsDirection) {
    struct Case {
        const TimerIndicatorPreset* preset;
        float progress;
        const char* text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {&timer_indicator_preset_work, 0.0f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     0.00,     0.00   ]}}}"},
        {&timer_indicator_preset_work, 0.5f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     19.00,     0.00   ]}}}"},
        {&timer_indicator_preset_work, 1.0f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     38.00,     0.00   ]}}}"},
        {&timer_indicator_preset_rest, 0.25f, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     5.50   ]}}}"},
        // Out-of-range and undefined shares are held to the layer's ends, never printed as "nan".
        {&timer_indicator_preset_work, nan, "{ \"hor_offset\": {  \"p\": {   \"k\": [     0.00,     0.00   ]}}}"},
        {&timer_indicator_preset_rest, 7.0f, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     22.00   ]}}}"},
        {&timer_indicator_preset_rest, -1.0f, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     0.00   ]}}}"},
    };
    for (const Case& c : cases) {
        char text[kTimerIndicatorSlotTextSize];
        ASSERT_TRUE(timer_indicator_progress_slot_text(c.preset, c.progress, text, sizeof(text)));
        EXPECT_STREQ(text, c.text) << c.progress;
        EXPECT_LE(std::string(text).size(), 72u);
    }
    char text[kTimerIndicatorSlotTextSize] = "unchanged";
    // This preset yields no slot text. The call must return false and leave the buffer alone.
    EXPECT_FALSE(timer_indicator_progress_slot_text(&timer_indicator_preset_open_work, 0.5f, text, sizeof(text)));
    EXPECT_STREQ(text, "unchanged");
}

// Intervals alternate from index 0: even ones are work, odd ones rest. The index is that of the
// interval about to start. Before a rest the finished work intervals are counted, (3 + 1) / 2 = 2
// of 3 at index 3. Before work the rests are counted, 4 / 2 = 2 of 2 at index 4.
TEST(TimerProgressCounter, CountsFinishedIntervalsAndStaysInsideTheRun) {
    struct Case {
        KuvoTimerState next_state;
        uint32_t index, cycles;
        uint32_t done, total;
    };
    const Case cases[] = {
        {KuvoTimerStateRest, 1, 3, 1, 3},   // the first work interval ended
        {KuvoTimerStateWork, 2, 3, 1, 2},   // the first rest interval ended
        {KuvoTimerStateRest, 3, 3, 2, 3},
        {KuvoTimerStateWork, 4, 3, 2, 2},
        // A snapshot may number an interval far beyond the run (up to 68): the counters stay in it.
        {KuvoTimerStateRest, 68, 3, 2, 3},
        {KuvoTimerStateWork, 68, 3, 2, 2},
        {KuvoTimerStateWork, 68, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Neither 99 is an expected result, so an output left unwritten fails the comparison.
        uint32_t done = 99, total = 99;
        timer_progress_counter_values(c.next_state, c.index, c.cycles, &done, &total);
        EXPECT_EQ(done, c.done) << c.index << " of " << c.cycles;
        EXPECT_EQ(total, c.total) << c.index << " of " << c.cycles;
    }
    // Twelve cycles have 12 work and 11 rest intervals, so the last index is 2 * 12 - 2 = 22.
    EXPECT_EQ(timer_interval_index_clamp(68, 12), 22u);
    EXPECT_EQ(timer_interval_index_clamp(5, 12), 5u);
}

TEST(ProgressView, BarsNarrowWithMoreCyclesAndScrollPastTheSixth) {
    struct Case {
        uint32_t cycles, bars, work, rest;
    };
    // A run has 2 * cycles - 1 bars, as no rest follows the last work interval. Up to seven cycles
    // the widths plus one pixel between bars fill 72: for three cycles 3 * 18 + 2 * 7 + 4 = 72.
    // Beyond that the widths stay at 6 and 3, so the row grows wider and has to scroll.
    const Case cases[] = {
        {1, 1, 72, 0}, {2, 3, 31, 8}, {3, 5, 18, 7}, {4, 7, 12, 6}, {5, 9, 8, 6},
        {6, 11, 7, 4}, {7, 13, 6, 3}, {12, 23, 6, 3}, {35, 69, 6, 3},
    };
    for (const Case& c : cases) {
        ProgressBarWidths widths = progress_view_bar_widths(c.cycles);
        EXPECT_EQ(progress_view_bar_count(c.cycles), c.bars) << c.cycles;
        EXPECT_EQ(widths.work_px, c.work) << c.cycles;
        EXPECT_EQ(widths.rest_px, c.rest) << c.cycles;
    }
    // Twelve cycles: still at index 5, then bar index + 7, held at the last bar (22).
    EXPECT_EQ(progress_view_scroll_target(5, 12), -1);
    EXPECT_EQ(progress_view_scroll_target(6, 12), 13);
    // 15 + 7 is exactly 22, the last bar; later indexes get the same target. A result of -1 means
    // that no scrolling is needed.
    EXPECT_EQ(progress_view_scroll_target(15, 12), 22);
    EXPECT_EQ(progress_view_scroll_target(68, 12), 22);  // an index beyond the run
}

// Above ten cycles both count and width stay at their ten-segment values. Widths are whole pixels:
// ten segments of 7 take 70, three of 23 take 69.
TEST(SummaryView, AtMostTenSegments) {
    EXPECT_EQ(summary_view_segment_count(15), 10u);
    EXPECT_EQ(summary_view_segment_width(15), 7u);
    EXPECT_EQ(summary_view_segment_count(3), 3u);
    EXPECT_EQ(summary_view_segment_width(3), 23u);
}

TEST(OverviewLabel, LengthsInMinutesHoursOrBoth) {
    // Whole hours drop the minutes, so 60 is "1h". Otherwise lengths over an hour show both parts,
    // 90 = 60 + 30 giving "1:30".
    const std::pair<uint32_t, const char*> cases[] = {{5, "5m"}, {59, "59m"}, {60, "1h"}, {90, "1:30"}, {480, "8h"}};
    for (const auto& [minutes, text] : cases) {
        char out[16];
        overview_length_format(minutes, out, sizeof(out));
        EXPECT_STREQ(out, text) << minutes;
    }
}

}  // namespace
