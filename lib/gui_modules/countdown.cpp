// The countdown module. A 100 ms timer reads the clock and formats only when the clock's second
// changed. Hours are shown in full ("61:00:00" for 61 hours), so long spans never wrap around.
#include "gui_modules/countdown.h"

#include <cinttypes>
#include <cstdio>

#include "dexi/core/check.h"
#include "dexi_hal/rtc.h"
#include "gui_modules/module_text.h"
#include "gui_modules/module_theme.h"
#include "toolkit/label.h"
#include "toolkit/timer.h"

// Shows the distance between a stored moment and the real-time clock as text in a child label.
// Creating the object builds the label and a paused timer; countdown_begin stores the moment and
// the options, draws once and resumes the timer, whose ticks run the same update. The two share
// last_update_second: begin resets it to force a draw, and update uses it to skip ticks that fall
// within one second. Stopping only pauses the timer; the destructor deletes it.
struct Countdown {
    // Must stay the first member: TkObject pointers are cast straight to Countdown pointers and
    // back.
    Widget base;
    TkObject* label;
    TkTimer* timer;
    uint64_t timestamp;
    // Second of the minute (0 to 59) at the last draw, or kNoSecond to force the next one.
    uint8_t last_update_second;
    CountdownDirection direction;
    CountdownShowHour hours;
    CountdownCallback callback;
    void* context;
};

namespace {

constexpr uint32_t kUpdatePeriodMs = 100;
constexpr uint64_t kSecondsPerMinute = 60;
constexpr uint64_t kSecondsPerHour = 3600;
// No second field reads as this, so the first update always draws.
constexpr uint8_t kNoSecond = 0xFF;

struct CountdownTheme {
    GuiThemeRule rules[2];
};

void build_theme(GuiTheme* theme, CountdownTheme* styles) {
    module_text_theme_rules(theme, &countdown_lvgl_class, styles->rules, true);
}

Countdown* as_countdown(Countdown* countdown) {
    dexi_check(countdown && tk_object_is_a(&countdown->base.object, &countdown_lvgl_class));
    return countdown;
}

// A span of 3725 gives 1 hour, 62 % 60 = 2 minutes and 5 seconds: "01:02:05". A span of 125 gives
// "02:05" with CountdownShowHourWhenNonZero and "00:02:05" otherwise.
void show(Countdown* countdown, uint64_t span) {
    const uint64_t hours = span / kSecondsPerHour;
    const unsigned minutes = unsigned(span / kSecondsPerMinute % 60);
    const unsigned seconds = unsigned(span % 60);
    // Large enough for any span: the biggest 64-bit value makes 16 hour digits, plus ":mm:ss" and
    // the terminator, 23 bytes.
    char text[32];
    if(hours == 0 && countdown->hours == CountdownShowHourWhenNonZero) {
        snprintf(text, sizeof(text), "%02u:%02u", minutes, seconds);
    } else {
        snprintf(text, sizeof(text), "%02" PRIu64 ":%02u:%02u", hours, minutes, seconds);
    }
    tk_label_set_text(countdown->label, text);
}

void update(Countdown* countdown) {
    const uint64_t now = dexi_hal_rtc_get_timestamp_ms() / 1000;
    const auto second = uint8_t(now % 60);
    if(second == countdown->last_update_second) return;
    countdown->last_update_second = second;
    uint64_t span = 0;
    if(countdown->direction == CountdownDirectionTimeLeft) {
        // The subtraction is unsigned, so a moment already past must be caught first: 100 - 103
        // would wrap to a huge span instead of standing at 0.
        span = countdown->timestamp > now ? countdown->timestamp - now : 0;
    } else {
        span = now > countdown->timestamp ? now - countdown->timestamp : 0;
    }
    show(countdown, span);
    // Runs after the label already shows zero. When countdown_begin is given a past moment, the
    // callback is called from inside that call, before the timer is resumed.
    if(countdown->direction == CountdownDirectionTimeLeft && span == 0 && countdown->callback) {
        countdown->callback(countdown->context);
    }
}

void tick(TkTimer* timer) {
    update(static_cast<Countdown*>(tk_timer_get_user_data(timer)));
}

void countdown_event(const TkClass* klass, TkEvent* event) {
    tk_event_call_base(klass, event);
    // Reacts to the countdown's own size only, not to an event that was aimed at another object.
    if(event->code != TkEventSizeChanged || event->target != event->current) return;
    auto* countdown = reinterpret_cast<Countdown*>(event->target);
    module_text_fit_inner(&countdown->base.object, countdown->label);
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* countdown = reinterpret_cast<Countdown*>(object);
    countdown->label = tk_label_create(object);
    countdown->timer = tk_timer_create(tick, kUpdatePeriodMs, countdown);
    // Stays paused until countdown_begin, since there is no moment to count to yet.
    tk_timer_pause(countdown->timer);
    countdown->last_update_second = kNoSecond;
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    // The timer holds a pointer to this countdown as its user data, so it must not outlive it.
    tk_timer_delete(reinterpret_cast<Countdown*>(object)->timer);
}

}  // namespace

const TkClass countdown_lvgl_class = {
    .name = "countdown",
    .base = &widget_lvgl_class,
    .constructor = constructor,
    .destructor = destructor,
    .event = countdown_event,
    .width_default = 0,
    .height_default = 0,
    .instance_size = sizeof(Countdown),
    .focusable = false,
    .editable = false,
};

Countdown* countdown_alloc(Widget* parent) {
    dexi_check(parent);
    module_theme_styles(parent, build_theme);
    return reinterpret_cast<Countdown*>(tk_object_create(&countdown_lvgl_class, widget_get_object(parent)));
}

void countdown_free(Countdown* countdown) {
    tk_object_delete(&as_countdown(countdown)->base.object);
}

Widget* countdown_get_base(Countdown* countdown) {
    return &as_countdown(countdown)->base;
}

void countdown_begin(Countdown* countdown, uint64_t time, CountdownDirection direction, CountdownShowHour hours) {
    as_countdown(countdown);
    dexi_check(direction <= CountdownDirectionTimeSince && hours <= CountdownShowHourWhenNonZero);
    countdown->timestamp = time;
    countdown->direction = direction;
    countdown->hours = hours;
    // A new moment is shown at once, even within the second of the last update.
    countdown->last_update_second = kNoSecond;
    update(countdown);
    tk_timer_resume(countdown->timer);
}

void countdown_stop(Countdown* countdown) {
    tk_timer_pause(as_countdown(countdown)->timer);
}

void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context) {
    as_countdown(countdown)->callback = callback;
    countdown->context = context;
}

void countdown_set_text_color(Countdown* countdown, Color color) {
    module_text_set_color(&as_countdown(countdown)->base.object, color);
}
