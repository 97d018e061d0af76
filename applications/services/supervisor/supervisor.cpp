// The supervisor's thread: one event loop over a one-byte event queue and two timers. The
// warnings are bits; only the topmost (lowest) is shown, on a dimmed full-screen panel of the
// System layer of each display. Labels change under the GUI lock.
#include "supervisor/supervisor.h"

#include <cstdio>
#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/record.h"
#include "dexi/core/state.h"
#include "dexi_hal/nvm.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "intercom/intercom.h"
#include "power/power.h"
#include "storage/storage.h"
#include "toolkit/label.h"

namespace {

// Turns battery, storage and intercom trouble into on-screen warnings and, for storage, offers a
// repair on the OK key. Power, intercom and key callbacks run on other threads and only post
// events; handle() then acts on them on the supervisor's own thread. update_warnings is the one
// place that sets or clears a warning bit, and it derives the texts, the key lock and the OK
// action from the topmost bit each time. Startup subscribes first, then checks the battery and
// partitions itself, and only then runs the loop, so events arriving meanwhile wait in the queue.
constexpr const char* kTag = "Supervisor";
constexpr uint32_t kQueueDepth = 8;
constexpr uint32_t kBatteryLowShownMs = 5000;
// tick_to_die adds one to the counter per tick and the texts call the remainder "sec.", so this
// has to stay at one second.
constexpr uint32_t kCriticalTickMs = 1000;
constexpr uint32_t kRebootDelayMs = 100;
// A card that is still coming up answers "not ready" for a moment: ask a few times before
// offering to format it.
constexpr uint32_t kStatusQueries = 3;
// The pause falls only between queries: three queries with two pauses add at most 2 x 500 = 1000
// ms to the start when a volume stays missing.
constexpr uint32_t kStatusQueryPauseMs = 500;
constexpr uint32_t kPanelColor = 0x000000;
constexpr uint8_t kPanelOpacity = 0xE5;
constexpr int32_t kBackLineSpacing = 4;

struct Supervisor;
// Runs on the supervisor thread from the OK event, without the GUI lock, because the repairs take
// that lock themselves through show_texts.
typedef void (*SupervisorRepair)(Supervisor* supervisor);

struct SupervisorWarning {
    const char* front_text;
    const char* back_text;
    // While this warning is topmost, on_input returns this value for every key event it does not
    // take as an OK press.
    bool input_locked;
    // Null when the warning has no repair; OK then gets no special treatment in on_input.
    SupervisorRepair ok_action;
};

struct SupervisorGui {
    Gui* gui;
    TkObject* front_label;
    TkObject* back_label;
    TkObject* front_panel;  // the labels' dimmed backgrounds
    TkObject* back_panel;
    // This and ok_callback are copies from the row of the shown warning. They change together with
    // the labels under the GUI lock, so on_input, which runs with that lock held, sees a matching
    // set.
    bool input_locked;
    SupervisorRepair ok_callback;
    // Bit n stands for warning type n. Only the supervisor thread writes it, which is why
    // tick_to_die may read it without the GUI lock.
    uint32_t current_warnings;
};

struct Supervisor {
    DexiEventLoop* event_loop;
    DexiMessageQueue* message_queue;
    DexiEventLoopTimer* battery_low_timer;
    DexiEventLoopTimer* battery_critical_timer;
    // Counts seconds up, not down, and only while the critical warning is topmost; the texts show
    // the limit minus this value.
    uint32_t battery_critical_counter;
    Power* power;
    Storage* storage;
    Intercom* intercom;
    SupervisorGui gui;
};

// Declared ahead because the table below points at the repairs, whose bodies use helpers defined
// further down.
void make_file_system(Supervisor* supervisor);
void format_backup(Supervisor* supervisor);
void format_external(Supervisor* supervisor);

// Indexed directly by SupervisorWarningType, so the rows must keep the order of the enumerators.
// That order is also the priority: moving a row and its enumerator changes which warning hides
// which.
constexpr SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax] = {
    {"Battery not present\nConnect battery", "Battery not present\nPlease connect battery\n>_<", true, nullptr},
    {"Connect charger\nPower off in 30 sec.", "Battery critical\nPlease connect charger\nPower off in 30 sec.", false,
     nullptr},
    {"No partitions\nPress OK to format", "Incorrect partitions\nPress OK to format\nDevice will reboot", true,
     make_file_system},
    {"Backup corrupted\nPress OK to format", "Backup partition corrupted\nPress OK to format\nDevice will reboot", true,
     format_backup},
    {"Partition corrupted\nPress OK to format", "Main partition corrupted\nPress OK to format\nDevice will reboot", true,
     format_external},
    {"Battery low", "Battery low", false, nullptr},
    {"Intercom error\nReboot device", "Intercom error\nPlease reboot the device", true, nullptr},
};

