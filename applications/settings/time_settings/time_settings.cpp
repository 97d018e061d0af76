// Time settings: the menu (zone and format with their current values), the zone list and the
// format selector, on the settings frame. The time service is asked and told from this thread.
#include "time_settings/time_settings.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "gui_modules/list_module.h"
#include "gui_modules/var_item_list.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"
#include "sntp/sntp.h"
#include "toolkit/display.h"
#include "toolkit/label.h"
#include "time_zones/tzutil.h"

namespace {

// Runs the time settings as three scenes on a settings frame: a menu with the current values, a
// list of zones and a selector for the format. Entering a scene reads the settings from the time
// service and builds a front and a back view, and leaving it frees them. A choice comes back as a
// custom event whose number is a row index or, for the format, kEventFormat plus the selector's
// index. The event handler then reads the settings, changes one field and writes them all back.
// The menu and the zone list share one submenu pair, so one has to be freed before the other is
// built.
constexpr const char* kAppId = "time_settings";
constexpr uint32_t kQueueDepth = 8;
// The selector's index is added to this, so 200 stands for "24h" and 201 for "12h", in the order
// of kChoices in format_list.
constexpr uint32_t kEventFormat = 200;  // + the selector's value
constexpr uint32_t kMenuScrollMs = 4000;  // a text too long for its row goes round in this time

// The values index kSceneTable, so they must keep the order of the rows in kScenes.
enum SceneId : uint32_t { SceneMenu = 0, SceneZone = 1, SceneFormat = 2, SceneCount = 3 };

// One object serves the whole run and is the context of each scene handler. zone_names is filled
// by zone_enter and turns a row index back into a zone name; the format lists are valid only from
// format_enter to format_exit.
struct TimeSettings {
    SettingsFrame* frame;
    Sntp* sntp;
    SettingsTwinSubmenu submenu;
    std::vector<std::string> zone_names;
    VarItemList* format_front;
    VarItemList* format_back;
};

// Works back from local time by taking off the offset the service reports with it: 14:30 at an
// offset of +2 hours gives 12:30 UTC.
DateTime utc_now(TimeSettings* app) {
    const LocalTime local = sntp_get_local_time(app->sntp);
    DateTime utc{};
    utz_udatetime_sub(&utc, &local.datetime, &local.offset);
    return utc;
}

// The offset lookup is made for its return value, the letter that the zone's formatter puts into
// the abbreviation: a formatter "CE%sT" with the letter "S" gives "CEST". The letter depends on
// the date, which is why the current UTC time is needed. The result is cut to 7 characters, the
// width of the value field in the front menu row.
std::string zone_abbreviation(TimeSettings* app, const SntpSettings& settings) {
    const DateTime utc = utc_now(app);
    utz_offset_t offset{};
    const char* letter = utz_get_current_offset(&settings.timezone, &utc, &offset);
    char abbreviation[kUtzAbbreviationSize];
    utz_format_abbreviation(settings.timezone.abrev_formatter, letter, abbreviation, sizeof(abbreviation));
    return std::string(abbreviation).substr(0, 7);
}

// Exit handler of both the menu and the zone scene, since both build their views in app->submenu.
void free_submenu(void* context) {
    settings_twin_submenu_free(&static_cast<TimeSettings*>(context)->submenu);
}

// ---- Menu --------------------------------------------------------------------------------------

// The menu's texts are laid out as one line each, the value and its arrow at the end: each row's
// label (the row's second part, after the cursor) stays on one line, in `font` where one is given,
// and what does not fit scrolls round.
void lay_out_one_line(Submenu* submenu, const TkFont* font) {
    TkObject* base = widget_get_object(submenu_get_base(submenu));
    for (uint32_t i = 0; i < tk_object_get_child_count(base); ++i) {
        TkObject* label = tk_object_get_child(tk_object_get_child(base, int32_t(i)), 1);
        // A null font leaves the label's own font in place, as menu_enter wants for the front
        // rows.
        if (font) tk_object_set_style_font(label, font);
        tk_object_set_style_number(label, TkStyleAnimationTime, int32_t(kMenuScrollMs));
        tk_label_set_long_mode(label, TkLabelLongScrollCircular);
        // Comes after the font and the long mode, so that the label is fitted with both already
        // set.
        list_label_refit(label);
    }
}

// Reads the settings on each entry, so a zone or format chosen in another scene shows when the
// menu is entered again. The texts are made before the GUI lock is taken, which keeps the calls to
// the time service outside it.
void menu_enter(void* context) {
    auto* app = static_cast<TimeSettings*>(context);
    SntpSettings settings{};
    sntp_get_settings(app->sntp, &settings);
    const std::string zone = zone_abbreviation(app, settings);
    const char* format = settings.time_format == SntpSettingTimeFormat12h ? "12h" : "24h";
    char front[2][32];
    char back[2][40];
    // The paired width and precision pad short values and cut long ones, so the arrow stays in the
    // same column whatever the zone. "CEST" gets three spaces in front to fill its 7 places, which
    // makes a row of 17 characters: 9 for the title, 7 for the value and 1 for the arrow. Both
    // back rows come to 24 characters.
    std::snprintf(front[0], sizeof(front[0]), "Time zone%7.7s>", zone.c_str());
    std::snprintf(front[1], sizeof(front[1]), "Time format%6.6s>", format);
    std::snprintf(back[0], sizeof(back[0]), "Time zone %13.13s>", zone.c_str());
    std::snprintf(back[1], sizeof(back[1]), "Time format%12.12s>", format);
    const char* const front_items[] = {front[0], front[1]};
    settings_twin_submenu_build(&app->submenu, app->frame, front_items, 2, 0);
    // The back shows its own, wider texts.
    gui_lock(app->frame->gui);
    // The build has just made a back submenu with the front texts. It is freed here and its
    // pointer replaced, because free_submenu later releases the pair through app->submenu and must
    // find the new one.
    submenu_free(app->submenu.back);
    app->submenu.back = submenu_alloc(app->frame->back_window);
    tk_object_set_size(widget_get_object(submenu_get_base(app->submenu.back)), tk_percent(100), tk_percent(100));
    // The back rows keep the indexes of the front rows but get no callback, so they report no
    // choice of their own.
    for (uint32_t i = 0; i < 2; ++i) submenu_add_item(app->submenu.back, back[i], i, nullptr, nullptr);
    lay_out_one_line(app->submenu.front, nullptr);
    lay_out_one_line(app->submenu.back, gui_font_to_lvgl(GuiFontTiny5_8));
    gui_unlock(app->frame->gui);
}

// Row 0 opens the zone list and row 1 the format selector; other events are left unhandled. The
// title pushed here is popped by the scene that opens, so each way out of that scene needs its own
// pop.
bool menu_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TimeSettings*>(context);
    if (event->type != SceneManagerEventTypeCustom || event->event > 1) return false;
    settings_frame_push_location(app->frame, event->event == 0 ? "TIME ZONE" : "TIME FORMAT");
    scene_manager_next_scene(app->frame->scenes, event->event == 0 ? SceneZone : SceneFormat);
    return true;
}

