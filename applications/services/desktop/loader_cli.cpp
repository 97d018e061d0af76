// The "loader" command: open an application by name through the desktop (which owns what runs;
// an unknown name reaches the screen as the message application, and the console gets the
// loader's error for it), or stop the running one.
#include "desktop/loader_cli.h"

#include <cstdio>

#include "cli/cli.h"
#include "desktop/desktop.h"
#include "dexi/core/record.h"
#include "loader/loader.h"

namespace {

// puts adds the line feed itself, so ending each string with a carriage return gives the terminal
// a full CR LF.
void loader_cli_usage() {
    puts("Usage:\r");
    puts("loader <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\topen <Application Name:string>\t - Open application by name\r");
    puts("\tkill\t - Kill the current application\r");
}

void loader_cli_open(Loader* loader, DexiString* args) {
    DexiString* name = dexi_string_alloc();
    if (!args_read_probably_quoted_string_and_trim(args, name)) {
        puts("No application provided\r");
    } else {
        auto* desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
        const char* app_args = dexi_string_empty(args) ? nullptr : dexi_string_get_cstr(args);
        // The desktop starts the application later, in its own thread: the console learns of an
        // unknown name from the loader here.
        if (!loader_has_application(loader, dexi_string_get_cstr(name))) {
            printf("Application \"%s\" not found\r\n", dexi_string_get_cstr(name));
        }
        if (!desktop_replace_current_app(desktop, dexi_string_get_cstr(name), app_args)) {
            printf("Failed to launch %s\r\n", dexi_string_get_cstr(name));
        }
        dexi_record_close(RECORD_DESKTOP);
    }
    dexi_string_free(name);
}

// Stops the application without telling the desktop, which learns of the end from the loader's
// event and then starts the default of the switch position.
void loader_cli_kill(Loader* loader) {
    switch (loader_stop(loader)) {
    case LoaderStatusOk: puts("App stopped successfully\r"); break;
    case LoaderStatusErrorAppNotRunning: puts("No app running\r"); break;
    case LoaderStatusErrorNoSignalHandler: puts("Failed to stop: update app to support signals\r"); break;
    default: puts("Failed to stop: unexpected loader status\r"); break;
    }
}

}  // namespace

void loader_cli(PipeSide* pipe, DexiString* args, void* context) {
    DexiString* command = dexi_string_alloc();
    Loader* loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
    if (!args_read_string_and_trim(args, command)) {
        loader_cli_usage();
    } else if (dexi_string_equal_str(command, "open")) {
        loader_cli_open(loader, args);
    } else if (dexi_string_equal_str(command, "kill")) {
        loader_cli_kill(loader);
    } else {
        loader_cli_usage();
    }
    dexi_record_close(RECORD_LOADER);
    dexi_string_free(command);
}
