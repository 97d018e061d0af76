// About: a menu of the three pages, then one page at a time (a scrolling label on the back, a
// status view on the front). The page texts are built in the application's thread.
#include "about/about.h"

#include <cstdio>

#include "device_name/device_name.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi_hal/usb_device.h"
#include "dexi_hal/version.h"
#include "gui_modules/label.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"
#include "sl_info/sl_info.h"

namespace {

constexpr const char* kAppId = "about";
constexpr uint32_t kQueueDepth = 8;
constexpr const char* kPageLocations[] = {"GENERAL", "FIRMWARE", "COMPLIANCE INFO"};
constexpr unsigned kApiVersion[] = {12, 0, 0};
// The wheel moves a page by an eighth of the display, as the GUI scrolls any scrolling window.
constexpr int32_t kScrollStepDivisor = 8;

enum SceneId : uint32_t { SceneMenu = 0, ScenePage = 1, SceneCount = 2 };

struct About {
    SettingsFrame* frame;
    SettingsTwinSubmenu submenu;
    SettingsTwinStatus front_status;
    Label* page;
    uint32_t chosen;
};

std::string format(const char* pattern, const std::string& value) {
    char line[160];
    std::snprintf(line, sizeof(line), pattern, value.c_str());
    return line;
}

std::string hex(const uint8_t* bytes, size_t count, const char* separator, size_t break_after) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        if (i > 0 && separator[0] != '\0') text += separator;
        text += pair;
        if (break_after != 0 && i + 1 == break_after && i + 1 < count) text += "\n";
    }
    return text;
}

std::string general_page() {
    auto* names = static_cast<DeviceName*>(dexi_record_open(RECORD_DEVICE_NAME));
    DexiString* name = dexi_string_alloc();
    device_name_get(names, name);
    std::string text = format("#888888 Name:# %s\n", about_markup_escape(dexi_string_get_cstr(name)));
    dexi_string_free(name);
    dexi_record_close(RECORD_DEVICE_NAME);
    text += format("#888888 Serial number:#\n%s\n", hex(dexi_hal_version_uid(), dexi_hal_version_uid_size(), "", 9));
    char hardware[32];
    std::snprintf(hardware, sizeof(hardware), "%u.F%uB%uC%u", dexi_hal_version_get_hw_version(),
                  dexi_hal_version_get_hw_target(), dexi_hal_version_get_hw_body(), dexi_hal_version_get_hw_connect());
    text += format("#888888 Hardware version:#\n%s\n", hardware);
    auto* info = static_cast<SlInfo*>(dexi_record_open(RECORD_SL_INFO));
    const char* value = nullptr;
    if (sl_info_get_value(info, "sl_wifi_mac", &value) == SlInfoStatusOk && value) {
        text += format("#888888 Mac address [Wi-Fi]:#\n%s\n", value);
    }
    if (sl_info_get_value(info, "sl_ble_mac", &value) == SlInfoStatusOk && value) {
        text += format("#888888 Mac address [BLE]:#\n%s\n", value);
    }
    dexi_record_close(RECORD_SL_INFO);
    uint8_t mac[6];
    dexi_hal_usb_device_get_mac_address(mac);
    text += format("#888888 Mac address [USB]:#\n%s\n", hex(mac, 6, ":", 0));
    char displays[96];
    std::snprintf(displays, sizeof(displays), "#888888 Front display:#\n%dx%d (LED)\n#888888 Back display:#\n%dx%d (OLED)\n",
                  72, 16, 160, 80);
    return text + displays;
}

std::string firmware_page() {
    const Version* version = version_get();
    std::string text = format("#888888 Version:# %s\n", version_get_version(version));
    text += format("#888888 Branch:#\n%s\n", version_get_gitbranch(version));
    text += format("#888888 Commit hash:#\n%s\n", version_get_githash(version));
    char api[48];
    std::snprintf(api, sizeof(api), "#888888 API version:# %u.%u.%u\n", kApiVersion[0], kApiVersion[1], kApiVersion[2]);
    text += api;
    text += format("#888888 Build date:#\n%s\n", version_get_builddate(version));
    const unsigned long minutes = dexi_get_tick() / 60000;
    char uptime[48];
    std::snprintf(uptime, sizeof(uptime), "#888888 Uptime:# %lud %02luh %02lum\n", minutes / 1440, minutes / 60 % 24,
                  minutes % 60);
    return text + uptime;
}

