// The fetch client: one HTTP GET in a thread of its own ("FetchClient"), delivering the response
// head and body through callbacks, with progress figures and a 5 s inactivity time-out. Its
// network manager is its own, never the web server's.
//
// Only a complete success is delivered as a body: a status other than 200, or a body short of its
// Content-Length, reaches the error callback, so a saver of the body never takes an error page or
// a cut file for the download.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/string.h"

constexpr uint32_t kFetchClientStackSize = 8192;
constexpr uint32_t kFetchClientInactivityMs = 5000;
constexpr uint32_t kFetchClientSpeedSampleChunks = 96;
constexpr size_t kFetchUrlMax = 512;

struct FetchClientStatus {
    size_t total_download_size;     // Content-Length, 0 when unknown
    size_t received_download_size;  // body bytes so far
    uint32_t speed_bytes_per_sec;
};

typedef void (*FetchClientCallbackRawData)(const uint8_t* data, size_t size, void* context);
typedef void (*FetchClientCallbackHeader)(const uint8_t* data, size_t size, void* context);
typedef void (*FetchClientCallbackError)(const char* text, void* context);
typedef void (*FetchClientCallbackStatus)(FetchClientStatus status, void* context);

typedef struct FetchClient FetchClient;

// What a response head says, as the client reads it.
struct FetchResponseHead {
    int status;             // of the status line; 0 when there is none
    bool has_length;        // a valid Content-Length was given
    uint64_t content_length;
};

// A URL split for a connection: "http://" or "https://" (or none: plain HTTP), a dotted IPv4
// address or "localhost", an optional port, and the path with its query ("/" when absent).
struct FetchUrl {
    bool secure;
    char host[64];
    uint16_t port;
    char target[kFetchUrlMax];  // path and query
};

#ifdef __cplusplus
extern "C" {
#endif

FetchClient* fetch_client_alloc(void);
void fetch_client_free(FetchClient* client);
void fetch_client_set_context(FetchClient* client, void* context);
void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientCallbackRawData callback);
void fetch_client_set_callback_header(FetchClient* client, FetchClientCallbackHeader callback);
void fetch_client_set_callback_error(FetchClient* client, FetchClientCallbackError callback);
void fetch_client_set_callback_status(FetchClient* client, FetchClientCallbackStatus callback);
void fetch_client_run(FetchClient* client, const char* url);
void fetch_client_forced_done(FetchClient* client);
bool fetch_client_is_processing_done(FetchClient* client);

// The status line and Content-Length of a raw response head (status line and header lines). False
// when the head is no HTTP response head.
bool fetch_response_head_parse(const char* head, size_t size, FetchResponseHead* out);
// False when the text is no URL the client can connect to.
bool fetch_url_parse(const char* url, FetchUrl* out);

#ifdef __cplusplus
}
#endif
