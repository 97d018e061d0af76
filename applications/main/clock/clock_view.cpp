// The clock view: a row of the calendar picture (the day in dark grey at its bottom) and a column
// of the time (white, 7-pixel bold) over the date (4 x 5 pixels, half opacity).
#include "clock/clock_view.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "gui/gui.h"
#include "gui_modules/image.h"
#include "toolkit/label.h"

namespace {

// Builds a tree of toolkit objects once and afterwards changes only label texts and visibility.
// clock_view_alloc lays out the tree; each setter stores its flag in ClockView and has
// update_marker_visibility work out the marker again from all three flags. clock_view_set_time
// passes the stored flags to clock_view_format_time, which touches no widget, and then fills the
// day and date labels. The setters don't rewrite the time text, so a new form reaches the digits
// with the next clock_view_set_time.
constexpr const char* kCalendarPath = "/ext/apps_assets/clock/images/calendar_13x14.bin";
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr TkColor kDayColor = tk_color_hex(0x323232);  // (50, 50, 50)
constexpr uint8_t kDateOpacity = 128;
constexpr int32_t kRowGap = 2;
constexpr int32_t kMarkerGap = 1;
constexpr int32_t kDayBottom = -1;

// With no padding or border and a size taken from the content, the nested boxes add no pixels of
// their own; the gaps come from make_flex alone.
void make_bare(TkObject* object) {
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(object, TkStyleBorderWidth, 0);
    for (TkStyleProperty pad : {TkStylePadLeft, TkStylePadRight, TkStylePadTop, TkStylePadBottom}) {
        tk_object_set_style_number(object, pad, 0);
    }
    tk_object_set_size(object, kTkSizeContent, kTkSizeContent);
    tk_object_set_scrollbar_mode(object, TkScrollbarOff);
}

void make_flex(TkObject* object, TkFlexFlow flow, int32_t gap, TkFlexAlign cross) {
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, flow);
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, cross);
    tk_object_set_style_number(object, TkStyleFlexTrackPlace, TkFlexAlignStart);
    // The gap lies along the flow: column padding separates the children of a row, row padding
    // those of a column.
    tk_object_set_style_number(object, flow == TkFlexFlowRow ? TkStylePadColumn : TkStylePadRow, gap);
}

TkObject* box(TkObject* parent, TkFlexFlow flow, int32_t gap, TkFlexAlign cross) {
    TkObject* object = tk_object_create_plain(parent);
    make_bare(object);
    make_flex(object, flow, gap, cross);
    return object;
}

TkObject* text(TkObject* parent, GuiFont font, TkColor color, uint8_t opacity) {
    TkObject* label = tk_label_create(parent);
    tk_object_set_style_font(label, gui_font_to_lvgl(font));
    tk_object_set_style_color(label, TkStyleTextColor, color);
    tk_object_set_style_number(label, TkStyleTextOpacity, opacity);
    tk_label_set_text(label, "");
    return label;
}

void set_shown(TkObject* object, bool shown) {
    if (shown) {
        tk_object_clear_flag(object, TkFlagHidden);
    } else {
        tk_object_add_flag(object, TkFlagHidden);
    }
}

}  // namespace

struct ClockView {
    Widget* base;
    Image* calendar;
    TkObject* day;
    TkObject* time;
    TkObject* marker;  // "AM" or "PM"
    TkObject* date;
    bool show_date;
    bool show_seconds;
    bool twelve_hour;
};

namespace {

// Depends on three flags, so every setter calls it after storing its own. With all three true the
// marker is hidden; turning off the date or the seconds brings it back.
void update_marker_visibility(ClockView* view) {
    set_shown(view->marker, view->twelve_hour && !(view->show_date && view->show_seconds));
}

}  // namespace

