// The fetch loader's thread ("FetchLoader"): it starts the client, relays the client's progress
// and error texts (which arrive from the client thread through a queue and a stream buffer) to
// its own callbacks, and removes the file of a failed or aborted download.
#include "fetch/fetch_loader.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/stream_buffer.h"
#include "dexi/core/thread.h"
#include "fetch/fetch_client.h"
#include "fetch/fetch_file_save.h"

namespace {
constexpr const char* kTag = "FetchLoader";
constexpr uint32_t kStatusWaitMs = 200;
constexpr size_t kStatePiece = 128;
}  // namespace

struct FetchLoader {
    DexiThread* thread;
    DexiSemaphore* is_processing_semaphore;
    DexiString* url;
    DexiString* path;
    FetchClient* fetch_client;
    FetchFileSave* file_save;
    DexiMessageQueue* status_queue;
    DexiStreamBuffer* state_msg;
    std::atomic<bool> error;
    std::atomic<bool> stop_requested;
    std::atomic<bool> write_failed;
    FetchLoaderCallbackStatus callback_status;
    void* context_status;
    FetchLoaderCallbackState callback_state;
    void* context_state;
    FetchLoaderCallbackDone callback_done;
    void* context_done;
};

namespace {

void send_state(FetchLoader* loader, const char* text) {
    DexiString* line = dexi_string_alloc_printf("Error: %s\r\n", text);
    dexi_stream_buffer_send(loader->state_msg, dexi_string_get_cstr(line), dexi_string_size(line), DexiWaitForever);
    dexi_string_free(line);
}

// Client callbacks: in the client thread.
void on_client_status(FetchClientStatus status, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    dexi_message_queue_put(loader->status_queue, &status, DexiWaitForever);
}

void on_client_data(const uint8_t* data, size_t size, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    if (size == 0) {
        DEXI_LOG_W(kTag, "No data received for file write");
        return;
    }
    if (loader->write_failed || loader->file_save == nullptr) return;
    if (!fetch_file_save_write(loader->file_save, data, size)) {
        loader->write_failed = true;
        send_state(loader, "Failed to write the file");
        loader->error = true;
        fetch_client_forced_done(loader->fetch_client);
    }
}

void on_client_error(const char* text, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    send_state(loader, text);
    loader->error = true;
}

void call_state(FetchLoader* loader, const char* text, size_t size) {
    if (loader->callback_state == nullptr) return;
    char copy[kStatePiece + 1];
    if (size > kStatePiece) size = kStatePiece;
    memcpy(copy, text, size);
    copy[size] = '\0';
    DexiString* state = dexi_string_alloc_set_str(copy);
    loader->callback_state(state, loader->context_state);
    dexi_string_free(state);
}

void relay_progress(FetchLoader* loader) {
    while (!fetch_client_is_processing_done(loader->fetch_client) ||
           !dexi_stream_buffer_is_empty(loader->state_msg)) {
        FetchClientStatus status;
        if (dexi_message_queue_get(loader->status_queue, &status, kStatusWaitMs) == DexiStatusOk) {
            DEXI_LOG_D(kTag, "Status: %d/%d %ld", int(status.received_download_size), int(status.total_download_size),
                       long(status.speed_bytes_per_sec));
            const FetchLoaderStatus figures{status.total_download_size, status.received_download_size,
                                            status.speed_bytes_per_sec};
            if (loader->callback_status != nullptr) loader->callback_status(&figures, loader->context_status);
        }
        char piece[kStatePiece];
        size_t size;
        while ((size = dexi_stream_buffer_receive(loader->state_msg, piece, sizeof piece, 0)) > 0) {
            DEXI_LOG_E(kTag, "Error: %.*s", int(size), piece);
            call_state(loader, piece, size);
        }
    }
    // Progress the client queued just before it ended.
    FetchClientStatus status;
    while (dexi_message_queue_get(loader->status_queue, &status, 0) == DexiStatusOk) {
        const FetchLoaderStatus figures{status.total_download_size, status.received_download_size,
                                        status.speed_bytes_per_sec};
        if (loader->callback_status != nullptr) loader->callback_status(&figures, loader->context_status);
    }
}

int32_t loader_thread(void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    DEXI_LOG_D(kTag, "Start");
    call_state(loader, "Connecting to server...", 23);
    loader->file_save = fetch_file_save_alloc(dexi_string_get_cstr(loader->path));
    if (loader->file_save == nullptr) {
        DEXI_LOG_E(kTag, "Failed to open file %s", dexi_string_get_cstr(loader->path));
        loader->error = true;
        return 0;
    }
    fetch_client_run(loader->fetch_client, dexi_string_get_cstr(loader->url));
    if (loader->stop_requested) fetch_client_forced_done(loader->fetch_client);  // asked before the client ran
    relay_progress(loader);
    if (loader->error || loader->stop_requested) {
        fetch_file_save_remove(loader->file_save);
        DEXI_LOG_E(kTag, "Error occurred during download");
    } else {
        fetch_file_save_close(loader->file_save);
        DEXI_LOG_D(kTag, "File download complete to %s", dexi_string_get_cstr(loader->path));
    }
    fetch_file_save_free(loader->file_save);
    loader->file_save = nullptr;
    DEXI_LOG_D(kTag, "Stopping thread");
    return 0;
}

void loader_thread_state(DexiThread* thread, DexiThreadState state, void* context) {
    if (state != DexiThreadStateStopped) return;
    auto* loader = static_cast<FetchLoader*>(context);
    dexi_thread_free(thread);
    loader->thread = nullptr;
    DEXI_LOG_D(kTag, "Stop");
    dexi_semaphore_release(loader->is_processing_semaphore);
    const FetchLoaderDoneStatus done = loader->stop_requested ? FetchLoaderDoneStatusAbort
                                       : loader->error        ? FetchLoaderDoneStatusFailure
                                                              : FetchLoaderDoneStatusSuccess;
    if (loader->callback_done != nullptr) loader->callback_done(done, loader->context_done);
}

}  // namespace

