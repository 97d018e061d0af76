// The "matter" command: a nested shell on the same pipe with the Matter console's commands, which
// run in that shell's thread. Matter events are printed above the input line by a printer thread
// of the console: the service publishes on its own thread, which must never wait for a shell that
// may itself be waiting for the service.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cli/cli.h"
#include "dexi/core/check.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "matter/matter.h"

namespace {

// Runs an interactive console around one MatterConsole that lives on matter_cli's stack and is the
// context for the banner, the commands, the event callback and the printer thread. Commands turn
// their words into calls on the Matter service and print the outcome. Events travel separately,
// from on_event through a bounded queue to print_events and on to the shell. Because these parts
// borrow the console, matter_cli shuts them down in order before returning: the shell, the
// subscription, the printer, and then the objects they used.
constexpr uint32_t kEventQueueLength = 8;
constexpr uint32_t kPrinterStackSize = 1024;
constexpr const char* kDoneText = "Done. Please do a manual hardware reset of both chips.\r\n";

struct MatterConsole {
    MatterSrv* matter;
    // Still null while the commands are registered, because the shell is allocated with the
    // finished registry. The printer uses it, so that thread may start only after it is set.
    CliShell* shell;
    DexiMessageQueue* events;
};

// The stop mark travels in the same queue as the events, so those queued ahead of it are still
// printed. When it is set, the event part is not read.
struct ConsoleEvent {
    bool stop;  // the printer ends
    MatterEvent event;
};

// The longest result, "OFF" with its colour and reset sequences, is 20 characters and a
// terminator, which fits the 48 and 64 byte buffers of the callers. The reset at the end keeps the
// colour from running into later text.
void format_switch(char* text, size_t size, bool state) {
    snprintf(text, size, "Switch: %s%s%s", state ? "\033[32m" : "\033[31m", state ? "ON" : "OFF", "\033[0m");
}

const char* commissioning_name(MatterCommissioningStatus status) {
    static constexpr const char* kNames[MatterCommissioningStatusMAX] = {"never started", "started", "complete", "failed"};
    // The status is checked before it is used as an index: 3 gives "failed", while 4 or more gives
    // "unknown" and does not read past the table.
    return status < MatterCommissioningStatusMAX ? kNames[status] : "unknown";
}

void motd(void* context) {
    auto* console = static_cast<MatterConsole*>(context);
    printf("\r\n");
    printf("\33[30m\33[107m   ↓  Matter  \33[0m\r\n");
    printf("\33[30m\33[107m  ↗ ↖ CLI     \33[0m\r\n");
    printf("\r\n");
    char text[48];
    bool state = false;
    if (matter_get_switch_state(console->matter, &state)) {
        format_switch(text, sizeof text, state);
    } else {
        snprintf(text, sizeof text, "service unavailable");
    }
    printf("  %s\r\n", text);
}

// Service thread: hands the event over without waiting.
void on_event(const void* message, void* context) {
    auto* console = static_cast<MatterConsole*>(context);
    // The event is copied by value, so the printer does not need the publisher's message once this
    // callback has returned.
    ConsoleEvent event{false, *static_cast<const MatterEvent*>(message)};
    // If kEventQueueLength entries are already waiting, the put fails and the event is dropped, so
    // the printed lines are not a full history. Waiting here would hold up the service thread.
    dexi_message_queue_put(console->events, &event, 0);
}

int32_t print_events(void* context) {
    auto* console = static_cast<MatterConsole*>(context);
    ConsoleEvent event;
    while (dexi_message_queue_get(console->events, &event, DexiWaitForever) == DexiStatusOk && !event.stop) {
        char text[64];
        if (event.event.type == MatterEventTypeSwitchState) {
            format_switch(text, sizeof text, event.event.switch_state.value);
        } else {
            snprintf(text, sizeof text, "Commissioning status: %s", commissioning_name(event.event.commissioning.status));
        }
        cli_shell_notification_print(console->shell, text);
    }
    return 0;
}

MatterSrv* matter_of(void* context) { return static_cast<MatterConsole*>(context)->matter; }

// The index of the first word of `args` among `names` (case ignored), or -1.
int word_index(DexiString* args, const char* const* names, size_t count) {
    DexiString* word = dexi_string_alloc();
    int found = -1;
    if (args_read_string_and_trim(args, word)) {
        // The search ends at the first match. A missing word leaves -1, just as an unknown one
        // does, so callers show their usage text for both.
        for (size_t i = 0; i < count && found < 0; ++i) {
            if (strcasecmp(dexi_string_get_cstr(word), names[i]) == 0) found = static_cast<int>(i);
        }
    }
    dexi_string_free(word);
    return found;
}

void command_switch(PipeSide*, DexiString* args, void* context) {
    // The order matters: index 1 is taken as on.
    static constexpr const char* kStates[] = {"OFF", "ON"};
    const int state = word_index(args, kStates, 2);
    if (state < 0) {
        printf("Usage: switch <state>\r\n  state: on|off\r\n");
        return;
    }
    if (!matter_set_switch_state(matter_of(context), state == 1)) printf("\033[31mfailed to set the switch\r\n\033[0m");
}

void command_startup(PipeSide*, DexiString* args, void* context) {
    // The index is cast straight to MatterSwitchStartupMode, so this order must follow the enum's
    // values: "toggle" is at 2, which is MatterSwitchStartupModeToggle.
    static constexpr const char* kModes[] = {"OFF", "ON", "TOGGLE", "LAST"};
    const int mode = word_index(args, kModes, 4);
    if (mode < 0) {
        printf("Usage: startup <mode>\r\n  mode: off|on|toggle|last\r\n");
        return;
    }
    if (!matter_set_switch_startup_mode(matter_of(context), static_cast<MatterSwitchStartupMode>(mode))) {
        printf("\033[31mfailed to set the start-up mode\r\n\033[0m");
    }
}

void command_reset(PipeSide*, DexiString*, void* context) {
    matter_factory_reset(matter_of(context));
    printf("%s", kDoneText);
}

void command_comm(PipeSide*, DexiString*, void* context) {
    DexiString* qr_code = dexi_string_alloc();
    DexiString* manual_code = dexi_string_alloc();
    // Zero seconds is the failure value, and the two texts are printed only when it is not
    // returned. They belong to this function and are freed on both paths.
    const size_t seconds = matter_enable_commissioning(matter_of(context), qr_code, manual_code);
    if (seconds == 0) {
        printf("\033[31mfailed to enable commissioning\r\n\033[0m");
    } else {
        printf("Manual pairing code : %s\r\n", dexi_string_get_cstr(manual_code));
        printf("QR code payload     : %s\r\n", dexi_string_get_cstr(qr_code));
        printf("Ready to pair for   : %zu seconds\r\n", seconds);
    }
    dexi_string_free(qr_code);
    dexi_string_free(manual_code);
}

void command_fabrics(PipeSide*, DexiString*, void* context) {
    const size_t count = matter_commissioned_fabrics(matter_of(context)).count;
    if (count == 0) {
        printf("device is not commissioned to any fabric\r\n");
    } else {
        printf("device is commissioned to %zu fabrics\r\n", count);
    }
}

void command_cd(PipeSide*, DexiString* args, void* context) {
    MatterSrv* matter = matter_of(context);
    // Trimming comes first so that an argument of blanks alone shows the settings and does not
    // write an empty selection.
    dexi_string_trim(args, " \r\n\t");
    if (!dexi_string_empty(args)) {
        printf(matter_set_wanted_cd_selection(matter, dexi_string_get_cstr(args)) ? kDoneText : "Failed to set configuration\r\n");
        return;
    }
    // This is the selection read at start, so after `cd dev` it goes on showing the old one until
    // the service starts again. The active one below can differ from it: with "dev" configured but
    // its file empty, the search moves on to "certification".
    const char* wanted = matter_get_wanted_cd_selection(matter);
    printf("configured CD      : %s\r\n", wanted[0] != '\0' ? wanted : "<not set>");
    printf("de facto active CD : %s\r\n", matter_get_de_facto_cd_selection(matter));
    printf("\r\nuse `cd <certificate_name>` to configure new CD\r\n");
    printf("\r\navailable CDs:\r\n");
    printf("  dev: for in-house development and testing\r\n");
    printf("  certification: for performing certification testing\r\n");
    printf("  production: for end users\r\n");
}

struct ConsoleCommand {
    const char* name;
    CliRegistryCommandExecuteCallback callback;
};

// A command exists once it is listed here; matter_cli registers the entries in a loop, each with
// the console as its context.
constexpr ConsoleCommand kCommands[] = {
    {"switch", command_switch}, {"startup", command_startup}, {"reset", command_reset},
    {"comm", command_comm},     {"fabrics", command_fabrics}, {"cd", command_cd},
};

}  // namespace

