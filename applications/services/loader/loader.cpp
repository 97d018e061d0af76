// The loader thread: requests arrive one at a time through a one-entry queue and are handled by a
// table indexed by their type. The running application's end comes back as an AppClosed request
// posted from its thread state callback (in the reaper's thread).
#include "loader/loader.h"

#include <cstdlib>
#include <cstring>

#include "boot/registry.h"
#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/memmgr.h"
#include "dexi_hal/memory.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "dexi_hal/nvm.h"
#include "power/power.h"

namespace {

// Runs one application at a time and serves requests about it from other threads. Most public
// calls fill a LoaderMessage on the caller's stack, queue a copy and block until the loader thread
// has run the matching handler, which writes its answer through pointers into the caller's memory.
// The application slot and the lock flag are therefore changed on the loader thread alone and need
// no mutex. An application occupies the slot from its start until its stopped thread has been
// joined and freed by the AppClosed handler.
constexpr const char* kTag = "Loader";
constexpr uint32_t kDefaultPriority = 10;

// The values are indexes into kHandlers, so a new type needs its handler at the same position
// there.
enum LoaderMessageType : uint8_t {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeSetPriority = 8,
    LoaderMessageTypeGetPriority = 9,
    LoaderMessageTypeMax = 10,
};

// Copied by value into the queue, but its pointers still lead to the caller's variables. They stay
// valid because the caller waits in send() until the handler is done.
struct LoaderMessage {
    DexiApiLock api_lock;
    LoaderMessageType type;
    // Filled in by send(); handle_set_priority uses it to tell which application is asking.
    DexiThreadId caller;
    union {
        struct {
            const char* name;
            const char* args;
            DexiString* error_message;
        } start;
        struct {
            uint32_t signal;
            void* arg;
        } signal;
        // Input for SetPriority, output for GetPriority.
        uint32_t* priority;
        DexiString* name;
    };
    // Start and Stop answer through status, the yes/no requests through flag; Unlock, AppClosed
    // and GetPriority leave this unset.
    union {
        LoaderStatus* status;
        bool* flag;
    } result;
};

// A null thread means that no application is running; the other fields count only while it is set.
struct LoaderAppData {
    // The loader's own copy, or null when there are no arguments; it must outlive the
    // application's thread.
    char* args;
    DexiThread* thread;
    // Remembers that insomnia was entered for this application, so that closing it exits exactly
    // as often.
    bool insomniac;
    uint32_t priority;
};

struct AppTable {
    const OrvexInternalApplication* apps;
    size_t count;
    bool debug;  // only while the board's debug flag is set
};

}  // namespace

struct Loader {
    DexiEventLoop* event_loop;
    DexiMessageQueue* queue;
    DexiPubSub* pubsub;
    LoaderAppData app;
    // Never true while an application runs: locking needs an empty slot and starting needs an
    // unlocked loader.
    bool locked;
    Power* power;
};

namespace {

void publish(Loader* loader, LoaderEventType type) {
    LoaderEvent event{type};
    dexi_pubsub_publish(loader->pubsub, &event);
}

// Two passes, so a name anywhere in the table beats an appid that appears earlier in it. This
// holds within one table only: an appid found in the settings table still wins over a name in a
// later table.
const OrvexInternalApplication* find_in(const AppTable& table, const char* name) {
    for (size_t i = 0; i < table.count; ++i) {
        if (std::strcmp(table.apps[i].name, name) == 0) return &table.apps[i];
    }
    for (size_t i = 0; i < table.count; ++i) {
        if (std::strcmp(table.apps[i].appid, name) == 0) return &table.apps[i];
    }
    return nullptr;
}

// Settings, system, debug, then user applications; the first match wins. Debug applications
// exist only while the board's debug flag is set.
const OrvexInternalApplication* find_application(const char* name) {
    const AppTable tables[] = {
        {ORVEX_SETTINGS_APPS, ORVEX_SETTINGS_APPS_COUNT, false},
        {ORVEX_SYSTEM_APPS, ORVEX_SYSTEM_APPS_COUNT, false},
        {ORVEX_DEBUG_APPS, ORVEX_DEBUG_APPS_COUNT, true},
        {ORVEX_APPS, ORVEX_APPS_COUNT, false},
    };
    // Read on each lookup, so a changed flag counts from the next request on.
    const bool debug = dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug);
    for (const AppTable& table : tables) {
        if (table.debug && !debug) continue;
        const OrvexInternalApplication* app = find_in(table, name);
        if (app != nullptr) return app;
    }
    return nullptr;
}

