// The timer application's body: creation and destruction, the three queues its loop serves
// (Back presses, custom events, the API of other threads) and the entry point.
#include "kuvo/kuvo_app_i.h"

#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "kuvo/kuvo_scenes.h"

namespace {

// Runs the application on one event loop that serves three queues, so key presses, custom events
// and calls from other threads reach the scenes one at a time on the application's own thread.
// kuvo_app builds a zeroed KuvoApp, runs the loop until kuvo_exit stops it, then tears everything
// down. A call from another thread travels as a message with a locked flag, and its caller sleeps
// until that flag is unlocked. The record is published last and withdrawn first, so it exists only
// while the queues and the scene manager do.
constexpr int32_t kBackContainerSpacing = 2;
constexpr int32_t kNavBarHeight = 20;
constexpr int32_t kNavBarPadding = 2;
constexpr int32_t kTimerCardY = 2;

// The main layer's callback (GUI thread): only short Back presses are the application's; every
// other key belongs to the current scene's own callback.
bool kuvo_input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (event->key != InputKeyBack || event->type != InputTypeShort) return false;
    // Never wait here: the GUI thread holds the GUI lock, which the application may be waiting for.
    if (dexi_message_queue_put(app->input_queue, event, 0) != DexiStatusOk) {
        DEXI_LOG_W(KUVO_TAG, "Back press dropped: input queue full");
    }
    // A dropped press is still reported as taken, because the Back key belongs to the application
    // either way.
    return true;
}

void input_queue_callback(DexiMessageQueue* queue, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    InputEvent event;
    // The event's fields are not read, because kuvo_input_callback queues nothing but short Back
    // presses.
    if (dexi_message_queue_get(queue, &event, 0) != DexiStatusOk) return;
    if (!scene_manager_handle_back_event(app->scene_manager)) kuvo_exit(app);
}

void event_queue_callback(DexiMessageQueue* queue, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    uint32_t event = 0;
    if (dexi_message_queue_get(queue, &event, 0) != DexiStatusOk) return;
    scene_manager_handle_custom_event(app->scene_manager, event);
}

// The caller is still blocked in api_call, so the config can be copied straight from its pointer.
// kuvo_apply_app_config then only queues AppConfigChanged, so kuvo_set_config can return before
// the current scene has reacted to the new values.
void handle_set_config(KuvoApp* app, const KuvoApiMessage* message) {
    std::memcpy(&app->config, message->data, sizeof(app->config));
    kuvo_apply_app_config(app);
}

// A repeated request while Timer is current changes nothing. Otherwise the flag is set before the
// switch, so that it already holds when ShowTimer is entered.
void handle_show_timer(KuvoApp* app, const KuvoApiMessage*) {
    if (scene_manager_get_current_scene_id(app->scene_manager) == KuvoAppSceneIdTimer) return;
    app->show_timer_requested = true;
    scene_manager_next_scene(app->scene_manager, KuvoAppSceneIdShowTimer);
}

// In timer mode kuvo_app_alloc did not enter Start, so the loop is stopped directly. In normal
// mode the request becomes a ReturnToStart event, and the current scene leaves by its own
// on_event.
void handle_request_exit(KuvoApp* app, const KuvoApiMessage*) {
    if (app->run_mode == KuvoAppRunModeTimer) {
        kuvo_exit(app);
    } else {
        kuvo_send_custom_event(app, KuvoCustomEventReturnToStart);
    }
}

using ApiHandler = void (*)(KuvoApp*, const KuvoApiMessage*);
// Indexed by KuvoApiMessageType, so the order must follow the enum: type 1, ShowTimer, picks
// handle_show_timer. A new type needs an entry here, or its slot holds a null pointer.
constexpr ApiHandler kApiHandlers[KuvoApiMessageTypeMax] = {handle_set_config, handle_show_timer,
                                                            handle_request_exit};

void api_queue_callback(DexiMessageQueue* queue, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    KuvoApiMessage message;
    if (dexi_message_queue_get(queue, &message, 0) != DexiStatusOk) return;
    dexi_check(message.type < KuvoApiMessageTypeMax);
    kApiHandlers[message.type](app, &message);
    // Unlocked only after the handler has returned, because message.data belongs to the waiting
    // caller and may vanish as soon as that caller wakes.
    dexi_api_lock_unlock(message.flag);
}