// Any thread: the event waits for room in the queue.
void post(Supervisor* supervisor, SupervisorEventType type) {
    // The queue is allocated with one-byte items, so an event value must fit in 8 bits; on_queue
    // casts the byte back.
    const uint8_t item = type;
    dexi_check(dexi_message_queue_put(supervisor->message_queue, &item, DexiWaitForever) == DexiStatusOk);
}

// ---- Labels ------------------------------------------------------------------------------------

Widget* system_root(Supervisor* supervisor, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(supervisor->gui.gui, GuiLayerIdSystem), display);
}

// A dimmed panel over the whole display with the text centred in it.
TkObject* create_label(Supervisor* supervisor, GuiDisplayId display, TkObject** panel_out) {
    // The caller holds the GUI lock, as update_warnings does, since this adds objects to the
    // System layer's tree.
    TkObject* root = widget_get_object(system_root(supervisor, display));
    TkObject* panel = tk_object_create_plain(root);
    tk_object_set_size(panel, tk_percent(100), tk_percent(100));
    tk_object_set_style_color(panel, TkStyleBackgroundColor, tk_color_hex(kPanelColor));
    tk_object_set_style_number(panel, TkStyleBackgroundOpacity, kPanelOpacity);
    tk_object_set_style_number(panel, TkStyleBorderWidth, 0);
    tk_object_set_scrollbar_mode(panel, TkScrollbarOff);
    TkObject* label = tk_label_create(panel);
    tk_object_set_align(label, TkAlignCenter);
    tk_object_set_style_number(label, TkStyleTextAlign, TkTextAlignCenter);
    tk_object_set_style_color(label, TkStyleTextColor, kTkColorWhite);
    if (display == GuiDisplayIdBack) {
        tk_object_set_style_number(label, TkStyleTextLineSpace, kBackLineSpacing);
    } else {
        // The front's 72 columns hold about 12 letters: longer lines scroll round.
        tk_object_set_width(label, tk_percent(100));
        tk_label_set_long_mode(label, TkLabelLongScrollCircular);
    }
    *panel_out = panel;
    return label;
}

void free_label(TkObject** label, TkObject** panel) {
    if (*panel == nullptr) return;
    // The label was created as a child of the panel, so deleting the panel takes the label with
    // it. Both pointers are then cleared, which is how update_warnings knows to build them again.
    tk_object_delete(*panel);
    *panel = nullptr;
    *label = nullptr;
}

void show_texts(Supervisor* supervisor, const char* front, const char* back) {
    gui_lock(supervisor->gui.gui);
    // A label is null while no warning is shown, and its text is then skipped.
    if (supervisor->gui.front_label) tk_label_set_text(supervisor->gui.front_label, front);
    if (supervisor->gui.back_label) tk_label_set_text(supervisor->gui.back_label, back);
    gui_unlock(supervisor->gui.gui);
}

struct CountdownTexts {
    char front[64];
    char back[96];
};