// Accepts a null target, as the autorun start passes; the format must consume exactly one string.
void set_error(DexiString* error_message, const char* format, const char* argument) {
    if (error_message != nullptr) dexi_string_printf(error_message, format, argument);
}

void log_status(LoaderStatus status, const DexiString* error_message) {
    if (error_message != nullptr) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Status [%d]: %s", status, dexi_string_get_cstr(error_message));
    } else {
        dexi_log_print_format(DexiLogLevelError, kTag, "Status [%d]", status);
    }
}

void post_app_closed(Loader* loader);

// Other state changes are ignored. The cleanup is handed over as a request because the slot
// belongs to the loader thread.
void app_state_changed(DexiThread* thread, DexiThreadState state, void* context) {
    if (state == DexiThreadStateStopped) post_app_closed(static_cast<Loader*>(context));
}

// Must run on the loader thread: handle_start calls it for requests, and loader_srv calls it
// directly for autorun. The busy test comes before the lookup, so an unknown name is reported as
// ErrorAppStarted while another application runs.
LoaderStatus start_application(Loader* loader, const char* name, const char* args, DexiString* error_message) {
    if (loader->app.thread != nullptr || loader->locked) {
        const char* running = loader->app.thread ? dexi_thread_get_name(dexi_thread_get_id(loader->app.thread)) : "";
        set_error(error_message, "Loader is locked, please close the \"%s\" first", running);
        log_status(LoaderStatusErrorAppStarted, error_message);
        return LoaderStatusErrorAppStarted;
    }
    const OrvexInternalApplication* app = find_application(name);
    if (app == nullptr) {
        set_error(error_message, "Application \"%s\" not found", name);
        log_status(LoaderStatusErrorUnknownApp, error_message);
        return LoaderStatusErrorUnknownApp;
    }
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Starting %s", app->name);
    // Published after both refusals, so a rejected start raises no event.
    publish(loader, LoaderEventTypeApplicationBeforeLoad);
    // handle_app_closed must have released the previous copy; overwriting the pointer would leak
    // it.
    dexi_check(loader->app.args == nullptr);
    // The caller's string need not survive loader_start, while the application reads its arguments
    // for as long as it runs. Null and empty arguments both reach it as null.
    if (args != nullptr && args[0] != '\0') loader->app.args = strdup(args);
    DexiThread* thread = dexi_thread_alloc_ex(app->name, static_cast<uint32_t>(app->stack_size), app->app, loader->app.args);
    dexi_thread_set_appid(thread, app->appid);
    loader->app.thread = thread;
    loader->app.priority = kDefaultPriority;
    if (dexi_hal_memory_get_heap_track_mode() != DexiHalMemoryHeapTrackModeNone) dexi_thread_enable_heap_trace(thread);
    // Insomnia is the default; an application avoids it only by carrying the InsomniaSafe flag.
    loader->app.insomniac = !(app->flags & OrvexInternalApplicationFlagInsomniaSafe);
    if (loader->app.insomniac) power_insomnia_enter(loader->power);
    // Callback and context must be set before the thread starts. A very short application could
    // otherwise stop unnoticed and leave the slot occupied for good.
    dexi_thread_set_state_callback(thread, app_state_changed);
    dexi_thread_set_state_context(thread, loader);
    dexi_thread_start(thread);
    // The text is written on success too, so callers must judge by the status and not by whether
    // the string is filled.
    set_error(error_message, "%s", "App started");
    return LoaderStatusOk;
}

void handle_start(Loader* loader, LoaderMessage* message) {
    *message->result.status =
        start_application(loader, message->start.name, message->start.args, message->start.error_message);
}

// Only asks the application to exit. Ok means the signal was accepted; the slot stays occupied
// until the AppClosed request arrives.
void handle_stop(Loader* loader, LoaderMessage* message) {
    if (loader->app.thread == nullptr) {
        *message->result.status = LoaderStatusErrorAppNotRunning;
        return;
    }
    const bool accepted = dexi_thread_signal(loader->app.thread, DexiSignalExit, nullptr);
    *message->result.status = accepted ? LoaderStatusOk : LoaderStatusErrorNoSignalHandler;
}