ClockView* clock_view_alloc(Widget* parent) {
    // Zeroed memory leaves twelve_hour false, the 24-hour form. No constructor runs, so the
    // members must stay plain data.
    auto* view = static_cast<ClockView*>(calloc(1, sizeof(ClockView)));
    view->base = widget_alloc(parent);
    TkObject* row = widget_get_object(view->base);
    make_bare(row);
    make_flex(row, TkFlexFlowRow, kRowGap, TkFlexAlignCenter);
    view->calendar = image_alloc(view->base);
    image_set_source(view->calendar, kCalendarPath);
    // The label is a child of the picture, so hiding the picture in clock_view_set_show_date hides
    // the day with it.
    view->day = text(widget_get_object(image_get_base(view->calendar)), GuiFontBf4x5, kDayColor, 255);
    // Outside any layout, the label keeps the place that the alignment below gives it, over the
    // picture.
    tk_object_add_flag(view->day, TkFlagIgnoreLayout);
    tk_object_align(view->day, TkAlignBottomMid, 0, kDayBottom);
    TkObject* column = box(row, TkFlexFlowColumn, 1, TkFlexAlignStart);
    TkObject* time_row = box(column, TkFlexFlowRow, kMarkerGap, TkFlexAlignEnd);
    view->time = text(time_row, GuiFontBf5x7, kTkColorWhite, 255);
    view->marker = text(time_row, GuiFontBf4x5, kTkColorWhite, 255);
    view->date = text(column, GuiFontBf4x5, kTkColorWhite, kDateOpacity);
    // Matches the objects just built, none of which is hidden yet; the call below then hides the
    // marker.
    view->show_date = true;
    view->show_seconds = true;
    update_marker_visibility(view);
    return view;
}

void clock_view_free(ClockView* view) {
    // The picture was allocated under the base, so it goes first, while its parent still exists.
    image_free(view->calendar);
    widget_free(view->base);
    free(view);
}

Widget* clock_view_get_base(ClockView* view) { return view->base; }

void clock_view_set_show_date(ClockView* view, bool show) {
    view->show_date = show;
    widget_set_visible(image_get_base(view->calendar), show);
    set_shown(view->date, show);
    update_marker_visibility(view);
}

void clock_view_set_show_seconds(ClockView* view, bool show) {
    view->show_seconds = show;
    update_marker_visibility(view);
}

void clock_view_set_twelve_hour(ClockView* view, bool twelve_hour) {
    view->twelve_hour = twelve_hour;
    update_marker_visibility(view);
}

const char* clock_view_format_time(const utz_time_t* time, bool show_seconds, bool twelve_hour, char* buffer,
                                   size_t size) {
    // Hours 0 and 12 both give 12, and 13 gives 1. The remainders by 100 hold each field to two
    // digits, so the longest text is 8 characters and its terminator.
    const unsigned hour = twelve_hour ? (time->hour % 12 == 0 ? 12u : time->hour % 12u) : time->hour % 100u;
    if (show_seconds) {
        std::snprintf(buffer, size, twelve_hour ? "%u:%02u:%02u" : "%02u:%02u:%02u", hour, time->minute % 100u,
                      time->second % 100u);
    } else {
        std::snprintf(buffer, size, twelve_hour ? "%u:%02u" : "%02u:%02u", hour, time->minute % 100u);
    }
    if (!twelve_hour) return nullptr;
    return time->hour < 12 ? "AM" : "PM";
}

void clock_view_set_time(ClockView* view, const DateTime* local) {
    char buffer[16];
    const char* marker = clock_view_format_time(&local->time, view->show_seconds, view->twelve_hour, buffer,
                                                sizeof buffer);
    tk_label_set_text(view->time, buffer);
    // In the 24-hour form the marker is hidden, so its old text can stay.
    if (marker != nullptr) tk_label_set_text(view->marker, marker);
    // While the date is hidden, the day and date labels keep their last texts.
    if (!view->show_date) return;
    const utz_date_t& date = local->date;
    std::snprintf(buffer, sizeof buffer, "%u", date.dayofmonth % 100u);
    tk_label_set_text(view->day, buffer);
    // Months and weekdays count from 1, Monday being weekday 1: month 3 and weekday 5 give "Mar,
    // Fri". A number out of range gives an empty name instead of an index outside the table.
    const char* month = date.month >= 1 && date.month <= 12 ? kMonthNames[date.month - 1] : "";
    const char* weekday = date.dayofweek >= 1 && date.dayofweek <= 7 ? kWeekdayNames[date.dayofweek - 1] : "";
    std::snprintf(buffer, sizeof buffer, "%s, %s", month, weekday);
    tk_label_set_text(view->date, buffer);
}
