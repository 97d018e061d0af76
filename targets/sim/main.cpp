// The simulated device's program: the unchanged firmware image on the simulated board.
//
//   orvex_sim [--data DIR] [--time real|virtual] [--stop-after MS] [--log FILE] [--console]
//             [--keys SCRIPT] [--switch POSITION] [--sound FILE] [--window] [--frames DIR] [--frames-keep N]
//             [--screenshot-at MS] [--light LUX] [--battery PERCENT] [--usb SUPPLY] [--power SCRIPT]
//             [--forward HOST_PORT:DEVICE_PORT]... [--host-service [NAME:]PORT=HOST_PORT[/udp]]...
//             [--wifi-ap SSID:SECURITY:PASSPHRASE:RSSI]... [--wifi-forward HOST_PORT:DEVICE_PORT]...
//             [--wifi-events SCRIPT]
//             [--otp FILE] [--link-faults SCRIPT] [--emmc-write-error N]... [--emmc-power-cut N]
//             [--rtc ISO8601] [--setting APP.KEY=VALUE]... [--matter SCRIPT] [--phone SCRIPT] [--ble-uart PORT]
//             [--keystore DIR] [--keystore-faults SCRIPT] [--boot-loader-faults SCRIPT] [--stage-power-cut N]
//
// It ends with status 0 at the stop time, and with the statuses of kernel/exit_status.h when the
// device resets (the launcher starts it again with the same data), halts after a crash or
// switches itself off.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boot/orvex.h"
#include "boot_loader_options.h"
#include "ble_options.h"
#include "fault_options.h"
#include "host_service_option.h"
#include "stage_options.h"
#include "forward_option.h"
#include "keystore_options.h"
#include "wifi_options.h"
#include "kernel/exit_status.h"
#include "kernel/machine.h"
#include "models/backup_domain.h"
#include "models/console.h"
#include "models/coprocessor/backup_channel.h"
#include "models/coprocessor/coprocessor.h"
#include "models/coprocessor/matter_channel.h"
#include "factory/asset_provisioning.h"
#include "factory/card_file_option.h"
#include "factory/factory_options.h"
#include "models/emmc.h"
#include "models/log_port.h"
#include "models/device_key.h"
#include "models/otp.h"
#include "models/power/power_scene.h"
#include "models/speaker.h"
#include "panel/display_options.h"
#include "panel/frames_recorder.h"
#include "panel/run_progress.h"

