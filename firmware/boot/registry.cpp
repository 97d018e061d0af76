// The registry tables. Services start in table order; each entry runs its own set-up until it
// first blocks before the next one starts. Only services and hooks that exist are listed.
#include "boot/registry.h"

#include "about/about.h"
#include "apps_menu/apps_menu_app.h"
#include "archive/tar_cli.h"
#include "audio/audio.h"
#include "board_cli/board_cli.h"
#include "canvas/canvas_app.h"
#include "cli/cli.h"
#include "back_display/back_display.h"
#include "ble/ble.h"
#include "brightness_control/brightness_control.h"
#include "brightness_settings/brightness_settings.h"
#include "brightness_control/display_command.h"
#include "cli_socket/cli_socket.h"
#include "cli_intercom/cli_intercom.h"
#include "clock/clock_app.h"
#include "crypto_backup/crypto_backup.h"
#include "connectivity_settings/connectivity_settings.h"
#include "firmware/settings_firmware.h"
#include "front_display/front_display.h"
#include "desktop/desktop.h"
#include "desktop/loader_cli.h"
#include "debug_app_list/debug_app_list.h"
#include "device_name/device_name.h"
#include "gui/gui.h"
#include "input/input.h"
#include "input_test/input_test_app.h"
#include "intercom/intercom.h"
#include "dummy/dummy_app.h"
#include "fetch/fetch_cli.h"
#include "kuvo/kuvo_app.h"
#include "kuvo_timer/kuvo_timer.h"
#include "loader/loader.h"
#include "matter/matter.h"
#include "light_sensor/light_sensor.h"
#include "lottie/lottie.h"
#include "message/message_app.h"
#include "mqtt/mqtt.h"
#include "mqtt_http_proxy/mqtt_http_proxy.h"
#include "mqtt_streaming/mqtt_streaming.h"
#include "network/network.h"
#include "power/power.h"
#include "power_on/power_on_app.h"
#include "sl_info/sl_info.h"
#include "sntp/sntp.h"
#include "sntp/sntp_cli.h"
#include "settings_menu/settings_menu_app.h"
#include "sound_settings/sound_settings.h"
#include "soft_off/soft_off_app.h"
#include "status_bar/status_bar.h"
#include "status_lights/status_lights.h"
#include "storage/storage.h"
#include "storage_cli/storage_cli.h"
#include "supervisor/supervisor.h"
#include "system_settings/system_settings.h"
#include "time_settings/time_settings.h"
#include "tls_crypto_client/tls_crypto_client.h"
#include "updater/updater.h"
#include "updater/updater_boot.h"
#include "updater/updater_cli.h"
#include "usb_network/usb_network.h"
#include "web_srv/web_srv.h"
#include "wifi/wifi.h"
#include "wifi_settings/wifi_settings.h"

// Fixed lists that the rest of the firmware reads: services, start hooks, shell commands, four
// groups of applications and the update installer. Each list is a constant array paired with a
// count worked out from the array itself, so adding or removing a row needs no second edit. An
// update boot uses only the installer pointer, which firmware_main calls before the Init thread is
// started. A normal boot reaches orvex_init from init_task, after the log, version, nvm and rtc
// set-up. The one function here is itself a row of the hook table and passes the command table on.
const OrvexInternalApplication ORVEX_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048, OrvexInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, OrvexInternalApplicationFlagDefault},
    {usb_srv, "USBSrv", "usb_srv", 4096, OrvexInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, OrvexInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, OrvexInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, OrvexInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, OrvexInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, OrvexInternalApplicationFlagDefault},
    {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, OrvexInternalApplicationFlagDefault},
    {brightness_control_srv, "BrightnessControl", "brightness_control", 1024, OrvexInternalApplicationFlagDefault},
    {audio_srv, "AudioSrv", "audio", 2048, OrvexInternalApplicationFlagDefault},
    {wifi_srv, "WifiSrv", "wifi", 4096, OrvexInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, OrvexInternalApplicationFlagDefault},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024, OrvexInternalApplicationFlagDefault},
    {ble_srv, "BleSrv", "ble", 2048, OrvexInternalApplicationFlagDefault},
    {mqtt_srv, "MqttSrv", "mqtt", 8192, OrvexInternalApplicationFlagDefault},
    {kuvo_timer_srv, "KuvoTimer", "kuvo_timer", 2048, OrvexInternalApplicationFlagDefault},
    {sntp_srv, "SntpSrv", "sntp", 2048, OrvexInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 4096, OrvexInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, OrvexInternalApplicationFlagDefault},
    {lottie_srv, "LottieSrv", "lottie", 32768, OrvexInternalApplicationFlagDefault},
    {status_bar_srv, "StatusBarSrv", "status_bar", 2048, OrvexInternalApplicationFlagDefault},
    {supervisor_start, "Supervisor", "supervisor", 4096, OrvexInternalApplicationFlagDefault},
    {desktop_srv, "DesktopSrv", "desktop", 8192, OrvexInternalApplicationFlagDefault},
    {matter_srv, "MatterSrv", "matter", 4096, OrvexInternalApplicationFlagDefault},
    {web_srv_start, "WebSrv", "web_server", 8192, OrvexInternalApplicationFlagDefault},
    {mqtt_http_proxy_srv, "MqttHttpProxySrv", "mqtt_http_proxy", 4096, OrvexInternalApplicationFlagDefault},
    {mqtt_streaming_srv, "MqttStreamingSrv", "mqtt_streaming", 1536, OrvexInternalApplicationFlagDefault},
};
// Whole array size divided by the size of one row, fixed at compile time: 28 with the rows above.
// The division has to stand in this file, where the initialiser gives the array its length; sizeof
// cannot be applied to an array declared without a bound.
const size_t ORVEX_SERVICES_COUNT = sizeof(ORVEX_SERVICES) / sizeof(ORVEX_SERVICES[0]);