// Turns a queue message into a blocking call. The message carries only a pointer to the data,
// which stays valid because this function does not return before the flag is unlocked. The queue
// holds one message, so a second caller first waits for room. It must not run on the application's
// own thread, which would wait for its own loop, nor with the GUI lock held, which a handler may
// need.
void api_call(KuvoApp* app, KuvoApiMessageType type, const void* data) {
    dexi_check(app != nullptr);
    KuvoApiMessage message = {type, data, dexi_api_lock_alloc_locked()};
    dexi_check(dexi_message_queue_put(app->api_queue, &message, DexiWaitForever) == DexiStatusOk);
    dexi_api_lock_wait_unlock_and_free(message.flag);
}

// The words are searched independently and anywhere in the text, so "timer custom" selects both
// timer mode and the custom slot. Without a match the zeroes from calloc stand: normal mode and
// the first slot.
void process_argument(KuvoApp* app, const char* arg) {
    if (arg == nullptr) return;
    if (std::strstr(arg, "timer") != nullptr) app->run_mode = KuvoAppRunModeTimer;
    if (std::strstr(arg, "custom") != nullptr) app->preset_id = KuvoAppPresetIdCustom;
}

// Builds the frame that the scenes fill: a front window with its transition overlay, and a back
// column of navigation bar and window. preset_id must already be set, since it chooses the header
// image. The lock is held throughout, so the GUI thread does not meet a half-built tree.
void create_widgets(KuvoApp* app) {
    KuvoGuiLock lock(app);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, kuvo_input_callback, app);
    Widget* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);

    app->front_window = widget_alloc(front_root);
    TkObject* front = widget_get_object(app->front_window);
    tk_object_set_size(front, kGuiFrontWidth, kGuiFrontHeight);
    tk_object_set_style_number(front, TkStyleBackgroundOpacity, 0);
    app->transition_overlay = transition_overlay_alloc(front_root);
    transition_overlay_set_pressed_widget(app->transition_overlay, app->front_window);

    app->back_container = widget_alloc(back_root);
    TkObject* back = widget_get_object(app->back_container);
    tk_object_set_size(back, tk_percent(100), tk_percent(100));
    tk_object_set_style_number(back, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(back, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(back, TkStyleFlexFlow, TkFlexFlowColumn);
    tk_object_set_style_number(back, TkStylePadRow, kBackContainerSpacing);
    app->nav_bar = nav_bar_alloc(app->back_container);
    nav_bar_set_header_image(app->nav_bar, kuvo_get_global_preset(app)->header_image_path);
    Widget* bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(bar, kNavBarHeight);
    widget_set_padding(bar, kNavBarPadding, kNavBarPadding, 0, 0);
    app->back_window = widget_alloc(app->back_container);
    TkObject* window = widget_get_object(app->back_window);
    tk_object_set_width(window, tk_percent(100));
    // The window takes whatever height the bar of 20 and the gap of 2 leave in the column.
    tk_object_set_style_number(window, TkStyleFlexGrow, 1);
    tk_object_set_style_number(window, TkStyleBackgroundOpacity, 0);

    // The card hangs on the root instead of back_container, so it stays out of the column layout
    // and is freed on its own.
    app->timer_card = mirror_card_alloc(back_root);
    mirror_card_set_header_text(app->timer_card, "ACTIVE");
    mirror_card_set_footer_secondary_text(app->timer_card, "LEFT");
    Widget* card = mirror_card_get_base(app->timer_card);
    widget_set_align(card, AlignTopMid);
    widget_set_pos(card, 0, kTimerCardY);
    widget_set_visible(card, false);
}

KuvoApp* kuvo_app_alloc(const char* arg) {
    auto* app = static_cast<KuvoApp*>(calloc(1, sizeof(KuvoApp)));
    // kuvo_send_custom_event compares against this id to decide whether it may wait, so it must be
    // taken on the thread that runs the loop.
    app->thread_id = dexi_thread_get_current_id();
    app->event_loop = dexi_event_loop_alloc();
    app->input_queue = dexi_message_queue_alloc(kKuvoInputQueueSize, sizeof(InputEvent));
    app->event_queue = dexi_message_queue_alloc(kKuvoEventQueueSize, sizeof(uint32_t));
    app->api_queue = dexi_message_queue_alloc(kKuvoApiQueueSize, sizeof(KuvoApiMessage));
    app->scene_manager = scene_manager_alloc(kuvo_scenes, kuvo_scenes_count, app);
    app->timer = static_cast<KuvoTimer*>(dexi_record_open(RECORD_KUVO_TIMER));
    app->status_lights = static_cast<StatusLights*>(dexi_record_open(RECORD_STATUS_LIGHTS));
    app->front_display = static_cast<FrontDisplaySrv*>(dexi_record_open(RECORD_FRONT_DISPLAY));
    app->audio = static_cast<Audio*>(dexi_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    app->loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
    app->theme = kuvo_theme_alloc_default();
    process_argument(app, arg);
    create_widgets(app);

    dexi_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, DexiEventLoopEventIn,
                                            input_queue_callback, app);
    dexi_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, DexiEventLoopEventIn,
                                            event_queue_callback, app);
    dexi_event_loop_subscribe_message_queue(app->event_loop, app->api_queue, DexiEventLoopEventIn,
                                            api_queue_callback, app);
    // In timer mode no scene is entered here; the loop starts without one and waits for
    // kuvo_show_timer.
    if (app->run_mode == KuvoAppRunModeNormal) scene_manager_next_scene(app->scene_manager, KuvoAppSceneIdStart);
    // Another thread may call the API as soon as the record exists, so this comes last. A message
    // sent before the loop runs waits in the queue.
    dexi_record_create(RECORD_KUVO_APP, app);
    return app;
}

