// Walks the registry tables: services first (each a service thread that must never return), then
// the start-up hooks (each a short-lived thread freed by its state callback once reaped).
#include "boot/orvex.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/thread.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/version.h"

namespace {

constexpr const char* kTag = "Orvex";
constexpr const char* kStartupTag = "SvcStartup";

// Fits a plain void callback to the thread entry signature. The context is the hook's own table
// entry, which has static storage, so it is still valid after run_startup_hook has returned.
int32_t hook_body(void* context) {
    static_cast<const OrvexInternalOnStartHook*>(context)->callback();
    return 0;
}

// The starter keeps no handle to a hook thread, so the Stopped state is the one place in this code
// where its memory is released. Other state changes pass through untouched.
void hook_state_changed(DexiThread* thread, DexiThreadState state, void*) {
    dexi_assert(thread != nullptr);
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

}  // namespace

// A null version is accepted and logged by target name alone; the early return keeps the version
// accessors from being called without build data.
void orvex_print_version(const char* target, const Version* version) {
    if (version == nullptr) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "No build info for %s", target);
        return;
    }
    dexi_log_print_format(DexiLogLevelInfo, kTag,
                          "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
                          target, version_get_version(version), version_get_builddate(version),
                          version_get_githash(version), version_get_gitbranchnum(version),
                          version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

// The appid is set between allocation and start, so the service's code never runs without it. The
// thread handle is dropped here because a service does not end.
void run_service(const OrvexInternalApplication* service) {
    dexi_log_print_format(DexiLogLevelDebug, kStartupTag, "Starting service %s", service->name);
    DexiThread* thread = dexi_thread_alloc_service(service->name, service->stack_size, service->app, nullptr);
    dexi_thread_set_appid(thread, service->appid);
    dexi_thread_start(thread);
}

void run_startup_hook(const OrvexInternalOnStartHook* hook) {
    // The const_cast only satisfies the void pointer parameter; hook_body casts back to const and
    // does not write to the entry.
    DexiThread* thread = dexi_thread_alloc_ex("Hook thread", hook->stack_size, hook_body,
                                              const_cast<OrvexInternalOnStartHook*>(hook));
    // Must come before the start: a short hook could otherwise reach Stopped with no callback in
    // place, and its thread would not be freed.
    dexi_thread_set_state_callback(thread, hook_state_changed);
    dexi_thread_start(thread);
}

void run_all_services(void) {
    dexi_log_print_format(DexiLogLevelInfo, kStartupTag, "Starting %d services", static_cast<int>(ORVEX_SERVICES_COUNT));
    for (size_t i = 0; i < ORVEX_SERVICES_COUNT; ++i) run_service(&ORVEX_SERVICES[i]);
}

void run_all_startup_hooks(void) {
    dexi_log_print_format(DexiLogLevelInfo, kStartupTag, "Running %d startup hooks",
                          static_cast<int>(ORVEX_ON_SYSTEM_START_COUNT));
    for (size_t i = 0; i < ORVEX_ON_SYSTEM_START_COUNT; ++i) run_startup_hook(&ORVEX_ON_SYSTEM_START[i]);
}

// Hooks come second so that every service thread has been started before the first hook can run.
void orvex_init_services(void) {
    run_all_services();
    run_all_startup_hooks();
}

void orvex_init(void) {
    orvex_print_version("Firmware", version_get());
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Boot mode %d", static_cast<int>(dexi_hal_nvm_get_boot_mode()));
    // firmware_main has already set the boot mode back to normal by now, so this flag is what
    // still tells that an update was requested.
    if (orvex_update_skipped()) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Update boot mode, but this image has no update installer");
    }
    orvex_init_services();
    // Nothing above joins the hook threads, so a hook may still be running when this is logged.
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Startup complete");
}
