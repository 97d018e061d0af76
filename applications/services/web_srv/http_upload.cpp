// Streamed uploads. The connection's context holds the upload; the data callback writes what each
// read brought (never more than announced, the rest is thrown away), and the last byte closes the
// temporary file and renames it over the target. A connection that goes before that removes the
// temporary file, so the target keeps what it held.
#include "web_srv/http_upload.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/string.h"
#include "storage/storage.h"

namespace {

constexpr char kTemporaryPrefix[] = ".upload-";
constexpr char kTemporarySuffix[] = ".part";
constexpr uint32_t kIdleCheckMs = 1000;

typedef struct {
    Storage* storage;
    File* file;
    uint64_t len_remain;
    const HttpUploadKind* kind;
    DexiString* target;
    DexiString* temporary;
    NetConn* connection;
    NetTimer* idle_timer;
    uint32_t last_data_tick;
} UploadClientCtx;

size_t g_uploads_in_flight = 0;
// The temporary files being written now (each upload's own), so a clean-up leaves them alone.
const DexiString* g_temporaries[kHttpUploadsAtOnceMax];

void temporary_track(const DexiString* temporary, bool add) {
    for (const DexiString*& slot : g_temporaries) {
        if (add ? slot == nullptr : slot == temporary) {
            slot = add ? temporary : nullptr;
            return;
        }
    }
}

bool temporary_in_flight(const char* path) {
    for (const DexiString* slot : g_temporaries) {
        if (slot != nullptr && strcmp(dexi_string_get_cstr(slot), path) == 0) return true;
    }
    return false;
}

bool is_temporary_name(const char* name) {
    size_t length = strlen(name);
    size_t prefix = sizeof(kTemporaryPrefix) - 1;
    size_t suffix = sizeof(kTemporarySuffix) - 1;
    return length > prefix + suffix && strncmp(name, kTemporaryPrefix, prefix) == 0 &&
           strcmp(name + length - suffix, kTemporarySuffix) == 0;
}

// Temporary files that an upload cut short by a power failure left in `folder`.
void remove_stale_temporaries(Storage* storage, const char* folder) {
    File* dir = storage_file_alloc(storage);
    DexiString* stale = dexi_string_alloc();
    char name[256];
    FileInfo info{};
    bool found = false;
    if (storage_dir_open(dir, folder)) {
        while (!found && storage_dir_read(dir, &info, name, sizeof(name))) {
            if (file_info_is_dir(&info) || !is_temporary_name(name)) continue;
            dexi_string_printf(stale, "%s/%s", folder, name);
            found = !temporary_in_flight(dexi_string_get_cstr(stale));
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    // One at a time, with the folder closed; a folder rarely holds more than one.
    if (found && storage_common_remove(storage, dexi_string_get_cstr(stale)) == FSE_OK) {
        remove_stale_temporaries(storage, folder);
    }
    dexi_string_free(stale);
}

// The announced body length; false without one (or for a chunked body, whose length is unknown
// until its end).
bool announced_length(const NetHttpMessage* hm, uint64_t* length) {
    if (net_http_get_header(hm, "Transfer-Encoding") != nullptr) return false;
    const NetStr* header = net_http_get_header(hm, "Content-Length");
    if (header == nullptr || header->len == 0 || header->len > 20) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < header->len; i++) {
        char digit = header->ptr[i];
        if (digit < '0' || digit > '9') return false;
        uint64_t next = value * 10 + uint64_t(digit - '0');
        if (next / 10 != value) return false;
        value = next;
    }
    *length = value;
    return true;
}

// The parent folder of a full path.
void parent_of(const char* path, DexiString* parent) {
    const char* slash = strrchr(path, '/');
    dexi_string_set_str(parent, path);
    dexi_string_left(parent, slash != nullptr ? size_t(slash - path) : 0);
}

void refuse(NetConn* c, NetHttpMessage* hm, int status, const char* message) {
    http_reply_error(c, status, message);
    http_finish_early(c, hm);
}

void upload_free(NetConn* c, UploadClientCtx* upload) {
    net_timer_free(c->mgr, upload->idle_timer);
    temporary_track(upload->temporary, false);
    if (upload->file != nullptr) {
        storage_file_free(upload->file);
        upload->file = nullptr;
        // Interrupted or failed: the target keeps its old content.
        storage_common_remove(upload->storage, dexi_string_get_cstr(upload->temporary));
    }
    dexi_string_free(upload->target);
    dexi_string_free(upload->temporary);
    dexi_record_close(RECORD_STORAGE);
    free(upload);
    g_uploads_in_flight--;
    *connection_context(c) = ConnectionContext{};
}

// The whole body is in the temporary file: it replaces the target.
bool upload_commit(UploadClientCtx* upload) {
    DEXI_LOG_D(upload->kind->tag, "%s", upload->kind->closing_text);
    bool closed = storage_file_close(upload->file);
    storage_file_free(upload->file);
    upload->file = nullptr;
    const char* temporary = dexi_string_get_cstr(upload->temporary);
    FS_Error error = closed ? storage_common_rename(upload->storage, temporary, dexi_string_get_cstr(upload->target))
                            : FSE_INTERNAL;
    if (error != FSE_OK) {
        DEXI_LOG_E(upload->kind->tag, "Failed to replace %s: %s", dexi_string_get_cstr(upload->target),
                   storage_error_get_desc(error));
        storage_common_remove(upload->storage, temporary);
        return false;
    }
    return true;
}

void upload_finish(NetConn* c, UploadClientCtx* upload) {
    if (upload_commit(upload)) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 500, "Failed to save file");
    }
    c->is_draining = true;
}

