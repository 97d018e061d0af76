// The timer application's state and the helpers its scenes share. Everything here runs on the
// application's thread; widget changes take the GUI lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/event_flag.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/thread.h"
#include "front_display/front_display.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "gui_modules/mirror_card.h"
#include "gui_modules/nav_bar.h"
#include "kuvo/kuvo_app.h"
#include "kuvo_timer/kuvo_timer.h"
#include "loader/loader.h"
#include "scene_manager/scene_manager.h"
#include "status_lights/status_lights.h"
#include "widgets/kuvo_theme.h"
#include "kuvo/kuvo_transitions.h"
#include "widgets/transition_overlay.h"

#define KUVO_TAG "Kuvo"
#define KUVO_ASSETS_DIR "/ext/apps_assets/kuvo"
#define KUVO_SHARED_ASSETS_DIR "/ext/apps_assets/shared"

constexpr uint32_t kKuvoInputQueueSize = 8;
constexpr uint32_t kKuvoEventQueueSize = 8;
constexpr uint32_t kKuvoApiQueueSize = 1;
constexpr uint32_t kKuvoPriorityActive = 90;
constexpr uint32_t kKuvoPriorityIdle = 10;

enum KuvoAppRunMode : uint8_t {
    KuvoAppRunModeNormal = 0,
    KuvoAppRunModeTimer = 1,
};

enum KuvoAppPresetId : uint8_t {
    KuvoAppPresetIdKuvo = 0,
    KuvoAppPresetIdCustom = 1,
    KuvoAppPresetIdMax = 2,
};

enum KuvoAppSceneId : uint8_t {
    KuvoAppSceneIdStart = 0,
    KuvoAppSceneIdOverview = 1,
    KuvoAppSceneIdTimer = 2,
    KuvoAppSceneIdNext = 3,
    KuvoAppSceneIdProgress = 4,
    KuvoAppSceneIdEnding = 5,
    KuvoAppSceneIdFinish = 6,
    KuvoAppSceneIdSetup = 7,
    KuvoAppSceneIdSetupTimer = 8,
    KuvoAppSceneIdSetupTheme = 9,
    KuvoAppSceneIdSetupSmartHome = 10,
    KuvoAppSceneIdShowTimer = 11,
    KuvoAppSceneIdMax = 12,
};

// Values below 128 are menu or list indices.
enum KuvoCustomEvent : uint32_t {
    KuvoCustomEventIndexMax = 128,
    KuvoCustomEventTimerTick = 129,
    KuvoCustomEventTimerModeChanged = 130,
    KuvoCustomEventTimerStateChanged = 131,
    KuvoCustomEventTimerIntervalEnded = 132,
    KuvoCustomEventTimerPaused = 133,
    KuvoCustomEventTimerSkip = 134,
    KuvoCustomEventTimeIncrement = 135,
    KuvoCustomEventTimeDecrement = 136,
    KuvoCustomEventStartPressed = 137,
    KuvoCustomEventStartReleased = 138,
    KuvoCustomEventStartShortPressed = 139,
    KuvoCustomEventOkShortPressed = 140,
    KuvoCustomEventReturnToStart = 141,
    KuvoCustomEventAnimationCompleted = 142,
    KuvoCustomEventAppConfigChanged = 143,
};

enum KuvoApiMessageType : uint8_t {
    KuvoApiMessageTypeSetConfig = 0,
    KuvoApiMessageTypeShowTimer = 1,
    KuvoApiMessageTypeRequestExit = 2,
    KuvoApiMessageTypeMax = 3,
};

typedef struct {
    KuvoApiMessageType type;
    const void* data;
    DexiEventFlag* flag;
} KuvoApiMessage;

enum KuvoStatusLightsType : uint8_t {
    KuvoStatusLightsTypeOff = 0,
    KuvoStatusLightsTypeWork = 1,
    KuvoStatusLightsTypeRest = 2,
};

typedef struct {
    const char* header_image_path;
    const char* start_logo_path;
    KuvoTimerProfileId profile_id;
} KuvoAppGlobalPreset;

struct KuvoApp {
    DexiThreadId thread_id;  // the application's own thread
    DexiEventLoop* event_loop;
    DexiMessageQueue* input_queue;
    DexiMessageQueue* event_queue;
    DexiMessageQueue* api_queue;
    SceneManager* scene_manager;