// A row pairs a hook function with a number, and run_startup_hook takes one such row by pointer.
// The first hook is defined further down, next to the command table it hands over; the other five
// come from their own modules.
const OrvexInternalOnStartHook ORVEX_ON_SYSTEM_START[] = {
    {cli_on_system_start, 512},
    {sl_info_on_system_start, 1024},
    {tls_crypto_client_on_system_start, 1024},
    {network_on_system_start, 512},
    {cli_socket_on_system_start, 512},
    {device_name_startup, 1024},
};
// Six hooks at present. Like the other counts it follows the initialiser, so a row can be dropped
// without leaving a stale bound that would read past the end.
const size_t ORVEX_ON_SYSTEM_START_COUNT = sizeof(ORVEX_ON_SYSTEM_START) / sizeof(ORVEX_ON_SYSTEM_START[0]);

namespace {
// The smaller of the two shared sizes, used by seven commands such as input, tar and matter.
// Raising it raises the figure for all seven, so a single command that needs more is better moved
// to the other constant or given its own.
constexpr size_t kCommandStackSize = 2048;
// Despite its name this is not applied automatically: a row gets it only by naming it, as ten
// commands do. The fetch and update rows use neither constant and take their sizes from
// kFetchCliStackSize and kUpdaterCliStackSize.
constexpr size_t kDefaultCommandStackSize = 4096;
}

// The commands of the image's services; the core commands of the command line come with it.
const CliCommandDescriptor ORVEX_CLI_COMMANDS[] = {
    {"device_info", board_cli_device_info, kDefaultCommandStackSize, CliCommandFlagParallelSafe},
    {"sysctl", board_cli_sysctl, kDefaultCommandStackSize, CliCommandFlagParallelSafe},
    {"sl_cli", cli_intercom_sl_cli, kDefaultCommandStackSize, CliCommandFlagParallelSafe | CliCommandFlagExclusive},
    {"input", input_cli, kCommandStackSize, CliCommandFlagParallelSafe},
    {"display", display_cli, kDefaultCommandStackSize, CliCommandFlagParallelSafe},
    {"status_lights", status_lights_cli, kDefaultCommandStackSize, CliCommandFlagParallelSafe},
    {"light_sensor", light_sensor_cli, kDefaultCommandStackSize, CliCommandFlagParallelSafe},
    {"audio", audio_cli, kDefaultCommandStackSize, CliCommandFlagParallelSafe},
    {"loader", loader_cli, kCommandStackSize, CliCommandFlagParallelSafe},
    {"storage", storage_cli, kDefaultCommandStackSize, CliCommandFlagParallelSafe},
    {"tar", tar_cli, kCommandStackSize, CliCommandFlagDefault},
    {"power", power_cli, kCommandStackSize, CliCommandFlagDefault},
    {"date", sntp_cli_date, kCommandStackSize, CliCommandFlagParallelSafe},
    {"timezone", sntp_cli_timezone, kCommandStackSize, CliCommandFlagParallelSafe},
    {"crypto_backup", crypto_backup_cli, kDefaultCommandStackSize, CliCommandFlagDefault},
    {"matter", matter_cli, kCommandStackSize, CliCommandFlagDefault},
    {"tls_crypto_test", tls_crypto_test_command, kDefaultCommandStackSize, CliCommandFlagParallelSafe},
    {"fetch", fetch_cli, kFetchCliStackSize, CliCommandFlagDefault},
    {"update", updater_cli, kUpdaterCliStackSize, CliCommandFlagDefault},
};
// Comes to 19: seven rows with the smaller size, ten with the larger one and two with their own.
const size_t ORVEX_CLI_COMMANDS_COUNT = sizeof(ORVEX_CLI_COMMANDS) / sizeof(ORVEX_CLI_COMMANDS[0]);

// Runs as the first row of ORVEX_ON_SYSTEM_START. Renaming it or changing its signature therefore
// means changing that row too.
void cli_on_system_start(void) {
    // Pointer and count travel together because the array's length is lost once it is passed as a
    // pointer. The table has static storage, so the pointer stays valid for the whole run, whether
    // or not the callee keeps it.
    cli_start(ORVEX_CLI_COMMANDS, ORVEX_CLI_COMMANDS_COUNT);
    // Follows cli_start, so the commands have been handed over by the time it runs. It is passed
    // nothing and has to find what it updates by itself.
    cli_command_update_debug_mode();
}

