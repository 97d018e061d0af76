// The loader in virtual time with applications of the test's own tables: starting by name or
// appid, refusals with their texts, stopping by the exit signal, applications that end by
// themselves or ignore the exit, priorities per appid, locking, debug applications behind the
// board's debug flag, and the power service's insomnia held while an application runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/registry.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "dexi_hal/nvm.h"
#include "firmware_test.h"
#include "loader/loader.h"
#include "power/tests/power_fixture.h"

namespace {

// Three small applications run in their own threads and report back through globals, while the
// test thread drives the loader through its public calls. with_loader brings up the power service
// and then the loader, records the loader's events and hands both to a test body. Inside a body,
// start() and running() turn the string out-parameters into std::string. The delays let virtual
// time pass so that application threads can run or end before the next check.
Loader* g_loader = nullptr;
Power* g_power = nullptr;
bool g_priority_accepted = false;
std::string g_args;

// Copies its arguments into g_args so that the test can compare them later. It sets the priority
// from its own thread, whose appid is the running one, so the loader accepts 42. The event loop
// then blocks until the exit signal ends it, and the 3 is looked for in the log.
int32_t runner_app(void* args) {
    g_args = args ? static_cast<const char*>(args) : "(none)";
    g_priority_accepted = loader_set_priority(g_loader, 42);
    DexiEventLoop* loop = dexi_event_loop_alloc();
    dexi_event_loop_run(loop);
    dexi_event_loop_free(loop);
    return 3;
}

// Ends at once without being stopped; its 7 shows up in the log as the return value.
int32_t quitter_app(void*) { return 7; }

// No event loop and no signal callback: it ignores the exit signal until the test lets it go.
bool g_deaf_may_leave = false;
// The delay in each round gives the other threads their turn; the flag is looked at every 10 ms.
int32_t deaf_app(void*) {
    while (!g_deaf_may_leave) dexi_delay_ms(10);
    return 0;
}

}  // namespace

// Each row gives the entry function, the name that the loader reports and the appid. A start
// accepts either string, so "runner" starts the application reported as "Runner".
const OrvexInternalApplication ORVEX_APPS[] = {
    {runner_app, "Runner", "runner", 2048, OrvexInternalApplicationFlagDefault},
    {quitter_app, "Quitter", "quitter", 2048, OrvexInternalApplicationFlagDefault},
    {deaf_app, "Deaf", "deaf", 2048, OrvexInternalApplicationFlagDefault},
};
// Kept by hand: a row added to or removed from the table must change this number too.
const size_t ORVEX_APPS_COUNT = 3;
const OrvexInternalApplication ORVEX_SYSTEM_APPS[] = {};
const size_t ORVEX_SYSTEM_APPS_COUNT = 0;
const OrvexInternalApplication ORVEX_SETTINGS_APPS[] = {};
const size_t ORVEX_SETTINGS_APPS_COUNT = 0;
// Shares its function with "Quitter", so the two differ only in their strings and in the table
// that holds them.
const OrvexInternalApplication ORVEX_DEBUG_APPS[] = {
    {quitter_app, "Debugger", "debugger", 2048, OrvexInternalApplicationFlagDefault},
};
const size_t ORVEX_DEBUG_APPS_COUNT = 1;
const char ORVEX_AUTORUN_APP_NAME[] = "";

namespace {

struct Events {
    std::vector<LoaderEventType> seen;
};

// Runs in the loader's thread as a channel subscriber, so it only stores the type and must make no
// loader call that posts a request.
void on_event(const void* message, void* context) {
    static_cast<Events*>(context)->seen.push_back(static_cast<const LoaderEvent*>(message)->type);
}

// The appid is set before the service thread starts. The subscription holds a pointer to the local
// `events`, so it has to be removed before the lambda returns.
void with_loader(const std::function<void(Loader*, Events&)>& body) {
    firmware_test_run([&] {
        g_power = start_power();
        DexiThread* service = dexi_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr);
        dexi_thread_set_appid(service, "loader");
        dexi_thread_start(service);
        g_loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
        Events events;
        DexiPubSubSubscription* subscription = dexi_pubsub_subscribe(loader_get_pubsub(g_loader), on_event, &events);
        body(g_loader, events);
        dexi_pubsub_unsubscribe(loader_get_pubsub(g_loader), subscription);
        dexi_record_close(RECORD_LOADER);
    });
}

// The text is copied out before the DexiString that owns it is freed.
std::string running(Loader* loader) {
    DexiString* name = dexi_string_alloc();
    const std::string text = loader_get_application_name(loader, name) ? dexi_string_get_cstr(name) : "(nothing)";
    dexi_string_free(name);
    return text;
}

// Passes a message string to the loader even when the caller wants no error text, and copies it
// before freeing it.
LoaderStatus start(Loader* loader, const char* name, const char* args, std::string* error = nullptr) {
    DexiString* message = dexi_string_alloc();
    const LoaderStatus status = loader_start(loader, name, args, message);
    if (error) *error = dexi_string_get_cstr(message);
    dexi_string_free(message);
    return status;
}

