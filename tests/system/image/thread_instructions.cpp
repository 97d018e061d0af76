/*
 * Start opens a perf event descriptor and keeps it in a heap block; stop reads the total, then
 * closes and frees both, so each start needs exactly one stop.
 */
#include "thread_instructions.h"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

struct ThreadInstructions {
    int fd;
};

ThreadInstructions* thread_instructions_start() {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    // Opened stopped, so counting begins only at the enable below.
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    auto* counter = static_cast<ThreadInstructions*>(malloc(sizeof(ThreadInstructions)));
    // Pid 0 with CPU -1 follows the calling thread on whichever CPU it runs.
    counter->fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (counter->fd >= 0) {
        ioctl(counter->fd, PERF_EVENT_IOC_RESET, 0);
        ioctl(counter->fd, PERF_EVENT_IOC_ENABLE, 0);
    }
    return counter;
}

long long thread_instructions_stop(ThreadInstructions* counter) {
    long long count = -1;
    if (counter->fd >= 0) {
        ioctl(counter->fd, PERF_EVENT_IOC_DISABLE, 0);
        // A short read also gives -1, never a partial count.
        if (read(counter->fd, &count, sizeof count) != sizeof count) count = -1;
        close(counter->fd);
    }
    free(counter);
    return count;
}
