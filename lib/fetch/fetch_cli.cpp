// The "fetch" command, in its command thread: a fetch client whose body goes into a file (with a
// progress line) or onto the session (bytes that are no text shown as hexadecimal).
#include "fetch/fetch_cli.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "dexi/core/check.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/stream_buffer.h"
#include "fetch/fetch_client.h"
#include "fetch/fetch_file_save.h"

namespace {

constexpr size_t kBufferSize = 4096;
constexpr size_t kStatusQueueLength = 10;
constexpr uint32_t kWaitMs = 200;
constexpr size_t kPrintPiece = 256;
constexpr size_t kBytesUnitLimit = 2048;
constexpr int kBarWidth = 20;

struct Fetch {
    DexiStreamBuffer* buffer_rx;
    FetchClient* fetch_client;
    DexiMessageQueue* status_queue;
    FetchFileSave* file_save;
    std::atomic<bool> error;
};

void send_bytes(Fetch* fetch, const void* data, size_t size) {
    dexi_stream_buffer_send(fetch->buffer_rx, data, size, DexiWaitForever);
}

void on_data_to_file(const uint8_t* data, size_t size, void* context) {
    auto* fetch = static_cast<Fetch*>(context);
    if (!fetch->error && !fetch_file_save_write(fetch->file_save, data, size)) {
        fetch->error = true;
        fetch_client_forced_done(fetch->fetch_client);
    }
}

void on_data_to_session(const uint8_t* data, size_t size, void* context) {
    send_bytes(static_cast<Fetch*>(context), data, size);
}

void on_status(FetchClientStatus status, void* context) {
    dexi_message_queue_put(static_cast<Fetch*>(context)->status_queue, &status, DexiWaitForever);
}

void on_error(const char* text, void* context) {
    auto* fetch = static_cast<Fetch*>(context);
    char line[160];
    const int size = snprintf(line, sizeof line, "\033[31mError: \033[0m%s\r\n", text);
    send_bytes(fetch, line, size_t(size) < sizeof line ? size_t(size) : sizeof line - 1);
    fetch->error = true;
}

void print_progress(const FetchClientStatus& status) {
    const double speed = double(status.speed_bytes_per_sec) / 1024.0;
    if (status.total_download_size == 0) {
        printf("\033[42m\033[30m\rDownloaded: \033[0m%8.2fkB/s, Total: %zukB        ", speed,
               status.received_download_size / 1024);
        return;
    }
    const bool bytes = status.total_download_size <= kBytesUnitLimit;
    const size_t divider = bytes ? 1 : 1024;
    const char* unit = bytes ? "B" : "kB";
    const size_t filled = status.received_download_size * kBarWidth / status.total_download_size;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; i++) bar[i] = size_t(i) < filled ? '=' : ' ';
    bar[kBarWidth] = '\0';
    printf("\033[42m\033[30m\rDownloaded: [%3d%%]\033[0m [%s] %8.2f kB/s, %zu%s/%zu%s        ",
           int(status.received_download_size * 100 / status.total_download_size), bar, speed,
           status.received_download_size / divider, unit, status.total_download_size / divider, unit);
}

void print_received(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        const uint8_t byte = data[i];
        if (byte > 0x0F || byte == '\r' || byte == '\n') {
            putchar(byte);
        } else {
            printf(" [%02x] ", byte);
        }
    }
}

void follow(Fetch* fetch) {
    static const char kSpinner[] = "|/-\\";
    size_t spinner = 0;
    bool awaiting = true;
    bool cleared = false;
    while (!fetch_client_is_processing_done(fetch->fetch_client) || !dexi_stream_buffer_is_empty(fetch->buffer_rx)) {
        FetchClientStatus status;
        if (dexi_message_queue_get(fetch->status_queue, &status, kWaitMs) == DexiStatusOk) {
            print_progress(status);
            fflush(stdout);
            awaiting = false;
        } else if (dexi_stream_buffer_is_empty(fetch->buffer_rx) && awaiting) {
            printf("\rWaiting... %c", kSpinner[spinner++ % 4]);
            fflush(stdout);
        }
        uint8_t piece[kPrintPiece];
        size_t size;
        while ((size = dexi_stream_buffer_receive(fetch->buffer_rx, piece, sizeof piece, 0)) > 0) {
            if (!cleared) {
                printf("\r                      \r");
                cleared = true;
            }
            awaiting = false;
            print_received(piece, size);
        }
    }
}

void print_usage() {
    printf("Usage:\r\n");
    printf("fetch <url> [path]\t - <url>: an http:// or https:// address with an optional port; [path]: the file "
           "under /ext or /bkp to save the response in\r\n");
}

}  // namespace

void fetch_cli(PipeSide*, DexiString* args, void*) {
    DexiString* url = dexi_string_alloc();
    DexiString* path = dexi_string_alloc();
    if (!args_read_string_and_trim(args, url)) {
        print_usage();
        dexi_string_free(url);
        dexi_string_free(path);
        return;
    }
    if (dexi_string_search_str(url, "://", 0) == DEXI_STRING_FAILURE) {
        DexiString* full = dexi_string_alloc_printf("http://%s", dexi_string_get_cstr(url));
        dexi_string_move(url, full);
    }
    const bool to_file = args_read_string_and_trim(args, path);
    Fetch fetch{};
    fetch.buffer_rx = dexi_stream_buffer_alloc(kBufferSize, 1);
    fetch.status_queue = dexi_message_queue_alloc(kStatusQueueLength, sizeof(FetchClientStatus));
    fetch.fetch_client = fetch_client_alloc();
    fetch_client_set_context(fetch.fetch_client, &fetch);
    fetch_client_set_callback_error(fetch.fetch_client, on_error);
    bool run = true;
    if (to_file) {
        fetch.file_save = fetch_file_save_alloc(dexi_string_get_cstr(path));
        if (fetch.file_save == nullptr) {
            printf("\033[31mError: Failed to open file %s\r\n\033[0m", dexi_string_get_cstr(path));
            run = false;
        }
        fetch_client_set_callback_raw_data(fetch.fetch_client, on_data_to_file);
        fetch_client_set_callback_status(fetch.fetch_client, on_status);
    } else {
        fetch_client_set_callback_header(fetch.fetch_client, on_data_to_session);
        fetch_client_set_callback_raw_data(fetch.fetch_client, on_data_to_session);
    }
    if (run) {
        fetch_client_run(fetch.fetch_client, dexi_string_get_cstr(url));
        follow(&fetch);
        printf("\r");
        if (to_file && fetch.error) {
            fetch_file_save_remove(fetch.file_save);
            printf("\033[31mError: Failed to save file to %s\r\n\033[0m", dexi_string_get_cstr(path));
        } else if (to_file) {
            fetch_file_save_close(fetch.file_save);
            printf("\033[32mFile successfully saved to %s\r\n\033[0m", dexi_string_get_cstr(path));
        }
    }
    if (fetch.file_save != nullptr) fetch_file_save_free(fetch.file_save);
    fetch_client_free(fetch.fetch_client);
    dexi_stream_buffer_free(fetch.buffer_rx);
    dexi_message_queue_free(fetch.status_queue);
    dexi_string_free(url);
    dexi_string_free(path);
}