// The critical warning with the seconds left, never below 0.
CountdownTexts countdown_texts(uint32_t counter) {
    // The comparison comes before the subtraction because unsigned values would wrap below zero.
    // With a limit of 30, a counter of 12 leaves 18, and 30 or more leaves 0.
    const size_t left = counter < kSupervisorBatteryCriticalSeconds ? kSupervisorBatteryCriticalSeconds - counter : 0;
    CountdownTexts texts{};
    std::snprintf(texts.front, sizeof(texts.front), "Connect charger\nPower off in %zu sec.", left);
    // With a two-digit count this text takes 61 bytes including the terminator, well inside the 96
    // of the buffer; the front text takes 37 of 64.
    std::snprintf(texts.back, sizeof(texts.back), "Battery critical\nPlease connect charger\nPower off in %zu sec.", left);
    return texts;
}

// Scans from bit 0 up and returns the first one set, or -1 for none. For example 0x22 (bits 1 and
// 5) gives 1, and once bit 1 is cleared, 5.
int32_t topmost(const SupervisorGui& gui) {
    for (int32_t type = 0; type < SupervisorWarningTypeMax; ++type) {
        if (gui.current_warnings & (1u << type)) return type;
    }
    return -1;
}

// Under the GUI lock: the labels show the topmost warning, or go.
void update_warnings(Supervisor* supervisor, SupervisorWarningType type, bool active) {
    // Setting a bit already set or clearing one already clear is harmless: the display is simply
    // worked out again. So the low warning may be cleared both by its timer and by the power
    // service.
    SupervisorGui& gui = supervisor->gui;
    gui_lock(gui.gui);
    if (active) gui.current_warnings |= 1u << type;
    else gui.current_warnings &= ~(1u << type);
    // The warning shown need not be the one just changed. Clearing the topmost uncovers the next
    // one, and setting a lower one leaves the display as it was.
    const int32_t shown = topmost(gui);
    if (shown < 0) {
        free_label(&gui.front_label, &gui.front_panel);
        free_label(&gui.back_label, &gui.back_panel);
        // Without a warning the key lock and the OK action must go too, or on_input would go on
        // holding back keys behind an empty screen.
        gui.input_locked = false;
        gui.ok_callback = nullptr;
    } else {
        const SupervisorWarning& row = supervisor_warnings[shown];
        gui.input_locked = row.input_locked;
        gui.ok_callback = row.ok_action;
        // Panels are built only when the first warning appears; a change from one warning to
        // another reuses them and replaces the text.
        if (gui.back_label == nullptr) gui.back_label = create_label(supervisor, GuiDisplayIdBack, &gui.back_panel);
        if (gui.front_label == nullptr) gui.front_label = create_label(supervisor, GuiDisplayIdFront, &gui.front_panel);
        // A countdown frozen under a higher warning comes back where it stopped.
        const CountdownTexts countdown = countdown_texts(supervisor->battery_critical_counter);
        // The critical warning takes its texts from the counter instead of its row, so the seconds
        // are right whenever it comes to the top.
        const bool critical = shown == SupervisorWarningTypeBatteryCritical;
        tk_label_set_text(gui.back_label, critical ? countdown.back : row.back_text);
        tk_label_set_text(gui.front_label, critical ? countdown.front : row.front_text);
    }
    gui_unlock(gui.gui);
}

// ---- Repairs -----------------------------------------------------------------------------------

void reboot_after_repair(Supervisor* supervisor) {
    // Reached after a failed repair as well as a successful one: the partitions are checked only
    // at start, so the reboot is what shows whether the warning still applies.
    dexi_hal_nvm_reset();
    DEXI_LOG_I(kTag, "Rebooting...");
    dexi_delay_ms(kRebootDelayMs);
    power_reboot(supervisor->power, PowerRebootNormal);
}

