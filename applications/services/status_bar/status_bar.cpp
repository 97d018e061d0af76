// The status bar thread. Subscription callbacks run in the publishers' threads and only raise
// custom events; the widgets change here, under the GUI lock.
#include "status_bar/status_bar.h"

#include <cstdlib>
#include <new>

#include "audio/audio.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/record.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "power/power.h"
#include "status_bar/status_bar_indicators.h"

namespace {

// Keeps the battery, USB and sound icons in step with the power and audio services. status_bar_srv
// reads the present state, builds the icons from it, then subscribes and stays in its event loop.
// Later changes reach the loop as the bits below, without values: on_update asks the services for
// the current state when it runs. Each kind of change has its own bit, so one on_update call can
// serve several, such as 3 for charging state and charge amount together.
enum StatusBarUpdateEvent : uint32_t {
    StatusBarUpdateEventPowerChargingState = 1,
    StatusBarUpdateEventPowerChargeAmount = 2,
    StatusBarUpdateEventAudioVolume = 4,
    StatusBarUpdateEventUsbConnectionState = 8,
};

// Passed as context to each callback, so it must outlive the subscriptions. The handles are filled
// in before the first subscription and not changed afterwards.
struct StatusBar {
    DexiEventLoop* event_loop;
    Gui* gui;
    Power* power;
    Audio* audio;
    StatusBarIndicators indicators;
};

// A fully charged battery shows 100 whatever the gauge says.
uint8_t shown_charge(const PowerInfo& info) { return info.is_full_charged ? 100 : info.charge; }

void on_power_event(const void* message, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    switch (static_cast<const PowerEvent*>(message)->type) {
    case PowerEventChargingStateUpdate:
        dexi_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventPowerChargingState);
        break;
    case PowerEventChargeAmountUpdate:
        dexi_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventPowerChargeAmount);
        break;
    case PowerEventUsbConnectionStateUpdate:
        dexi_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventUsbConnectionState);
        break;
    // Other power events change nothing that the bar shows, so they do not wake its thread.
    default:
        break;
    }
}

void on_audio_event(const void* message, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    if (static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
        dexi_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventAudioVolume);
    }
}

// Reads whatever the raised bits call for first and takes the GUI lock only then, so the GUI is
// not held up while other services answer.
void on_update(uint32_t events, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    PowerInfo info{};
    // Both bits need the same snapshot, so one read serves them and the two battery widgets agree
    // with each other.
    if (events & (StatusBarUpdateEventPowerChargingState | StatusBarUpdateEventPowerChargeAmount)) {
        power_get_info(bar->power, &info);
    }
    // False also when the bit is not raised, which does no harm because the widget is set only
    // under the same bit. The volume below follows the same pattern.
    const bool usb = (events & StatusBarUpdateEventUsbConnectionState) && power_is_usb_connected(bar->power);
    const float volume = (events & StatusBarUpdateEventAudioVolume) ? audio_get_volume(bar->audio) : 0.0f;
    gui_lock(bar->gui);
    StatusBarIndicators* indicators = &bar->indicators;
    if (events & StatusBarUpdateEventPowerChargingState) status_bar_set_battery_charging(indicators, info.is_charging);
    if (events & StatusBarUpdateEventPowerChargeAmount) status_bar_set_battery_charge(indicators, shown_charge(info));
    if (events & StatusBarUpdateEventUsbConnectionState) status_bar_set_usb(indicators, usb);
    // The icon tells only silent from audible: any volume above zero counts as sound on.
    if (events & StatusBarUpdateEventAudioVolume) status_bar_set_sound(indicators, volume > 0.0f);
    gui_unlock(bar->gui);
}

}  // namespace

int32_t status_bar_srv(void*) {
    // Service state lives on the device heap, as every firmware allocation should: the service never
    // ends, and what it holds goes with the machine.
    auto* bar = new (calloc(1, sizeof(StatusBar))) StatusBar{};
    bar->event_loop = dexi_event_loop_alloc();
    bar->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    bar->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    bar->audio = static_cast<Audio*>(dexi_record_open(RECORD_AUDIO));
    // Subscriptions report changes only, so the starting state has to be fetched here.
    PowerInfo info{};
    power_get_info(bar->power, &info);
    const bool usb = power_is_usb_connected(bar->power);
    const float volume = audio_get_volume(bar->audio);

    // Held from building to the last initial value, so that the icons are not drawn half set.
    gui_lock(bar->gui);
    TkObject* parent = widget_get_object(gui_layer_get_root_widget(gui_get_layer(bar->gui, GuiLayerIdSystem), GuiDisplayIdBack));
    status_bar_indicators_build(&bar->indicators, parent);
    status_bar_set_battery_error(&bar->indicators, false);
    status_bar_set_battery_charging(&bar->indicators, info.is_charging);
    status_bar_set_battery_charge(&bar->indicators, shown_charge(info));
    status_bar_set_usb(&bar->indicators, usb);
    status_bar_set_sound(&bar->indicators, volume > 0.0f);
    gui_unlock(bar->gui);

    // Set before the subscriptions, so that the first event raised by a publisher already finds
    // its handler.
    dexi_event_loop_set_custom_event_callback(bar->event_loop, on_update, bar);
    dexi_pubsub_subscribe(power_get_pubsub(bar->power), on_power_event, bar);
    dexi_pubsub_subscribe(audio_get_pubsub(bar->audio), on_audio_event, bar);
    // Published last, when the icons exist and the subscriptions are in place.
    dexi_record_create(RECORD_STATUS_BAR, bar);
    dexi_event_loop_run(bar->event_loop);
    // The loop is meant to run for the life of the system; returning would leave subscribers and
    // an open record pointing to a bar that nobody serves.
    dexi_crash("StatusBarSrv event loop ended");
}