    KuvoTimer* timer;
    StatusLights* status_lights;
    FrontDisplaySrv* front_display;
    Audio* audio;
    Gui* gui;
    Loader* loader;

    Widget* front_window;
    Widget* back_container;
    Widget* back_window;
    TransitionOverlay* transition_overlay;
    MirrorCard* timer_card;
    NavBar* nav_bar;
    uint32_t location_depth;    // locations pushed on the navigation bar
    bool is_card_header_shown;  // what the timer card shows (the card keeps no such state)
    bool is_card_footer_shown;

    KuvoTheme* theme;
    KuvoAppRunMode run_mode;
    KuvoAppConfig config;
    KuvoAppPresetId preset_id;
    bool show_timer_requested;
};

// ---- Scenes' helpers (kuvo_app_helpers.cpp) ----------------------------------------------------

const KuvoAppGlobalPreset* kuvo_get_global_preset(KuvoApp* app);
void kuvo_send_custom_event(KuvoApp* app, uint32_t event);
// From the GUI thread (scenes' key callbacks): never waits; a full queue drops the event.
void kuvo_send_custom_event_from_gui(KuvoApp* app, uint32_t event);
void kuvo_prepare_transition(KuvoApp* app, KuvoTransitionType type);
void kuvo_start_transition(KuvoApp* app);
void kuvo_set_status_lights(KuvoApp* app, KuvoStatusLightsType type);
void kuvo_set_matter(KuvoApp* app, bool state);
void kuvo_set_priority(KuvoApp* app, bool is_active);
void kuvo_set_front_display_blanking(KuvoApp* app, bool is_blanked);
// `name` must outlive its place on the bar (the scenes pass literals).
void kuvo_push_location(KuvoApp* app, const char* name);
void kuvo_pop_location(KuvoApp* app);
void kuvo_reset_location(KuvoApp* app);
bool kuvo_return_to_start_scene(KuvoApp* app);
void kuvo_exit(KuvoApp* app);
void kuvo_get_timer_preset(KuvoApp* app, KuvoTimerPreset* preset);
void kuvo_set_timer_preset(KuvoApp* app, const KuvoTimerPreset* preset);
void kuvo_load_app_config(KuvoApp* app);
void kuvo_apply_app_config(KuvoApp* app);
// Pauses or resumes the updater's automatic updates (when an updater runs in this image).
void kuvo_set_updates_paused(KuvoApp* app, bool is_paused);
void kuvo_play_sound(KuvoApp* app, const char* path);
// GUI lock held: the timer card's header ("ACTIVE") and footer (the remaining time).
void kuvo_show_card_header(KuvoApp* app, bool is_shown);
void kuvo_show_card_footer(KuvoApp* app, bool is_shown);
// A run takes the back display: the navigation bar gives way to the timer card, still without
// header and footer (the Timer scene shows them).
void kuvo_show_timer_card(KuvoApp* app);
// Back, ReturnToStart and the like: return to Start, or leave when Start is not in the stack.
void kuvo_return_to_start_or_exit(KuvoApp* app);
// Back or ReturnToStart: the scenes of a run that end it this way.
bool kuvo_is_leave_event(const SceneManagerEvent* event);
// Leaves a scene of a run for Start (or leaves the application) behind the Default transition.
void kuvo_leave_to_start(KuvoApp* app);
// A scene's main-layer callback (context: the application) that turns a short Start press into
// StartShortPressed and leaves every other key alone.
bool kuvo_start_key_callback(const InputEvent* event, void* context);

// One-shot event-loop timers.
DexiEventLoopTimer* run_later(DexiEventLoop* event_loop, DexiEventLoopTimerCallback callback, void* context,
                              uint32_t delay_ms);
void run_later_cancel(DexiEventLoopTimer* timer);
// The vertical slide of the application's widgets: 10 ms delay, Bézier 512, 0, 512, 2560.
void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t time_ms);

// RAII for the GUI lock around widget work.
class KuvoGuiLock {
public:
    explicit KuvoGuiLock(KuvoApp* app) : gui_(app->gui) { gui_lock(gui_); }
    ~KuvoGuiLock() { gui_unlock(gui_); }
    KuvoGuiLock(const KuvoGuiLock&) = delete;
    KuvoGuiLock& operator=(const KuvoGuiLock&) = delete;

private:
    Gui* gui_;
};