// ---- Zone --------------------------------------------------------------------------------------

// The back list opens with the current zone's row at its top, so that no part of the row before it
// shows under the title.
void show_row_at_top(Submenu* submenu, uint32_t position) {
    TkObject* base = widget_get_object(submenu_get_base(submenu));
    // The rows were only just added, so the layout has to be brought up to date before their
    // coordinates are read.
    tk_display_update_layout(base->display);
    TkObject* row = tk_object_get_child(base, int32_t(position));
    // Both tops are positions on the display with the present scroll already in them, so their
    // difference is how far the row still has to move, and adding scroll_y turns that into a
    // scroll position. With the content top at 10, the row at 70 and a scroll of 20, the target is
    // 80.
    tk_object_scroll_to_y(base, tk_object_get_coords(row).y1 - tk_object_get_content_area(base).y1 + base->scroll_y);
}

// Compiles the list for the present moment, so the offsets shown are those in force now. labels
// and zone_names grow in step with the rows, which lets zone_event use the row index directly.
void zone_enter(void* context) {
    auto* app = static_cast<TimeSettings*>(context);
    SntpSettings settings{};
    sntp_get_settings(app->sntp, &settings);
    const DateTime utc = utc_now(app);
    TzutilTzInfoList list = tzutil_compile_zone_list(&utc);
    std::vector<std::string> labels;
    uint32_t current = 0;
    app->zone_names.clear();
    for (size_t i = 0; i < list.count; ++i) {
        char offset[kDatetimeOffsetSize];
        datetime_format_offset(&list.entries[i].offset, offset);
        labels.push_back(std::string("UTC") + offset + ", " + list.entries[i].name);
        app->zone_names.emplace_back(list.entries[i].name);
        // If no entry matches the stored zone, current stays 0 and the list opens at its first
        // row.
        if (app->zone_names.back() == settings.timezone.name) current = uint32_t(i);
    }
    // The labels and zone_names hold their own copies of the names by now, so the entries can go.
    tzutil_info_list_free(&list);
    // The pointers are collected only once labels is complete: a push_back that makes the vector
    // grow can move its strings and leave earlier c_str() pointers dangling.
    std::vector<const char*> items;
    for (const std::string& label : labels) items.push_back(label.c_str());
    settings_twin_submenu_build(&app->submenu, app->frame, items.data(), uint32_t(items.size()), 0);
    settings_twin_submenu_select(&app->submenu, current);
    show_row_at_top(app->submenu.back, current);
}