void make_file_system(Supervisor* supervisor) {
    // The text goes up before the work starts because the call below keeps this thread busy;
    // events queue up until it returns.
    show_texts(supervisor, "Creating filesystem...\nPlease wait", "Creating filesystem...\nPlease wait");
    DEXI_LOG_I(kTag, "Creating filesystem...");
    const FS_Error error = storage_sd_make_filesystem(supervisor->storage, "/");
    if (error == FSE_OK) DEXI_LOG_I(kTag, "Filesystem was successfully created");
    else DEXI_LOG_E(kTag, "Failed to make filesystem: %s", storage_error_get_desc(error));
    reboot_after_repair(supervisor);
}

void format_backup(Supervisor* supervisor) {
    show_texts(supervisor, "Formatting backup...\nPlease wait", "Formatting backup partition...\nPlease wait");
    DEXI_LOG_I(kTag, "Formatting backup partition...");
    const FS_Error error = storage_sd_format(supervisor->storage, "/bkp");
    if (error == FSE_OK) DEXI_LOG_I(kTag, "Backup partition formatted successfully");
    else DEXI_LOG_E(kTag, "Failed to format backup partition: %s", storage_error_get_desc(error));
    reboot_after_repair(supervisor);
}

void format_external(Supervisor* supervisor) {
    show_texts(supervisor, "Formatting external...\nPlease wait", "Formatting external partition...\nPlease wait");
    DEXI_LOG_I(kTag, "Formatting external partition...");
    const FS_Error error = storage_sd_format(supervisor->storage, "/ext");
    if (error == FSE_OK) DEXI_LOG_I(kTag, "External partition formatted successfully");
    else DEXI_LOG_E(kTag, "Failed to format external partition: %s", storage_error_get_desc(error));
    reboot_after_repair(supervisor);
}

// ---- Events ------------------------------------------------------------------------------------

void tick_to_die(Supervisor* supervisor) {
    // Ticks do nothing while a higher warning covers this one, which freezes the countdown. This
    // also drops a tick that was already queued when the warning was cleared.
    if (topmost(supervisor->gui) != SupervisorWarningTypeBatteryCritical) return;
    if (supervisor->battery_critical_counter < kSupervisorBatteryCriticalSeconds) ++supervisor->battery_critical_counter;
    const CountdownTexts texts = countdown_texts(supervisor->battery_critical_counter);
    show_texts(supervisor, texts.front, texts.back);
    // At the limit the counter stays put, so if the device is still running, each later tick with
    // this warning on top reaches power_off again.
    if (supervisor->battery_critical_counter < kSupervisorBatteryCriticalSeconds) return;
    DEXI_LOG_I(kTag, "Battery critical timeout reached");
    if (!power_off(supervisor->power)) DEXI_LOG_E(kTag, "Power off failed");
}

void handle(Supervisor* supervisor, SupervisorEventType type) {
    switch (type) {
    case SupervisorEventTypeBatteryCriticalStart:
        DEXI_LOG_I(kTag, "Battery critical warning received");
        // The counter is reset before update_warnings, which draws the countdown from it; the
        // other way round the first text would show the seconds left over from an earlier warning.
        supervisor->battery_critical_counter = 0;
        update_warnings(supervisor, SupervisorWarningTypeBatteryCritical, true);
        dexi_event_loop_timer_start(supervisor->battery_critical_timer, kCriticalTickMs);
        break;
    case SupervisorEventTypeBatteryCriticalStop:
        DEXI_LOG_I(kTag, "Clearing battery critical warning");
        dexi_event_loop_timer_stop(supervisor->battery_critical_timer);
        update_warnings(supervisor, SupervisorWarningTypeBatteryCritical, false);
        break;
    case SupervisorEventTypeBatteryLowStart:
        DEXI_LOG_I(kTag, "Battery low warning received");
        update_warnings(supervisor, SupervisorWarningTypeBatteryLow, true);
        // The one-shot timer ends in the same BatteryLowStop event the power service sends. The
        // time runs from this event, even while a higher warning covers the low one.
        dexi_event_loop_timer_start(supervisor->battery_low_timer, kBatteryLowShownMs);
        break;
    case SupervisorEventTypeBatteryLowStop:
        DEXI_LOG_I(kTag, "Clearing battery low warning");
        dexi_event_loop_timer_stop(supervisor->battery_low_timer);
        update_warnings(supervisor, SupervisorWarningTypeBatteryLow, false);
        break;
    case SupervisorEventTypeBatteryNotPresent:
        DEXI_LOG_I(kTag, "Battery not present warning received");
        update_warnings(supervisor, SupervisorWarningTypeBatteryNotReady, true);
        break;
    case SupervisorEventTypeBatteryPresent:
        DEXI_LOG_I(kTag, "Battery present event received");
        update_warnings(supervisor, SupervisorWarningTypeBatteryNotReady, false);
        break;
    case SupervisorEventTypeTickToDie:
        tick_to_die(supervisor);
        break;
    case SupervisorEventTypeIntercomError:
        DEXI_LOG_E(kTag, "Intercom error received");
        update_warnings(supervisor, SupervisorWarningTypeIntercomError, true);
        break;
    case SupervisorEventTypeOKPressed:
        DEXI_LOG_I(kTag, "OK pressed event received");
        // The action is looked up when the event is handled, not when the key was pressed, and it
        // is null if the warnings have changed to one without a repair.
        if (supervisor->gui.ok_callback) supervisor->gui.ok_callback(supervisor);
        break;
    default:
        // An event type added without a case here stops the device on its first delivery.
        dexi_crash("Unknown supervisor event");
    }
}