namespace {

struct Options {
    std::string data = "orvex-data";
    MachineClock clock = MachineClock::Real;
    MachineTime stop_after_us = kMachineTimeNever;
    std::string log;
    bool console = false;  // a shell on standard input and output
    std::string keys;      // key actions the co-processor relays (coprocessor_schedule_keys)
    std::string matter;    // the Matter controller's and switch's actions (coprocessor_schedule_matter)
    uint8_t switch_position = 0;  // where the mode switch stands at power-up (0: the timer)
    std::string sound;     // WAV file that receives what the speaker plays
    DisplayOptions displays;
    bool refresh_assets = false;  // rewrite the card's factory assets even when the bundle is unchanged
    PowerScene power;  // battery, USB supply and power script (models/power/power_scene.h)
    std::string otp;       // image of the OTP area; default DIR/otp.bin
    FaultOptions faults;   // link and storage faults to rehearse
    FactoryOptions factory;  // the clock and settings the factory sets (factory/factory_options.h)
    KeystoreOptions keystore;  // the co-processor key store's identity and faults (keystore_options.h)
    BootLoaderOptions boot_loader;  // the co-processor boot loader's faults (boot_loader_options.h)
    BleOptions ble;          // a phone near the device (ble_options.h)
};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "orvex_sim: %s\n"
                 "usage: orvex_sim [--data DIR] [--time real|virtual] [--stop-after MS] [--log FILE] [--console]\n"
                 "                 [--keys SCRIPT] [--switch 0-4] [--sound FILE] [--window] [--frames DIR] [--frames-keep N]\n"
                 "                 [--screenshot-at MS] [--light LUX] [--refresh-assets] [--battery PERCENT]\n"
                 "                 [--usb SUPPLY] [--power SCRIPT]\n"
                 "                 [--forward HOST_PORT:DEVICE_PORT]... [--host-service [NAME:]PORT=HOST_PORT[/udp]]...\n"
                 "                 [--wifi-ap SSID:SECURITY:PASSPHRASE:RSSI]... [--wifi-forward HOST_PORT:DEVICE_PORT]...\n"
                 "                 [--wifi-events SCRIPT]\n"
                 "                 [--otp FILE]\n"
                 "                 [--link-faults SCRIPT] [--emmc-write-error N]... [--emmc-power-cut N]\n"
                 "                 [--rtc ISO8601] [--setting APP.KEY=VALUE]... [--card-file /ext/PATH=FILE]...\n"
                 "                 [--matter SCRIPT] [--phone SCRIPT] [--ble-uart PORT]\n"
                 "                 [--keystore DIR] [--keystore-faults SCRIPT] [--stage-power-cut N]\n"
                 "                 [--boot-loader-faults SCRIPT]\n"
                 "                 [--backup-fault stall:BYTES|refuse:PIECE|refuse-once:PIECE]...\n",
                 problem);
    std::exit(kExitStatusUsage);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value for " + option).c_str());
            return argv[++i];
        };
        if (option == "--data") {
            options.data = value();
        } else if (option == "--time") {
            const std::string clock = value();
            if (clock == "real") options.clock = MachineClock::Real;
            else if (clock == "virtual") options.clock = MachineClock::Virtual;
            else usage("--time takes real or virtual");
        } else if (option == "--stop-after") {
            const std::string text = value();
            char* end = nullptr;
            // strtoull accepts a sign and wraps "-5" round to a huge count: only digits stand for a
            // time, and a run that stops at 0 or past the clock's range never stops at all.
            errno = 0;
            const unsigned long long ms = std::strtoull(text.c_str(), &end, 10);
            const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || *end != '\0' || errno == ERANGE || ms == 0 || ms > kMachineTimeNever / 1000 - 1)
                usage("--stop-after takes a number of milliseconds greater than 0");
            options.stop_after_us = ms * 1000;
        } else if (option == "--log") {
            options.log = value();
        } else if (option == "--console") {
            options.console = true;
        } else if (option == "--forward") {
            std::string problem;
            if (!forward_option_add(value(), &problem)) usage(problem.c_str());
        } else if (option == "--host-service") {
            std::string problem;
            if (!host_service_option_add(value(), &problem)) usage(problem.c_str());
        } else if (option == "--card-file") {
            std::string problem;
            if (!card_file_option_add(value(), &problem)) usage(problem.c_str());
        } else if (option == "--keys") {
            options.keys = value();
        } else if (option == "--matter") {
            options.matter = value();
        } else if (option == "--switch") {
            const std::string text = value();
            if (text.size() != 1 || text[0] < '0' || text[0] >= '0' + kCoprocessorSwitchPositions) {
                usage("--switch takes a position from 0 to 4");
            }
            options.switch_position = static_cast<uint8_t>(text[0] - '0');
        } else if (option == "--refresh-assets") {
            options.refresh_assets = true;
        } else if (option == "--sound") {
            options.sound = value();
        } else if (option == "--otp") {
            options.otp = value();
        } else if (std::string wifi_problem; wifi_options_parse(option, value, &wifi_problem)) {
            if (!wifi_problem.empty()) usage(wifi_problem.c_str());
        } else if (std::string problem; fault_options_parse(option, value, &options.faults, &problem) ||
                                        display_options_parse(option, value, &options.displays, &problem)) {
            if (!problem.empty()) usage(problem.c_str());
        } else if (std::string factory_problem; factory_options_parse(option, value, &options.factory, &factory_problem)) {
            if (!factory_problem.empty()) usage(factory_problem.c_str());
        } else if (keystore_options_parse(option, value, &options.keystore)) {
        } else if (std::string boot_problem; boot_loader_options_parse(option, value, &options.boot_loader, &boot_problem)) {
            if (!boot_problem.empty()) usage(boot_problem.c_str());
        } else if (std::string ble_problem; ble_options_parse(option, value, &options.ble, &ble_problem)) {
            if (!ble_problem.empty()) usage(ble_problem.c_str());
        } else if (power_scene_takes_option(option)) {
            const std::string power_problem = power_scene_parse_option(option, value(), &options.power);
            if (!power_problem.empty()) usage(power_problem.c_str());
        } else if (option == "--backup-fault") {
            std::string problem;
            backup_channel_option_parse(option, value(), &problem);
            if (!problem.empty()) usage(problem.c_str());
        } else if (std::string stage_problem; stage_options_parse(option, value, &stage_problem)) {
            if (!stage_problem.empty()) usage(stage_problem.c_str());
        } else if (option == "--help" || option == "-h") {
            usage("the simulated device");
        } else {
            usage(("unknown option " + option).c_str());
        }
    }
    return options;
}

