// Streamed uploads into a file (the storage family's "write" and the assets family's "upload"):
// the body goes into a temporary file beside the target as it arrives and replaces the target in
// one step when the last announced byte is in, so an interrupted upload leaves the old file (or
// none) and no temporary file; one that a power failure cut short leaves its temporary file until
// the next upload into the same folder removes it. Runs in the server thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web_srv/web_srv.h"

// The most bytes one upload may announce, and the most uploads in flight at once.
constexpr uint64_t kHttpUploadSizeMax = 64ull * 1024 * 1024;
constexpr size_t kHttpUploadsAtOnceMax = 2;
// An upload whose client sends nothing for this long is closed (the old file stays).
constexpr uint32_t kHttpUploadIdleMs = 10000;

// The family's words for its log lines.
typedef struct {
    const char* tag;            // "HttpStorage"
    const char* start_format;   // "Write len = %llu path = %s"
    const char* closing_text;   // "Closing file after write data"
} HttpUploadKind;

#ifdef __cplusplus
extern "C" {
#endif

// Takes the connection over on its header event and streams the body into `target` (a valid full
// path; its parent folder is made, one level). Every outcome replies and ends the request: 411
// without a length, 413, 503 or 507 over a cap, 500 when the file cannot be written.
void http_upload_begin(NetConn* c, NetHttpMessage* hm, const char* target, const HttpUploadKind* kind);
// Uploads in flight now.
size_t http_upload_count(void);

#ifdef __cplusplus
}
#endif