void handle_app_closed(Loader* loader, LoaderMessage*) {
    LoaderAppData& app = loader->app;
    // Joining comes first: the return code is final and the arguments are out of use only once the
    // thread has ended.
    dexi_thread_join(app.thread);
    dexi_log_print_format(DexiLogLevelInfo, kTag, "App returned: %li", static_cast<long>(dexi_thread_get_return_code(app.thread)));
    free(app.args);
    app.args = nullptr;
    if (app.insomniac) power_insomnia_exit(loader->power);
    app.insomniac = false;
    // Comes after the return code has been read from the thread object.
    dexi_thread_free(app.thread);
    app.thread = nullptr;
    app.priority = 0;
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    // Sent last, when the slot is already empty and a new application could be started.
    publish(loader, LoaderEventTypeApplicationStopped);
}

// Does not nest: a second lock is refused, even from the thread that holds the first.
void handle_lock(Loader* loader, LoaderMessage* message) {
    const bool free_to_lock = loader->app.thread == nullptr && !loader->locked;
    if (free_to_lock) loader->locked = true;
    *message->result.flag = free_to_lock;
}

// The holder is not recorded, so any thread can release the lock, but releasing one that is not
// held fails the check.
void handle_unlock(Loader* loader, LoaderMessage*) {
    dexi_check(loader->locked);
    loader->locked = false;
}

// Also true while an application runs without any lock taken, so it means "busy" rather than the
// bare locked flag.
void handle_is_locked(Loader* loader, LoaderMessage* message) {
    *message->result.flag = loader->app.thread != nullptr || loader->locked;
}

// The caller's string is left untouched when nothing is running.
void handle_get_application_name(Loader* loader, LoaderMessage* message) {
    const bool running = loader->app.thread != nullptr;
    if (running) dexi_string_set_str(message->name, dexi_thread_get_name(dexi_thread_get_id(loader->app.thread)));
    *message->result.flag = running;
}

// False covers both cases: no application is running, or it did not accept the signal.
void handle_send_custom_signal(Loader* loader, LoaderMessage* message) {
    *message->result.flag = loader->app.thread != nullptr &&
                            dexi_thread_signal(loader->app.thread, message->signal.signal, message->signal.arg);
}

// Only threads whose appid equals the running application's may change the value. The loader just
// stores it for handle_get_priority and does not alter the thread's scheduling.
void handle_set_priority(Loader* loader, LoaderMessage* message) {
    const bool allowed = loader->app.thread != nullptr &&
                         std::strcmp(dexi_thread_get_appid(message->caller),
                                     dexi_thread_get_appid(dexi_thread_get_id(loader->app.thread))) == 0;
    if (allowed) loader->app.priority = *message->priority;
    *message->result.flag = allowed;
}

void handle_get_priority(Loader* loader, LoaderMessage* message) {
    *message->priority = loader->app.thread != nullptr ? loader->app.priority : 0;
}

using Handler = void (*)(Loader*, LoaderMessage*);
// Must follow the order of LoaderMessageType. The array size is fixed by the enum, so a forgotten
// last entry would compile and be a null pointer.
constexpr Handler kHandlers[LoaderMessageTypeMax] = {
    handle_start,     handle_stop,                handle_app_closed,         handle_lock,         handle_unlock,
    handle_is_locked, handle_get_application_name, handle_send_custom_signal, handle_set_priority, handle_get_priority,
};

void handle_message(DexiMessageQueue* queue, void* context) {
    auto* loader = static_cast<Loader*>(context);
    LoaderMessage message;
    // No waiting is needed: the event loop calls this when the queue has an entry, and nothing
    // else takes from it.
    dexi_check(dexi_message_queue_get(queue, &message, 0) == DexiStatusOk);
    dexi_check(message.type < LoaderMessageTypeMax);
    kHandlers[message.type](loader, &message);
    // Must be the last step. Once released, the caller may return, and the pointers in the message
    // then lead to dead stack variables.
    if (message.api_lock != nullptr) dexi_api_lock_unlock(message.api_lock);
}