void upload_on_data(NetConn* c, NetIoBuf* recv) {
    auto* upload = static_cast<UploadClientCtx*>(connection_context(c)->raw.context);
    if (upload == nullptr || upload->file == nullptr || c->is_draining) {
        recv->len = 0;
        return;
    }
    size_t length = recv->len < upload->len_remain ? recv->len : size_t(upload->len_remain);
    recv->len = 0;  // bytes beyond the announced length are thrown away
    if (length == 0) return;
    upload->last_data_tick = dexi_get_tick();
    size_t written = storage_file_write(upload->file, recv->buf, length);
    if (written != length) {
        DEXI_LOG_E(upload->kind->tag, "Failed to write file chunk");
        http_reply_error(c, 500, "Failed to write file chunk");
        storage_file_free(upload->file);
        upload->file = nullptr;
        storage_common_remove(upload->storage, dexi_string_get_cstr(upload->temporary));
        c->is_draining = true;
        return;
    }
    upload->len_remain -= length;
    DEXI_LOG_T(upload->kind->tag, "Wrote %zu bytes to file, remaining %" PRIu64 " bytes", length, upload->len_remain);
    if (upload->len_remain == 0) upload_finish(c, upload);
}

// A client that stops sending gives its upload slot back after a while.
void upload_idle_check(void* arg) {
    auto* upload = static_cast<UploadClientCtx*>(arg);
    if (upload->file == nullptr || dexi_get_tick() - upload->last_data_tick < kHttpUploadIdleMs) return;
    DEXI_LOG_W(upload->kind->tag, "Upload to %s stalled, closing", dexi_string_get_cstr(upload->target));
    upload->connection->is_closing = true;
}

void upload_on_close(NetConn* c) {
    auto* upload = static_cast<UploadClientCtx*>(connection_context(c)->raw.context);
    if (upload != nullptr) upload_free(c, upload);
}

// The refusals that come before a byte is written: a length, the size cap, the free space and the
// number of uploads in flight.
bool upload_allowed(NetConn* c, NetHttpMessage* hm, Storage* storage, uint64_t* length) {
    if (!announced_length(hm, length)) {
        refuse(c, hm, 411, "Length Required");
        return false;
    }
    if (*length > kHttpUploadSizeMax) {
        refuse(c, hm, 413, "Payload Too Large");
        return false;
    }
    uint64_t free_space = 0;
    if (storage_common_fs_info(storage, "/ext", nullptr, &free_space, nullptr) != FSE_OK || *length > free_space) {
        refuse(c, hm, 507, "Insufficient Storage");
        return false;
    }
    if (g_uploads_in_flight >= kHttpUploadsAtOnceMax) {
        refuse(c, hm, 503, "Too many uploads at once");
        return false;
    }
    return true;
}

// Opens the temporary file beside the target (making the target's folder, one level).
File* open_temporary(Storage* storage, const char* target, unsigned long id, DexiString* temporary) {
    DexiString* parent = dexi_string_alloc();
    parent_of(target, parent);
    storage_common_mkdir(storage, dexi_string_get_cstr(parent));
    remove_stale_temporaries(storage, dexi_string_get_cstr(parent));
    dexi_string_printf(temporary, "%s/%s%lu%s", dexi_string_get_cstr(parent), kTemporaryPrefix, id, kTemporarySuffix);
    dexi_string_free(parent);
    FileInfo info{};
    if (storage_common_stat(storage, target, &info) == FSE_OK && file_info_is_dir(&info)) return nullptr;
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, dexi_string_get_cstr(temporary), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

}  // namespace

size_t http_upload_count(void) { return g_uploads_in_flight; }

void http_upload_begin(NetConn* c, NetHttpMessage* hm, const char* target, const HttpUploadKind* kind) {
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    uint64_t length = 0;
    if (!upload_allowed(c, hm, storage, &length)) {
        dexi_record_close(RECORD_STORAGE);
        return;
    }
    DEXI_LOG_I(kind->tag, kind->start_format, static_cast<unsigned long long>(length), target);
    DexiString* temporary = dexi_string_alloc();
    File* file = open_temporary(storage, target, c->id, temporary);
    if (file == nullptr) {
        dexi_string_free(temporary);
        dexi_record_close(RECORD_STORAGE);
        refuse(c, hm, 500, "Failed to open file for writing");
        return;
    }
    auto* upload = static_cast<UploadClientCtx*>(calloc(1, sizeof(UploadClientCtx)));
    *upload = {storage, file, length, kind, dexi_string_alloc_set_str(target), temporary, c, nullptr, dexi_get_tick()};
    upload->idle_timer = net_timer_add(c->mgr, kIdleCheckMs, NetTimerRepeat, upload_idle_check, upload);
    temporary_track(temporary, true);
    g_uploads_in_flight++;
    ConnectionContext* context = connection_context(c);
    context->raw.on_close = upload_on_close;
    context->raw.on_data = upload_on_data;
    context->raw.context = upload;
    // A client that waits for leave to send (curl does for large bodies) gets it at once.
    const NetStr* expect = net_http_get_header(hm, "Expect");
    if (expect != nullptr && net_str_equal_nocase(*expect, "100-continue")) net_printf(c, "HTTP/1.1 100 Continue\r\n\r\n");
    net_http_consume_head(c, hm);
    net_http_detach(c);
    // The engine hands over the body bytes that came with the head; an empty body is complete now.
    if (length == 0) upload_finish(c, upload);
}