void on_queue(DexiMessageQueue* queue, void* context) {
    uint8_t item = 0;
    // Takes everything waiting without blocking, so one wake-up may handle several events, in the
    // order they were posted.
    while (dexi_message_queue_get(queue, &item, 0) == DexiStatusOk) {
        handle(static_cast<Supervisor*>(context), static_cast<SupervisorEventType>(item));
    }
}

void on_low_timer(void* context) {
    post(static_cast<Supervisor*>(context), SupervisorEventTypeBatteryLowStop);
}

void on_critical_timer(void* context) {
    post(static_cast<Supervisor*>(context), SupervisorEventTypeTickToDie);
}

// The power service's thread.
void on_power_event(const void* message, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    // Power events other than these six are ignored.
    switch (static_cast<const PowerEvent*>(message)->type) {
    case PowerEventBatteryLowStart: post(supervisor, SupervisorEventTypeBatteryLowStart); break;
    case PowerEventBatteryLowStop: post(supervisor, SupervisorEventTypeBatteryLowStop); break;
    case PowerEventBatteryCriticalStart: post(supervisor, SupervisorEventTypeBatteryCriticalStart); break;
    case PowerEventBatteryCriticalStop: post(supervisor, SupervisorEventTypeBatteryCriticalStop); break;
    case PowerEventBatteryNotPresent: post(supervisor, SupervisorEventTypeBatteryNotPresent); break;
    case PowerEventBatteryPresent: post(supervisor, SupervisorEventTypeBatteryPresent); break;
    default: break;
    }
}

// The link's threads.
void on_intercom_state(const void* item, void* context) {
    // Relies on the order of IntercomStatus: values up to and including IntercomStatusUnknown are
    // passed over, and anything above counts as an error. No event clears that warning again.
    if (*static_cast<const IntercomStatus*>(item) > IntercomStatusUnknown) {
        post(static_cast<Supervisor*>(context), SupervisorEventTypeIntercomError);
    }
}

// The GUI thread with the GUI lock held: it must not wait for the supervisor, which may be
// waiting for that lock, so a key that finds the queue full is dropped.
bool on_input(const InputEvent* event, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    // Only the press itself is taken; other event types of the OK key fall through to
    // input_locked. The repair is queued rather than run here, since it would hold up the GUI
    // thread.
    if (supervisor->gui.ok_callback && event->key == InputKeyOk && event->type == InputTypePress) {
        const uint8_t item = SupervisorEventTypeOKPressed;
        if (dexi_message_queue_put(supervisor->message_queue, &item, 0) != DexiStatusOk) DEXI_LOG_W(kTag, "Queue full");
        return true;
    }
    return supervisor->gui.input_locked;
}