// An array and not a pointer, so its address is never null: a reader has to look at the characters
// to tell whether a name is set.
const char ORVEX_AUTORUN_APP_NAME[] = "";

// Only applications that exist are listed; the loader reports any other name as unknown.
const OrvexInternalApplication ORVEX_APPS[] = {
    {kuvo_app, "Kuvo", "kuvo", 4096, OrvexInternalApplicationFlagDefault},
    {clock_app_entry, "Clock", "clock", 4096, OrvexInternalApplicationFlagDefault},
    {canvas_app, "Canvas", "canvas", 2048, OrvexInternalApplicationFlagDefault},
};
// Three rows. It covers ORVEX_APPS alone; the system, settings and debug applications each carry a
// separate count.
const size_t ORVEX_APPS_COUNT = sizeof(ORVEX_APPS) / sizeof(ORVEX_APPS[0]);
// Same row type as the services and the other application tables, so code written for one row
// works on any of them. The third-column strings are all different across the four application
// tables and the service table; keep a new one distinct as well.
const OrvexInternalApplication ORVEX_SYSTEM_APPS[] = {
    {settings_app, "Settings menu", "settings_menu", 4096, OrvexInternalApplicationFlagDefault},
    {message_app, "Message", "message", 2048, OrvexInternalApplicationFlagDefault},
    {soft_off_app, "Software Power Off", "soft_off", 2048, OrvexInternalApplicationFlagDefault},
    {apps_menu_app, "AppsMenu", "apps_menu", 2048, OrvexInternalApplicationFlagDefault},
    {power_on_app, "Power On", "power_on", 2048, OrvexInternalApplicationFlagDefault},
};
// Five rows. Pair it only with ORVEX_SYSTEM_APPS: the tables share a row type, so the compiler
// would not notice a count taken from another one.
const size_t ORVEX_SYSTEM_APPS_COUNT = sizeof(ORVEX_SYSTEM_APPS) / sizeof(ORVEX_SYSTEM_APPS[0]);
// One module, connectivity_settings, supplies three of these entries (Ble, Matter and Account),
// while Wifi has a module of its own. The Account row has 8192 where the other ten have 4096, so
// take care when copying a row. The debug list's own entry belongs here, not in ORVEX_DEBUG_APPS.
const OrvexInternalApplication ORVEX_SETTINGS_APPS[] = {
    {connectivity_settings_ble_entry, "Ble settings", "ble_settings", 4096, OrvexInternalApplicationFlagDefault},
    {wifi_settings_entry, "Wifi settings", "wifi_settings", 4096, OrvexInternalApplicationFlagDefault},
    {connectivity_settings_matter_entry, "Matter settings", "matter_settings", 4096, OrvexInternalApplicationFlagDefault},
    {connectivity_settings_account_entry, "Account settings", "account_settings", 8192, OrvexInternalApplicationFlagDefault},
    {sound_settings_entry, "Sound settings", "sound_settings", 4096, OrvexInternalApplicationFlagDefault},
    {brightness_settings_entry, "Brightness settings", "brightness_settings", 4096, OrvexInternalApplicationFlagDefault},
    {time_settings_entry, "Time settings", "time_settings", 4096, OrvexInternalApplicationFlagDefault},
    {settings_firmware_app_entry, "Settings Firmware", "firmware", 4096, OrvexInternalApplicationFlagDefault},
    {system_settings_entry, "System Settings", "system_settings", 4096, OrvexInternalApplicationFlagDefault},
    {about_entry, "About", "about", 4096, OrvexInternalApplicationFlagDefault},
    {debug_app_list_entry, "Debug app list", "debug_app_list", 4096, OrvexInternalApplicationFlagDefault},
};
// Eleven rows, the debug list entry included.
const size_t ORVEX_SETTINGS_APPS_COUNT = sizeof(ORVEX_SETTINGS_APPS) / sizeof(ORVEX_SETTINGS_APPS[0]);
// Kept apart from ORVEX_APPS, so code that walks the ordinary applications does not come across
// these two.
const OrvexInternalApplication ORVEX_DEBUG_APPS[] = {
    {input_test_app, "Input Test", "input_test", 2048, OrvexInternalApplicationFlagDefault},
    {dummy_app, "Dummy", "dummy", 2048, OrvexInternalApplicationFlagDefault},
};
// Two rows.
const size_t ORVEX_DEBUG_APPS_COUNT = sizeof(ORVEX_DEBUG_APPS) / sizeof(ORVEX_DEBUG_APPS[0]);

// firmware_main tests this pointer for null and, in update mode, calls it before dexi_thread_start
// and dexi_run. The installer thus runs without the Init thread, the services, the hooks or the
// serial log set-up, and must not depend on them. The boot mode is already back to normal by then,
// so an interrupted install does not by itself lead to another update boot. If the installer
// returns, the system is reset. A null here would instead continue with a normal boot and make
// orvex_update_skipped return true.
void (*const ORVEX_UPDATE_INSTALLER)(void) = updater_boot_install;