int exit_status_of(MachineStop reason) {
    switch (reason) {
    case MachineStop::Reset: return kExitStatusReset;
    case MachineStop::Halt: return kExitStatusHalt;
    case MachineStop::PowerOff: return kExitStatusPowerOff;
    default: return kExitStatusStopTime;
    }
}

// Ends the process at once: firmware threads are still parked inside the kernel, so nothing may
// run static destructors under them.
void on_stop(MachineStop reason) {
    backup_domain_save();
    frames_recorder_finish();
    run_progress_finish();
    console_model_detach();
    log_port_flush();
    std::fflush(stdout);
    _exit(exit_status_of(reason));
}

// A forward's port was taken after the start: the run cannot give what was asked.
void on_forward_listen_failure(const std::string& problem) {
    std::fprintf(stderr, "orvex_sim: %s\n", problem.c_str());
    backup_domain_save();
    console_model_detach();
    log_port_flush();
    _exit(kExitStatusUsage);
}

constexpr int kBackupVolume = 0;
constexpr int kExternalVolume = 1;

// The factory's assets on the card: a new card gets them, a changed bundle refreshes them.
void provision_assets(const Options& options) {
    emmc_init();
    const AssetProvisioning result = provision_card_assets(ORVEX_ASSET_BUNDLE_DIR, emmc_volume_folder(kExternalVolume),
                                                           emmc_volume_folder(kBackupVolume), options.data,
                                                           options.refresh_assets);
    if (!result.problem.empty()) std::fprintf(stderr, "orvex_sim: assets not installed: %s\n", result.problem.c_str());
    if (std::string problem; !factory_options_write_settings(options.factory, emmc_volume_folder(kExternalVolume), &problem)) {
        usage(problem.c_str());
    }
    if (std::string problem; !card_file_option_write(emmc_volume_folder(kExternalVolume), emmc_volume_folder(kBackupVolume), &problem)) {
        usage(problem.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // a host peer that went away gives its writer EPIPE, not the end of the device
    const Options options = parse(argc, argv);
    if (!options.log.empty() && !log_port_open_file(options.log)) usage("cannot open the log file");
    backup_domain_set_folder(options.data);
    otp_set_file(options.otp.empty() ? options.data + "/otp.bin" : options.otp);
    device_key_set_file(options.data + "/device_key.bin");
    provision_assets(options);
    if (!options.sound.empty() && !speaker_model_record_to_wav(options.sound)) usage("cannot create the sound file");
    if (options.console) console_model_attach(STDIN_FILENO, STDOUT_FILENO);
    machine_init(options.clock);
    machine_set_stop_handler(on_stop);
    factory_options_set_rtc(options.factory);
    backup_channel_set_file(options.data + "/coprocessor_user_data.bin");
    if (std::string problem; !keystore_options_provision(options.keystore, options.data, &problem)) usage(problem.c_str());
    CoprocessorConfig coprocessor_config;
    coprocessor_config.switch_position = options.switch_position;
    wifi_options_configure(&coprocessor_config);
    ble_options_prepare(options.data);
    coprocessor_attach(coprocessor_config);
    power_scene_start(options.power);
    if (std::string problem; !forward_option_start(&problem, on_forward_listen_failure)) usage(problem.c_str());
    if (std::string problem; !wifi_options_start(&problem)) usage(problem.c_str());
    if (!options.keys.empty()) {
        const std::string problem = coprocessor_schedule_keys(options.keys);
        if (!problem.empty()) usage(("--keys: " + problem).c_str());
    }
    if (!options.matter.empty()) {
        const std::string problem = coprocessor_schedule_matter(options.matter);
        if (!problem.empty()) usage(("--matter: " + problem).c_str());
    }
    std::string problem;
    if (!fault_options_start(options.faults, &problem)) usage(problem.c_str());
    if (!keystore_options_start(options.keystore, &problem)) usage(problem.c_str());
    if (!boot_loader_options_start(options.boot_loader, options.data, &problem)) usage(problem.c_str());
    if (!display_options_apply(options.displays, &problem)) usage(problem.c_str());
    if (!ble_options_start(options.ble, &problem)) usage(problem.c_str());
    machine_start_boot([] { firmware_main(); });
    run_progress_start(options.clock, options.log.empty());
    const MachineTime stop_after_us = options.stop_after_us;
    display_options_run(options.displays, [stop_after_us] {
        machine_run_until(stop_after_us);
        on_stop(MachineStop::StopTime);
    }, &problem);
    usage(("cannot open the window: " + problem).c_str());
}
