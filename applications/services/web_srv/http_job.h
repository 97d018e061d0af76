// Blocking service calls made off the server thread: a family checks a request on the server
// thread, hands the call to a job thread of its own and returns; the job wakes the connection when
// the call is done, and the family's reply runs on the server thread. A client that goes away
// meanwhile only makes the reply fall away.
#pragma once

#include <cstddef>

#include "dexi/core/mutex.h"
#include "web_srv/web_srv.h"

// The jobs of one family: how many are in flight, and how many may be.
typedef struct {
    DexiMutex* lock;
    size_t in_flight;
    size_t max;
} HttpJobs;

// Runs on the job thread with the job's copy of the data.
typedef void (*HttpJobRun)(void* data);
// Runs on the server thread with the same data once the job is done.
typedef void (*HttpJobReply)(NetConn* c, void* data);

#ifdef __cplusplus
extern "C" {
#endif

void http_jobs_init(HttpJobs* jobs, size_t max);
void http_jobs_deinit(HttpJobs* jobs);

// Copies `size` bytes of `data` into a new job and starts `run` on a thread named `thread_name`
// with `stack_size` bytes; `reply` answers `c` afterwards. False, with nothing started and nothing
// answered, when `jobs` has its maximum in flight.
bool http_job_start(HttpJobs* jobs, NetConn* c, const char* thread_name, size_t stack_size, const void* data,
                    size_t size, HttpJobRun run, HttpJobReply reply);

#ifdef __cplusplus
}
#endif
