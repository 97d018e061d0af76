// Jobs: each is shared by its thread and its connection and freed by the last to let go (the
// thread after its wake-up, the connection after the reply or at its close).
#include "web_srv/http_job.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/thread.h"

namespace {

// A wake-up that finds the server's channel full is tried again for a while.
constexpr int kWakeupAttempts = 200;
constexpr uint32_t kWakeupRetryMs = 10;

// The heap part shared by the job's thread and its connection. The connection is remembered by id
// and not by pointer, since it may close while the thread runs.
struct HttpJob {
    HttpJobs* jobs;
    NetMgr* mgr;
    unsigned long connection_id;
    int holders;  // under jobs->lock
    HttpJobRun run;
    HttpJobReply reply;
    size_t size;
    void* data;
};

// Gives up one of the two holds. The slot in in_flight is returned only with the last one, so a
// job whose client has left still counts until its thread ends.
void let_go(HttpJob* job) {
    HttpJobs* jobs = job->jobs;
    dexi_mutex_acquire(jobs->lock, DexiWaitForever);
    const bool last = --job->holders == 0;
    if (last) jobs->in_flight--;
    dexi_mutex_release(jobs->lock);
    if (!last) return;
    std::memset(job->data, 0, job->size);  // a job may carry what a client sent
    free(job->data);
    free(job);
}

int32_t run_job(void* context) {
    auto* job = static_cast<HttpJob*>(context);
    job->run(job->data);
    for (int attempt = 0; attempt < kWakeupAttempts; ++attempt) {
        // Sends the pointer itself as the message. If all 200 tries fail, about 2 seconds of
        // waiting, the connection keeps its hold until it closes.
        if (net_wakeup(job->mgr, job->connection_id, &job, sizeof job)) break;
        dexi_delay_ms(kWakeupRetryMs);
    }
    // Only after the last use of job: the server thread may already have replied and let go, and
    // this call then frees it.
    let_go(job);
    return 0;
}

void job_thread_ended(DexiThread* thread, DexiThreadState state, void*) {
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

void forget_job(NetConn* c) {
    ConnectionContext* context = connection_context(c);
    context->ws.on_wakeup = nullptr;
    context->ws.on_close = nullptr;
    context->ws.context = nullptr;
}

void job_done(NetConn* c, NetStr* bytes) {
    auto* job = static_cast<HttpJob*>(connection_context(c)->ws.context);
    HttpJob* done = nullptr;
    if (bytes->len == sizeof done) std::memcpy(&done, bytes->ptr, sizeof done);
    // done is only compared, not followed, because a late wake-up may carry a job already freed.
    if (job == nullptr || done != job) return;
    // Detached before the reply, so that a close from then on cannot let go a second time.
    forget_job(c);
    job->reply(c, job->data);
    let_go(job);
}

void job_connection_closed(NetConn* c) {
    auto* job = static_cast<HttpJob*>(connection_context(c)->ws.context);
    forget_job(c);
    if (job != nullptr) let_go(job);
}

}  // namespace

void http_jobs_init(HttpJobs* jobs, size_t max) {
    jobs->lock = dexi_mutex_alloc(DexiMutexTypeNormal);
    jobs->in_flight = 0;
    jobs->max = max;
}

void http_jobs_deinit(HttpJobs* jobs) {
    // Each job keeps a pointer to jobs and locks it in let_go, so the lock must outlive them all.
    dexi_check(jobs->in_flight == 0);
    dexi_mutex_free(jobs->lock);
}

bool http_job_start(HttpJobs* jobs, NetConn* c, const char* thread_name, size_t stack_size, const void* data,
                    size_t size, HttpJobRun run, HttpJobReply reply) {
    dexi_mutex_acquire(jobs->lock, DexiWaitForever);
    const bool room = jobs->in_flight < jobs->max;
    // The slot is taken under the same lock as the test, so two starts cannot both get the last
    // one.
    if (room) jobs->in_flight++;
    dexi_mutex_release(jobs->lock);
    if (!room) return false;
    auto* job = static_cast<HttpJob*>(calloc(1, sizeof(HttpJob)));
    job->data = malloc(size);
    job->jobs = jobs;
    job->mgr = c->mgr;
    job->connection_id = c->id;
    // One for the thread, one for the connection, set before the thread can run and let go.
    job->holders = 2;
    job->run = run;
    job->reply = reply;
    job->size = size;
    std::memcpy(job->data, data, size);
    ConnectionContext* context = connection_context(c);
    // Set before the thread starts, so even an immediate wake-up finds its handler.
    context->ws.on_wakeup = job_done;
    context->ws.on_close = job_connection_closed;
    context->ws.context = job;
    DexiThread* thread = dexi_thread_alloc_ex(thread_name, stack_size, run_job, job);
    dexi_thread_set_state_callback(thread, job_thread_ended);
    dexi_thread_start(thread);
    return true;
}