bool volume_missing(Supervisor* supervisor, const char* path) {
    // Any status but FSE_OK counts as missing, whatever the reason.
    return storage_sd_status(supervisor->storage, path) != FSE_OK;
}

void check_partitions(Supervisor* supervisor) {
    bool backup_missing = false;
    bool external_missing = false;
    for (uint32_t query = 0; query < kStatusQueries; ++query) {
        if (query > 0) dexi_delay_ms(kStatusQueryPauseMs);
        // Both volumes are asked again in each round and only the last round counts, so a volume
        // that was late but has come up raises no warning.
        backup_missing = volume_missing(supervisor, "/bkp");
        external_missing = volume_missing(supervisor, "/ext");
        if (!backup_missing && !external_missing) break;
    }
    // Two missing volumes raise one warning of their own, whose repair makes the whole file
    // system, instead of the two single-partition warnings.
    if (backup_missing && external_missing) {
        DEXI_LOG_E(kTag, "No partitions found");
        update_warnings(supervisor, SupervisorWarningTypeStorageNoPartitions, true);
    } else if (backup_missing) {
        DEXI_LOG_E(kTag, "Backup partition not found");
        update_warnings(supervisor, SupervisorWarningTypeStorageNoBackup, true);
    } else if (external_missing) {
        DEXI_LOG_E(kTag, "External partition not found");
        update_warnings(supervisor, SupervisorWarningTypeStorageNoExternal, true);
    } else {
        DEXI_LOG_I(kTag, "All partitions are OK");
    }
}

}  // namespace

int32_t supervisor_start(void* context) {
    (void)context;
    // The zeroed memory is the valid starting state: no warnings, no labels, no OK action, keys
    // not locked and the counter at 0.
    auto* supervisor = static_cast<Supervisor*>(calloc(1, sizeof(Supervisor)));  // on the device heap, as every service
    supervisor->event_loop = dexi_event_loop_alloc();
    supervisor->message_queue = dexi_message_queue_alloc(kQueueDepth, 1);
    supervisor->battery_low_timer =
        dexi_event_loop_timer_alloc(supervisor->event_loop, on_low_timer, DexiEventLoopTimerTypeOnce, supervisor);
    supervisor->battery_critical_timer =
        dexi_event_loop_timer_alloc(supervisor->event_loop, on_critical_timer, DexiEventLoopTimerTypePeriodic, supervisor);
    dexi_event_loop_subscribe_message_queue(supervisor->event_loop, supervisor->message_queue, DexiEventLoopEventIn,
                                            on_queue, supervisor);
    supervisor->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    supervisor->gui.gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    supervisor->storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    supervisor->intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    // From here on other threads may post, so the queue must already exist. The loop is not
    // running yet; up to eight events are held, and a further sender waits.
    dexi_pubsub_subscribe(power_get_pubsub(supervisor->power), on_power_event, supervisor);
    dexi_state_subscribe(intercom_get_state(supervisor->intercom), on_intercom_state, supervisor);
    // The GUI thread calls the layer's callbacks with this lock held, so the list is changed under
    // it too.
    gui_lock(supervisor->gui.gui);
    gui_layer_add_input_callback(gui_get_layer(supervisor->gui.gui, GuiLayerIdSystem), on_input, supervisor);
    gui_unlock(supervisor->gui.gui);
    // Asked after subscribing, so a battery already absent at start is noticed and a change from
    // now on arrives as an event.
    if (!power_is_battery_ready(supervisor->power)) {
        update_warnings(supervisor, SupervisorWarningTypeBatteryNotReady, true);
    }
    check_partitions(supervisor);
    dexi_event_loop_run(supervisor->event_loop);
    // The loop is meant to run for good; there is no clean-up path, so coming back from it is
    // fatal.
    dexi_crash("Supervisor event loop ended");
}
