// Texts and numbers of the timer's widgets (see timer_texts.h).
#include "widgets/timer_texts.h"

#include <cstdio>

#include "dexi/core/check.h"

namespace {
// Turns seconds, minutes and interval positions into the strings and numbers the widgets display.
// The functions keep no state and work independently, except that the progress counter first
// clamps its index. Strings go into buffers supplied by the caller and are cut to fit.
constexpr uint32_t kHourS = 3600;
constexpr uint32_t kCondensedFromS = 10 * kHourS;
}  // namespace

void timer_label_text_make(uint32_t time_s, TimerLabelText* text) {
    dexi_check(text != nullptr);
    unsigned long hours = time_s / kHourS;
    unsigned long minutes = (time_s % kHourS) / 60;
    unsigned long seconds = time_s % 60;
    text->is_seconds_shown = time_s >= kHourS;
    text->is_condensed = time_s >= kCondensedFromS;
    // 3725 s gives "1:02" and "05"; 754 s gives "12:34" and empty seconds. Even the largest
    // time_s, "1193046:28", fits kTimerTextSize.
    if (text->is_seconds_shown) {
        snprintf(text->main_text, sizeof(text->main_text), "%lu:%02lu", hours, minutes);
        snprintf(text->seconds_text, sizeof(text->seconds_text), "%02lu", seconds);
    } else {
        snprintf(text->main_text, sizeof(text->main_text), "%02lu:%02lu", minutes, seconds);
        text->seconds_text[0] = '\0';
    }
}

void timer_card_time_format(uint32_t time_s, char* out, size_t size) {
    dexi_check(out != nullptr && size > 0);
    unsigned long hours = time_s / kHourS;
    unsigned long minutes = (time_s % kHourS) / 60;
    unsigned long seconds = time_s % 60;
    if (time_s < kHourS) {
        snprintf(out, size, "%02lu:%02lu", minutes, seconds);
    } else {
        snprintf(out, size, "%lu:%02lu:%02lu", hours, minutes, seconds);
    }
}

float timer_progress_of(KuvoTimerMode mode, uint32_t elapsed_s, uint32_t remaining_s) {
    if (mode == KuvoTimerModeInfinite) return 0.0f;
    // Added in 64 bits, so two large values cannot wrap round to a small total. 300 s done with
    // 900 s left gives 0.25.
    uint64_t total = static_cast<uint64_t>(elapsed_s) + remaining_s;
    if (total == 0) return 1.0f;  // a zero-length countdown is over as soon as it starts
    return static_cast<float>(static_cast<double>(elapsed_s) / static_cast<double>(total));
}

uint32_t timer_interval_index_clamp(uint32_t interval_idx, uint32_t cycles_count) {
    // Zero cycles would make `last` wrap round to 4294967294 and leave the index practically
    // unbounded.
    if (cycles_count == 0) return 0;
    // Four cycles have indices 0 to 6, so 9 is held to 6.
    uint32_t last = 2 * cycles_count - 2;
    return interval_idx > last ? last : interval_idx;
}

void timer_progress_counter_values(KuvoTimerState state, uint32_t interval_idx, uint32_t cycles_count,
                                   uint32_t* done, uint32_t* total) {
    dexi_check(done != nullptr && total != nullptr);
    uint32_t index = timer_interval_index_clamp(interval_idx, cycles_count);
    // With four cycles, Rest at index 3 gives 2 of 4 and Work at index 4 gives 2 of 3. A state
    // other than Rest is counted as Work.
    if (state == KuvoTimerStateRest) {
        *done = (index + 1) / 2;
        *total = cycles_count;
    } else {
        *done = index / 2;
        *total = cycles_count > 0 ? cycles_count - 1 : 0;
    }
    if (*done > *total) *done = *total;
}

void overview_length_format(uint32_t minutes, char* out, size_t size) {
    dexi_check(out != nullptr && size > 0);
    unsigned long hours = minutes / 60;
    unsigned long rest = minutes % 60;
    // 45 gives "45m", 120 gives "2h" and 90 gives "1:30".
    if (minutes < 60) {
        snprintf(out, size, "%lum", static_cast<unsigned long>(minutes));
    } else if (rest == 0) {
        snprintf(out, size, "%luh", hours);
    } else {
        snprintf(out, size, "%lu:%02lu", hours, rest);
    }
}