// The maker's identifiers are left to the board's version data; the simulated board has its model
// code and name there.
std::string compliance_page() {
    std::string text = format("#888888 Product:# %s\n", dexi_hal_version_get_name_ptr());
    text += format("#888888 Model:# %s\n", dexi_hal_version_get_model_code());
    text += format("#888888 Hardware:# %s\n", dexi_hal_version_get_hw_version_code());
    text += "#888888 More information:#\nhttps://help.orvex.test/compliance\n";
    return text;
}

void menu_enter(void* context) {
    auto* app = static_cast<About*>(context);
    const char* const items[] = {"General", "Firmware", "Compliance Info"};
    settings_twin_submenu_build(&app->submenu, app->frame, items, 3, 0);
    settings_twin_submenu_select(&app->submenu, app->chosen);
}

void menu_exit(void* context) {
    settings_twin_submenu_free(&static_cast<About*>(context)->submenu);
}

bool menu_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<About*>(context);
    if (event->type != SceneManagerEventTypeCustom || event->event > 2) return false;
    app->chosen = event->event;
    settings_frame_push_location(app->frame, kPageLocations[app->chosen]);
    scene_manager_next_scene(app->frame->scenes, ScenePage);
    return true;
}

// The wheel goes down the page as it goes down the menus: a step up (Up) scrolls the page's window
// down by an eighth of the display, a step down (Down) scrolls it back up.
bool page_scroll_like_menus(Widget* widget, const InputEvent* event) {
    if (event->type != InputTypeShort || (event->key != InputKeyUp && event->key != InputKeyDown)) return false;
    TkObject* window = widget_get_object(widget)->parent;
    const int32_t step = window->display ? window->display->height / kScrollStepDivisor : 0;
    tk_object_scroll_by(window, 0, event->key == InputKeyUp ? step : -step);
    return true;
}

void page_enter(void* context) {
    auto* app = static_cast<About*>(context);
    const std::string text = app->chosen == 0 ? general_page() : app->chosen == 1 ? firmware_page() : compliance_page();
    gui_lock(app->frame->gui);
    app->front_status.gui = app->frame->gui;
    app->front_status.front = status_view_alloc(app->frame->front_window, GuiDisplayIdFront);
    status_view_set_icon(app->front_status.front, "/ext/apps_assets/settings/images/info_front_7x7.bin");
    status_view_set_header(app->front_status.front, "Look at back\nscreen");
    app->page = label_alloc(app->frame->back_window);
    label_set_inline_text_color_formatting(app->page, true);
    label_set_text_color(app->page, Color{0xFF, 0xFF, 0xFF, 0xFF});
    label_set_long_content_mode(app->page, LabelLongContentModeWrap, 0);
    widget_set_width(label_get_base(app->page), 150);
    widget_set_padding(label_get_base(app->page), 3, 3, 1, 1);
    label_set_text(app->page, text.c_str());
    widget_set_input_feed_callback(label_get_base(app->page), page_scroll_like_menus);
    widget_set_scrollbar_mode(app->frame->back_window, WidgetScrollBarModeAuto);
    gui_unlock(app->frame->gui);
}

void page_exit(void* context) {
    auto* app = static_cast<About*>(context);
    gui_lock(app->frame->gui);
    status_view_free(app->front_status.front);
    label_free(app->page);
    widget_set_scrollbar_mode(app->frame->back_window, WidgetScrollBarModeOff);
    gui_unlock(app->frame->gui);
    app->front_status = {};
}

bool page_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<About*>(context);
    if (event->type != SceneManagerEventTypeBack) return false;
    settings_frame_pop_location(app->frame);
    return false;
}

const Scene kScenes[SceneCount] = {{menu_enter, menu_exit, menu_event, 0}, {page_enter, page_exit, page_event, 0}};
const Scene* const kSceneTable[SceneCount] = {&kScenes[0], &kScenes[1]};

}  // namespace

std::string about_markup_escape(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '#') escaped += '#';
    }
    return escaped;
}

int32_t about_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        settings_app_descriptor_set_titles(descriptor, "About");
        settings_app_descriptor_set_icons(descriptor, "/ext/apps_assets/about/images/info_front_8x8.bin",
                                          "/ext/apps_assets/about/images/info_back_11x11.bin");
        return 0;
    }
    auto* app = new About{};
    const SettingsFrameConfig config{kAppId, "ABOUT DEVICE", kQueueDepth, kSceneTable, SceneCount, app};
    app->frame = settings_frame_alloc(&config);
    settings_frame_run(app->frame, SceneMenu);
    settings_frame_free(app->frame);
    delete app;
    return 0;
}