FetchLoader* fetch_loader_alloc(void) {
    auto* loader = static_cast<FetchLoader*>(calloc(1, sizeof(FetchLoader)));
    loader->is_processing_semaphore = dexi_semaphore_alloc(1, 1);
    loader->url = dexi_string_alloc();
    loader->path = dexi_string_alloc();
    loader->status_queue = dexi_message_queue_alloc(kFetchLoaderStatusQueueLength, sizeof(FetchClientStatus));
    loader->state_msg = dexi_stream_buffer_alloc(kFetchLoaderStateBufferSize, 1);
    loader->fetch_client = fetch_client_alloc();
    fetch_client_set_context(loader->fetch_client, loader);
    fetch_client_set_callback_raw_data(loader->fetch_client, on_client_data);
    fetch_client_set_callback_status(loader->fetch_client, on_client_status);
    fetch_client_set_callback_error(loader->fetch_client, on_client_error);
    return loader;
}

void fetch_loader_free(FetchLoader* loader) {
    dexi_check(loader);
    dexi_check(!fetch_loader_is_running(loader) && loader->thread == nullptr && loader->file_save == nullptr);
    fetch_client_free(loader->fetch_client);
    dexi_stream_buffer_free(loader->state_msg);
    dexi_message_queue_free(loader->status_queue);
    dexi_string_free(loader->url);
    dexi_string_free(loader->path);
    dexi_semaphore_free(loader->is_processing_semaphore);
    free(loader);
}

void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderCallbackStatus callback, void* context) {
    dexi_check(loader);
    loader->callback_status = callback;
    loader->context_status = context;
}

void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderCallbackState callback, void* context) {
    dexi_check(loader);
    loader->callback_state = callback;
    loader->context_state = context;
}

void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderCallbackDone callback, void* context) {
    dexi_check(loader);
    loader->callback_done = callback;
    loader->context_done = context;
}

bool fetch_loader_is_running(FetchLoader* loader) {
    dexi_check(loader);
    return dexi_semaphore_get_count(loader->is_processing_semaphore) == 0;
}

bool fetch_loader_run(FetchLoader* loader, const char* url, const char* path) {
    dexi_check(loader && url && path);
    if (dexi_semaphore_acquire(loader->is_processing_semaphore, 0) != DexiStatusOk) {
        DEXI_LOG_W(kTag, "Fetch loader is already running");
        return false;
    }
    dexi_string_set_str(loader->url, url);
    dexi_string_set_str(loader->path, path);
    loader->error = false;
    loader->stop_requested = false;
    loader->write_failed = false;
    dexi_stream_buffer_reset(loader->state_msg);
    loader->thread = dexi_thread_alloc_ex("FetchLoader", kFetchLoaderStackSize, loader_thread, loader);
    dexi_thread_set_state_callback(loader->thread, loader_thread_state);
    dexi_thread_set_state_context(loader->thread, loader);
    DEXI_LOG_D(kTag, "Starting thread");
    dexi_thread_start(loader->thread);
    return true;
}

void fetch_loader_request_stop(FetchLoader* loader) {
    dexi_check(loader);
    if (!fetch_loader_is_running(loader)) return;
    loader->stop_requested = true;
    fetch_client_forced_done(loader->fetch_client);
}

void fetch_loader_forced_done(FetchLoader* loader) {
    dexi_check(loader);
    if (fetch_client_is_processing_done(loader->fetch_client)) return;
    fetch_client_forced_done(loader->fetch_client);
    DEXI_LOG_D(kTag, "Waiting for fetch client to stop...");
    loader->stop_requested = true;
    for (uint32_t check = 1; check <= kFetchLoaderStopChecks; check++) {
        if (!fetch_loader_is_running(loader)) return;
        if (check == kFetchLoaderStopChecks) break;
        dexi_delay_ms(kFetchLoaderStopCheckMs);
        DEXI_LOG_D(kTag, "Waiting stop...");
    }
    // The client ends at its next poll or at its inactivity deadline; the done callback then
    // reports the abort. Halting the device for a slow peer would lose more than it saves.
    DEXI_LOG_E(kTag, "Timeout waiting for fetch loader to stop");
}