void matter_cli(PipeSide* pipe, DexiString*, void*) {
    // At start the service is up within its initialization limits, even with no co-processor.
    MatterConsole console{};
    console.matter = static_cast<MatterSrv*>(dexi_record_open(RECORD_MATTER));
    console.events = dexi_message_queue_alloc(kEventQueueLength, sizeof(ConsoleEvent));
    CliRegistry* registry = cli_registry_alloc();
    for (const ConsoleCommand& command : kCommands) {
        cli_registry_add_command(registry, command.name, CliCommandFlagParallelSafe | CliCommandFlagUseShellThread,
                                 command.callback, &console);
    }
    console.shell = cli_shell_alloc(motd, &console, pipe, registry, nullptr);
    cli_shell_set_prompt(console.shell, "matter");
    cli_shell_set_nested(console.shell);
    DexiThread* printer = dexi_thread_alloc_ex("MatterCliEvents", kPrinterStackSize, print_events, &console);
    dexi_thread_start(printer);
    // Subscribing comes last, when the queue, the shell and the printer that an event needs are
    // all in place.
    DexiPubSubSubscription* subscription = dexi_pubsub_subscribe(matter_get_pubsub(console.matter), on_event, &console);
    cli_shell_start(console.shell);
    cli_shell_join(console.shell);
    // Unsubscribing before the stop mark is queued keeps new events from being put behind it,
    // where nobody would read them.
    dexi_pubsub_unsubscribe(matter_get_pubsub(console.matter), subscription);
    const ConsoleEvent stop{true, {}};
    // Waiting is fine here because the printer is still emptying the queue, so a full one gets
    // room. The result is checked because without the mark the join below would not return.
    dexi_check(dexi_message_queue_put(console.events, &stop, DexiWaitForever) == DexiStatusOk);
    dexi_thread_join(printer);
    dexi_thread_free(printer);
    // The printer prints through the shell, so the shell is freed only after the join, and the
    // registry only after the shell that was given it.
    cli_shell_free(console.shell);
    cli_registry_free(registry);
    dexi_message_queue_free(console.events);
    dexi_record_close(RECORD_MATTER);
}