// A caller that opened the record before it went away may still be waiting for an answer; the
// loop has ended, so it is released here without effect.
void release_late_api_calls(KuvoApp* app) {
    KuvoApiMessage message;
    while (dexi_message_queue_get(app->api_queue, &message, 0) == DexiStatusOk) dexi_api_lock_unlock(message.flag);
}

void kuvo_app_free(KuvoApp* app) {
    // The record cannot be destroyed while another thread has it open, and that thread may be
    // blocked in api_call. Each round therefore answers the queued call, which also makes room for
    // a caller waiting to post, and tries again after 1 ms.
    while (!dexi_record_destroy(RECORD_KUVO_APP)) {
        release_late_api_calls(app);
        dexi_delay_ms(1);
    }
    // Answers a call posted between the last round and the successful destroy.
    release_late_api_calls(app);
    kuvo_timer_stop(app->timer);
    kuvo_set_status_lights(app, KuvoStatusLightsTypeOff);
    kuvo_set_matter(app, false);
    kuvo_set_front_display_blanking(app, false);
    // The scenes go before the windows that hold their widgets and before the services they use.
    scene_manager_free(app->scene_manager);
    {
        // The inner block releases the lock before RECORD_GUI is closed. The navigation bar is
        // freed before back_container, its parent; back_window is a child of that container and
        // has no free call of its own.
        KuvoGuiLock lock(app);
        gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_input_callback);
        transition_overlay_free(app->transition_overlay);
        widget_free(app->front_window);
        mirror_card_free(app->timer_card);
        nav_bar_free(app->nav_bar);
        widget_free(app->back_container);
    }
    for (const char* record : {RECORD_KUVO_TIMER, RECORD_STATUS_LIGHTS, RECORD_FRONT_DISPLAY, RECORD_AUDIO,
                               RECORD_GUI, RECORD_LOADER}) {
        dexi_record_close(record);
    }
    for (DexiMessageQueue* queue : {app->input_queue, app->event_queue, app->api_queue}) {
        // Detached first, so the loop does not keep a subscription to a freed queue.
        dexi_event_loop_unsubscribe(app->event_loop, queue);
        dexi_message_queue_free(queue);
    }
    dexi_event_loop_free(app->event_loop);
    kuvo_theme_free(app->theme);
    free(app);
}

}  // namespace

int32_t kuvo_app(void* arg) {
    KuvoApp* app = kuvo_app_alloc(static_cast<const char*>(arg));
    dexi_event_loop_run(app->event_loop);
    kuvo_app_free(app);
    return 0;
}

// The config may live on the caller's stack: the call returns only after it was copied or, when
// the application is closing, released without effect.
void kuvo_set_config(KuvoApp* app, const KuvoAppConfig* config) {
    dexi_check(config != nullptr);
    api_call(app, KuvoApiMessageTypeSetConfig, config);
}

void kuvo_show_timer(KuvoApp* app) {
    api_call(app, KuvoApiMessageTypeShowTimer, nullptr);
}

// Returning does not mean that the application has ended: the handler only stops the loop or
// queues an event.
void kuvo_request_exit(KuvoApp* app) {
    api_call(app, KuvoApiMessageTypeRequestExit, nullptr);
}