// Back pops the title and returns false, so the event stays unhandled here and the step back is
// left to the caller. A chosen row makes that step itself and therefore pops the title too.
bool zone_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TimeSettings*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        settings_frame_pop_location(app->frame);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom || event->event >= app->zone_names.size()) return false;
    const std::string& name = app->zone_names[event->event];
    DEXI_LOG_D("TZ_SCENE", "Selected: %s", name.c_str());
    SntpSettings settings{};
    sntp_get_settings(app->sntp, &settings);
    // Only the timezone field is replaced, so the time format survives the write. If the name is
    // not found, the || stops before anything is written. A failure is logged and the menu still
    // comes back, showing whatever the service holds.
    if (!utz_get_zone_by_name(name.c_str(), &settings.timezone) || !sntp_set_settings(app->sntp, &settings)) {
        DEXI_LOG_E("TZ_SCENE", "Error setting timezone");
    }
    settings_frame_pop_location(app->frame);
    scene_manager_previous_scene(app->frame->scenes);
    return true;
}

// ---- Format ------------------------------------------------------------------------------------

// GUI thread: the value goes to the application's thread.
void on_format(VarItem* item, void* context) {
    auto* app = static_cast<TimeSettings*>(context);
    // The index goes inside the event number, so nothing has to be shared between the two threads.
    settings_frame_send_event(app->frame, kEventFormat + uint32_t(var_item_get_value(item)));
}

// Builds one selector list for either display; the caller must hold the GUI lock. The choices are
// static, so their pointers stay valid after the return.
VarItemList* format_list(Widget* window, SntpSettingTimeFormat format, VarItemChangeCallback callback, void* context) {
    static const char* const kChoices[] = {"24h", "12h"};
    VarItemList* list = var_item_list_alloc(window);
    tk_object_set_size(widget_get_object(var_item_list_get_base(list)), tk_percent(100), tk_percent(100));
    VarItem* item = var_item_list_add_selector(list, "Time format", nullptr, kChoices, 2, callback, context);
    var_item_set_value(item, format == SntpSettingTimeFormat12h ? 1 : 0);
    return list;
}

// Only the front list gets on_format, so a change posts one event rather than one for each
// display.
void format_enter(void* context) {
    auto* app = static_cast<TimeSettings*>(context);
    SntpSettings settings{};
    sntp_get_settings(app->sntp, &settings);
    gui_lock(app->frame->gui);
    app->format_front = format_list(app->frame->front_window, settings.time_format, on_format, app);
    app->format_back = format_list(app->frame->back_window, settings.time_format, nullptr, nullptr);
    gui_unlock(app->frame->gui);
}

// A change is written at once and the scene stays open, so there is no step to confirm it. Only
// the two numbers that on_format can send are taken.
bool format_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TimeSettings*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        settings_frame_pop_location(app->frame);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom || (event->event != kEventFormat && event->event != kEventFormat + 1)) {
        return false;
    }
    SntpSettings settings{};
    sntp_get_settings(app->sntp, &settings);
    settings.time_format = event->event == kEventFormat + 1 ? SntpSettingTimeFormat12h : SntpSettingTimeFormat24h;
    if (!sntp_set_settings(app->sntp, &settings)) DEXI_LOG_E("TimeSettings", "Error setting time format");
    return true;
}

void format_exit(void* context) {
    auto* app = static_cast<TimeSettings*>(context);
    gui_lock(app->frame->gui);
    var_item_list_free(app->format_front);
    var_item_list_free(app->format_back);
    gui_unlock(app->frame->gui);
}

// Each row gives the enter, exit and event handlers in that order, and its position is its
// SceneId.
const Scene kScenes[SceneCount] = {
    {menu_enter, free_submenu, menu_event, 0},
    {zone_enter, free_submenu, zone_event, 0},
    {format_enter, format_exit, format_event, 0},
};
const Scene* const kSceneTable[SceneCount] = {&kScenes[0], &kScenes[1], &kScenes[2]};

}  // namespace

// With a descriptor as the argument it only fills in the title and icons and returns, without
// opening the time service or a frame. Otherwise it runs the application until the frame's run
// returns.
int32_t time_settings_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        settings_app_descriptor_set_titles(descriptor, "Time");
        settings_app_descriptor_set_icons(descriptor, "/ext/apps_assets/time_settings/images/clock_front_8x8.bin",
                                          "/ext/apps_assets/time_settings/images/clock_back_11x11.bin");
        return 0;
    }
    auto* app = new TimeSettings{};
    // Opened before the frame runs, because menu_enter uses it straight away, and closed only
    // after the frame is freed.
    app->sntp = static_cast<Sntp*>(dexi_record_open(RECORD_SNTP));
    const SettingsFrameConfig config{kAppId, "TIME", kQueueDepth, kSceneTable, SceneCount, app};
    app->frame = settings_frame_alloc(&config);
    settings_frame_run(app->frame, SceneMenu);
    settings_frame_free(app->frame);
    dexi_record_close(RECORD_SNTP);
    delete app;
    return 0;
}
