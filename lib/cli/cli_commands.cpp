// The core figure commands: heap figures, free blocks, uptime, echo and the thread table. Each
// runs in its own command thread with the session as standard I/O.
#include "cli/cli_commands.h"

#include <cstdio>

#include "cli/cli.h"
#include "dexi/core/kernel.h"
#include "dexi/core/memmgr.h"
#include "dexi/core/thread.h"

namespace {

// Prints system figures into the session that called the command. Most of the commands print once
// and return; top repeats its table until it is told to stop. It does so by alternating
// top_print_round, which redraws the screen in place, with wait_or_stop, which sleeps in short
// steps and polls the pipe between them. One thread list is allocated for the whole run of top and
// refilled in each round.
constexpr int kTopDefaultIntervalMs = 1000;
// How often a waiting command looks for Ctrl+C.
constexpr uint32_t kCommandPollMs = 100;

// Split so that hours stay below 24 and minutes and seconds below 60; days take the rest.
struct Uptime {
    unsigned long days, hours, minutes, seconds;
};

Uptime uptime_now() {
    // Ticks are divided by their frequency first, so the fields are cut from whole seconds: 90061
    // seconds become 1 day, 1 hour, 1 minute and 1 second.
    const unsigned long total = dexi_get_tick() / dexi_kernel_get_tick_frequency();
    return {total / 86400, (total / 3600) % 24, (total / 60) % 60, total % 60};
}

void top_print_round(DexiThreadList* list, bool home) {
    // Moves the cursor to the top left instead of clearing the screen, so each round overwrites
    // the last one. Lines therefore end with an erase to the end of the line, or remains of longer
    // text would stay visible.
    if(home) printf("\033[1;1H");
    dexi_thread_enumerate(list);
    const unsigned long total = dexi_get_tick() / dexi_kernel_get_tick_frequency();
    // Hours are not wrapped into days here: 90061 seconds show as 25h1m1s. The ISR figure is a
    // fraction, turned into a percentage.
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n",
           dexi_thread_list_size(list),
           static_cast<double>(dexi_thread_list_get_isr_time(list) * 100.0f), total / 3600,
           (total / 60) % 60, total % 60);
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State",
           "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t index = 0; index < dexi_thread_list_size(list); index++) {
        const DexiThreadListItem* item = dexi_thread_list_get_at(list, index);
        // The text fields may be null and are printed as empty, which keeps the columns aligned.
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n",
               item->app_id != nullptr ? item->app_id : "", item->name != nullptr ? item->name : "",
               item->state != nullptr ? item->state : "", static_cast<int>(item->priority),
               static_cast<unsigned long>(item->stack_address),
               static_cast<unsigned long>(item->stack_size),
               static_cast<unsigned long>(item->stack_min_free), item->heap,
               static_cast<double>(item->cpu));
    }
    // Erases what is below the table, since the previous round may have listed more threads.
    printf("\033[0J");
    fflush(stdout);
}

// Waits `milliseconds`; true when Ctrl+C came or the session went away meanwhile.
bool wait_or_stop(PipeSide* pipe, uint32_t milliseconds) {
    uint32_t waited = 0;
    while(true) {
        // Polled before the time check, so the pipe is looked at once even for a wait of 0 and
        // once more after the last step.
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
        if(waited >= milliseconds) return false;
        // The last step is cut to what remains: 250 ms is waited as 100, 100 and 50.
        const uint32_t step = milliseconds - waited < kCommandPollMs ? milliseconds - waited
                                                                     : kCommandPollMs;
        dexi_delay_ms(step);
        waited += step;
    }
}

}  // namespace

void cli_command_free(PipeSide*, DexiString*, void*) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide*, DexiString*, void*) {
    memmgr_heap_printf_free_blocks();
}

void cli_command_uptime(PipeSide*, DexiString*, void*) {
    const Uptime uptime = uptime_now();
    // Ends without a line break, unlike the other figures.
    printf("Uptime: %02lud %02luh %02lum %02lus", uptime.days, uptime.hours, uptime.minutes,
           uptime.seconds);
}

void cli_command_echo(PipeSide*, DexiString* args, void*) {
    printf("%s\r\n", dexi_string_get_cstr(args));
}

void cli_command_top(PipeSide* pipe, DexiString* args, void*) {
    int interval = kTopDefaultIntervalMs;
    // Without arguments the default interval stays. Only the first word is read, so text after a
    // valid number is ignored.
    if(!dexi_string_empty(args) && !args_read_int_and_trim(args, &interval)) {
        printf("Usage: top [interval in ms]\r\n");
        return;
    }
    DexiThreadList* list = dexi_thread_list_alloc();
    // Zero or a negative interval prints a single round where the cursor stands. This test also
    // keeps the cast to unsigned below from turning a negative value into a huge wait.
    if(interval <= 0) {
        top_print_round(list, false);
    } else {
        do {
            top_print_round(list, true);
        } while(!wait_or_stop(pipe, static_cast<uint32_t>(interval)));
    }
    dexi_thread_list_free(list);
}