// Must not be called from the loader thread, which would then wait for a request that only it can
// serve.
void send(Loader* loader, LoaderMessage* message) {
    dexi_check(loader != nullptr);
    message->api_lock = dexi_api_lock_alloc_locked();
    message->caller = dexi_thread_get_current_id();
    // The queue takes a copy, so the lock and the caller have to be filled in before this. While
    // its single entry is taken, further senders block here.
    dexi_check(dexi_message_queue_put(loader->queue, message, DexiWaitForever) == DexiStatusOk);
    dexi_api_lock_wait_unlock_and_free(message->api_lock);
}

void post_app_closed(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeAppClosed;
    send(loader, &message);
}

// Takes the message by value so that its result can point at the local flag, which stays valid
// until send() returns.
bool send_for_flag(Loader* loader, LoaderMessage message) {
    bool flag = false;
    message.result.flag = &flag;
    send(loader, &message);
    return flag;
}

}  // namespace

int32_t loader_srv(void* p) {
    // Zeroed memory is the valid starting state: no application, no arguments, not locked.
    auto* loader = static_cast<Loader*>(calloc(1, sizeof(Loader)));
    loader->event_loop = dexi_event_loop_alloc();
    loader->queue = dexi_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->pubsub = dexi_pubsub_alloc();
    dexi_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, DexiEventLoopEventIn, handle_message,
                                            loader);
    loader->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    // Created after the queue, pubsub and power handle are ready, because other threads can send
    // requests as soon as they obtain the record.
    dexi_record_create(RECORD_LOADER, loader);
    if (ORVEX_AUTORUN_APP_NAME[0] != '\0') {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Starting autorun app: %s", ORVEX_AUTORUN_APP_NAME);
        // Called directly, since loader_start would block this thread on itself. Should the
        // application end before the loop runs, its AppClosed request waits in the queue.
        start_application(loader, ORVEX_AUTORUN_APP_NAME, nullptr, nullptr);
    }
    dexi_event_loop_run(loader->event_loop);
    return 0;
}

// Returns once the application's thread has been started, not when it finishes.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, DexiString* error_message) {
    dexi_check(name != nullptr);
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message{};
    message.type = LoaderMessageTypeStart;
    message.start = {name, args, error_message};
    message.result.status = &status;
    send(loader, &message);
    return status;
}

// May return while the application is still running; the ApplicationStopped event marks its actual
// end.
LoaderStatus loader_stop(Loader* loader) {
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message{};
    message.type = LoaderMessageTypeStop;
    message.result.status = &status;
    send(loader, &message);
    return status;
}

// Tests and takes the lock in one request and returns false at once when busy. Asking
// loader_is_locked first would leave a gap in which another thread could get in.
bool loader_lock(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeLock;
    return send_for_flag(loader, message);
}

void loader_unlock(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeUnlock;
    send(loader, &message);
}

bool loader_is_locked(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeIsLocked;
    return send_for_flag(loader, message);
}

bool loader_get_application_name(Loader* loader, DexiString* name) {
    dexi_check(name != nullptr);
    LoaderMessage message{};
    message.type = LoaderMessageTypeGetApplicationName;
    message.name = name;
    return send_for_flag(loader, message);
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.signal = {signal, arg};
    return send_for_flag(loader, message);
}

bool loader_set_priority(Loader* loader, uint32_t priority) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeSetPriority;
    // Pointing at the parameter is fine because send_for_flag does not return before the handler
    // has read it.
    message.priority = &priority;
    return send_for_flag(loader, message);
}

// Yields 0 when no application is running; a freshly started one has kDefaultPriority, 10.
uint32_t loader_get_priority(Loader* loader) {
    uint32_t priority = 0;
    LoaderMessage message{};
    message.type = LoaderMessageTypeGetPriority;
    message.priority = &priority;
    send(loader, &message);
    return priority;
}

DexiPubSub* loader_get_pubsub(Loader* loader) {
    dexi_check(loader != nullptr);
    // Needs no request: the pointer is set before the record exists and is not changed afterwards.
    return loader->pubsub;
}

// The tables never change, so any thread may look: no request goes through the loader thread.
bool loader_has_application(Loader* loader, const char* name) {
    dexi_check(loader != nullptr && name != nullptr);
    return find_application(name) != nullptr;
}