TEST(Loader, StartsOneApplicationAndStopsItByTheExitSignal) {
    with_loader([](Loader* loader, Events& events) {
        std::string error;
        EXPECT_EQ(start(loader, "runner", "fast", &error), LoaderStatusOk);  // by appid
        EXPECT_EQ(error, "App started");
        // loader_start does not wait for the application's own code, so the new thread needs this
        // time to fill g_args.
        dexi_delay_ms(10);
        EXPECT_EQ(g_args, "fast");
        EXPECT_EQ(running(loader), "Runner");
        EXPECT_TRUE(power_is_insomniac(g_power));
        // A refused start names the application that is running, not the one asked for, and leaves
        // it running.
        EXPECT_EQ(start(loader, "Quitter", nullptr, &error), LoaderStatusErrorAppStarted);
        EXPECT_EQ(error, "Loader is locked, please close the \"Runner\" first");
        EXPECT_EQ(running(loader), "Runner");
        EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
        // A successful stop means that the signal was taken; the application still has to leave
        // its loop and return.
        dexi_delay_ms(50);
        EXPECT_EQ(running(loader), "(nothing)");
        EXPECT_FALSE(power_is_insomniac(g_power));
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);
        // One application's life gives exactly two events: neither the refused start nor the
        // second stop added one.
        EXPECT_EQ(events.seen, (std::vector<LoaderEventType>{LoaderEventTypeApplicationBeforeLoad,
                                                              LoaderEventTypeApplicationStopped}));
    });
    EXPECT_NE(firmware_test_log().find("App returned: 3"), std::string::npos);
    EXPECT_NE(firmware_test_log().find("Application stopped. Free heap: "), std::string::npos);
}

TEST(Loader, UnknownNamesAndIgnoredExitsAreReported) {
    with_loader([](Loader* loader, Events&) {
        std::string error;
        EXPECT_FALSE(loader_has_application(loader, "Nope"));
        EXPECT_TRUE(loader_has_application(loader, "deaf"));  // by appid, as a start finds it
        EXPECT_EQ(start(loader, "Nope", nullptr, &error), LoaderStatusErrorUnknownApp);
        EXPECT_EQ(error, "Application \"Nope\" not found");
        EXPECT_EQ(start(loader, "Deaf", "", &error), LoaderStatusOk);
        // Nobody takes the signal, so the stop reports that and the application stays loaded.
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorNoSignalHandler);
        EXPECT_EQ(running(loader), "Deaf");
        g_deaf_may_leave = true;
        dexi_delay_ms(50);
        EXPECT_EQ(running(loader), "(nothing)");
        // An application that ends by itself leaves the loader free.
        EXPECT_EQ(start(loader, "Quitter", nullptr), LoaderStatusOk);
        dexi_delay_ms(50);
        EXPECT_EQ(running(loader), "(nothing)");
    });
    // The number in the log is the value of LoaderStatusErrorUnknownApp.
    EXPECT_NE(firmware_test_log().find("Status [3]: Application \"Nope\" not found"), std::string::npos);
    EXPECT_NE(firmware_test_log().find("App returned: 7"), std::string::npos);
}

TEST(Loader, PriorityBelongsToTheRunningApplicationsAppid) {
    with_loader([](Loader* loader, Events&) {
        EXPECT_FALSE(loader_set_priority(loader, 5));  // nothing runs
        EXPECT_EQ(loader_get_priority(loader), 0u);
        EXPECT_EQ(start(loader, "Runner", nullptr), LoaderStatusOk);
        dexi_delay_ms(10);
        EXPECT_TRUE(g_priority_accepted);
        EXPECT_EQ(loader_get_priority(loader), 42u);
        EXPECT_FALSE(loader_set_priority(loader, 5));  // the test thread's appid is not "runner"
        EXPECT_EQ(loader_get_priority(loader), 42u);
        loader_stop(loader);
        dexi_delay_ms(50);
    });
}

TEST(Loader, ALockRefusesStartsWithoutAnApplication) {
    with_loader([](Loader* loader, Events&) {
        EXPECT_TRUE(loader_lock(loader));
        // The lock does not count: a second one is refused, and the single unlock below is enough
        // to release it.
        EXPECT_FALSE(loader_lock(loader));
        EXPECT_TRUE(loader_is_locked(loader));
        // A bare lock gives the same status as a running application, but a stop still finds
        // nothing to stop.
        EXPECT_EQ(start(loader, "Quitter", nullptr), LoaderStatusErrorAppStarted);
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);
        loader_unlock(loader);
        EXPECT_FALSE(loader_is_locked(loader));
    });
}

TEST(Loader, DebugApplicationsNeedTheDebugFlag) {
    with_loader([](Loader* loader, Events&) {
        dexi_hal_nvm_reset_flag(DexiHalNvmFlagDebug);
        EXPECT_FALSE(loader_has_application(loader, "Debugger"));
        EXPECT_EQ(start(loader, "Debugger", nullptr), LoaderStatusErrorUnknownApp);
        // The flag is consulted at lookup time, so the running loader finds the application
        // without a restart.
        dexi_hal_nvm_set_flag(DexiHalNvmFlagDebug);
        EXPECT_TRUE(loader_has_application(loader, "Debugger"));
        EXPECT_EQ(start(loader, "Debugger", nullptr), LoaderStatusOk);
        dexi_delay_ms(50);
        dexi_hal_nvm_reset_flag(DexiHalNvmFlagDebug);
    });
}

}  // namespace
