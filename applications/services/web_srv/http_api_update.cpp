// "/api/update" over the updater service. Every call the family makes of the updater is answered
// at once by its thread (a running download does not hold it), except the processing of an
// uploaded bundle (unpack, checks and prepare): that runs in a short-lived thread, which wakes the
// connection with the outcome, so the server thread never waits on it.
#include "web_srv/http_api_update.h"
#include "web_srv/http_repeater_peers.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "fetch/fetch_file_save.h"
#include "updater/updater.h"

namespace {

constexpr const char* kTag = "HttpApiUpdate";
constexpr uint32_t kUploadThreadStack = 2048;
// The stall check runs once a second, so a stalled upload is closed up to about a second after
// kApiUpdateUploadIdleMs has passed.
constexpr uint32_t kIdleCheckMs = 1000;

// The tables from here to kCheckResultNames are indexed by the updater's numeric values, so the
// order of the strings must follow the order of those enums. A new value in the middle of an enum
// needs its string at the same place.
const char* const kEventNames[] = {"session_start", "session_stop", "action_begin", "action_done",
                                   "detail_change", "action_progress", "none"};
const char* const kActionNames[] = {"download", "sha_verification", "unpack", "prepare", "apply", "none"};
const char* const kStatusTokens[] = {"ok",
                                     "battery_low",
                                     "busy",
                                     "download_failure",
                                     "download_abort",
                                     "sha_mismatch",
                                     "unpack_staging_dir_failure",
                                     "unpack_archive_open_failure",
                                     "unpack_archive_unpack_failure",
                                     "install_manifest_not_found",
                                     "install_manifest_invalid",
                                     "install_session_config_failure",
                                     "install_pointer_setup_failure",
                                     "unknown_failure"};
const char* const kCheckEventNames[] = {"start", "stop", "none"};
const char* const kCheckResultNames[] = {"available", "not_available", "failure", "none"};

// N is deduced from the table, so the bound follows when strings are added. With the four entries
// of kCheckResultNames, 3 gives "none" and 4 gives "unknown"; a negative value turns into a huge
// unsigned one and also ends as "unknown".
template <size_t N>
const char* name_of(const char* const (&table)[N], unsigned value) {
    return value < N ? table[value] : "unknown";
}

// The updater, or null (after a 503) when the image has none: the family never waits for it.
Updater* open_updater(NetConn* c) {
    if (!dexi_record_exists(RECORD_UPDATER)) {
        http_reply_error(c, 503, "Updater not available");
        return nullptr;
    }
    return static_cast<Updater*>(dexi_record_open(RECORD_UPDATER));
}

// Pairs with an open_updater that returned a pointer. After a null nothing was opened, which is
// why the handlers then return without closing.
void close_updater() { dexi_record_close(RECORD_UPDATER); }

// Takes over root and deletes it, so the caller must not touch the tree afterwards. The text goes
// through "%s" because a percent sign inside a JSON value would otherwise be read as a format.
void reply_json(NetConn* c, cJSON* root) {
    char* text = cJSON_Print(root);
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "%s\n", text);
    cJSON_free(text);
    cJSON_Delete(root);
}

bool check_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    DEXI_LOG_I(kTag, "Check for update");
    Updater* updater = open_updater(c);
    if (updater == nullptr) return true;
    // The status says whether the check was accepted, not what it found: the outcome is read later
    // from the "check" object of the status route.
    const UpdaterStatus status = updater_check_for_update(updater);
    close_updater();
    if (status == UpdaterStatusOk) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, status == UpdaterStatusBusy ? 409 : 500, updater_get_status_string(status));
    }
    return true;
}

bool status_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    DEXI_LOG_I(kTag, "Update status");
    Updater* updater = open_updater(c);
    if (updater == nullptr) return true;
    UpdaterUpdateState update;
    UpdaterCheckState check;
    // The two states are fetched one after the other, so the "install" and "check" parts of one
    // reply may stem from slightly different moments.
    dexi_state_get(updater_get_update_state(updater), &update);
    dexi_state_get(updater_get_check_state(updater), &check);
    DexiString* version = dexi_string_alloc();
    // The initialiser is positional and must follow the field order of UpdateCheckInfo. Only the
    // version is wanted here; this function owns the string and frees it once cJSON has copied the
    // text.
    UpdateCheckInfo info{version, nullptr, nullptr, nullptr, nullptr};
    updater_get_check_info(updater, &info);
    const bool allowed = updater_get_allowance_status(updater) == UpdaterStatusOk;
    // All that the reply needs is in local variables by now, so the record is given back before
    // the JSON is built.
    close_updater();
    cJSON* root = cJSON_CreateObject();
    cJSON* install = cJSON_AddObjectToObject(root, "install");
    cJSON_AddBoolToObject(install, "is_allowed", allowed);
    cJSON_AddStringToObject(install, "event", name_of(kEventNames, update.event));
    cJSON_AddStringToObject(install, "action", name_of(kActionNames, update.action));
    cJSON_AddStringToObject(install, "status", name_of(kStatusTokens, update.status));
    char detail[kUpdaterDetailSize];
    snprintf(detail, sizeof detail, "%s", update.detail);
    cJSON_AddStringToObject(install, "detail", detail);
    cJSON* download = cJSON_AddObjectToObject(install, "download");
    cJSON_AddNumberToObject(download, "speed_bytes_per_sec", update.speed_bytes_per_sec);
    cJSON_AddNumberToObject(download, "received_bytes", update.received_size);
    cJSON_AddNumberToObject(download, "total_bytes", update.total_size);
    cJSON* check_object = cJSON_AddObjectToObject(root, "check");
    cJSON_AddStringToObject(check_object, "available_version", dexi_string_get_cstr(version));
    cJSON_AddStringToObject(check_object, "event", name_of(kCheckEventNames, check.event));
    cJSON_AddStringToObject(check_object, "status", name_of(kCheckResultNames, check.result));
    dexi_string_free(version);
    reply_json(c, root);
    return true;
}

// The offer when the query names it; else replies 400 and returns false.
bool offered_version(NetConn* c, NetHttpMessage* hm, Updater* updater, UpdateCheckInfo* info) {
    char version[kApiUpdateVersionMax + 1];
    // A result of 0 or less counts as a missing version, so an empty value gets the same 400 as an
    // absent one.
    if (net_http_get_var(&hm->query, "version", version, sizeof version) <= 0) {
        http_reply_error(c, 400, "Version parameter missing");
        return false;
    }
    UpdaterCheckState check;
    // The check result is tested before the offer is read, so that the comparison below runs
    // against a real offer.
    dexi_state_get(updater_get_check_state(updater), &check);
    if (check.result != UpdaterCheckResultAvailable) {
        http_reply_error(c, 400, "Update not available");
        return false;
    }
    updater_get_check_info(updater, info);
    // The client must name exactly the version on offer. If it read 1.4.0 from the status and a
    // later check now offers 1.5.0, the request is refused instead of acting on a version the
    // client has not seen.
    if (!dexi_string_equal_str(info->version, version)) {
        http_reply_error(c, 400, "Version mismatch");
        return false;
    }
    return true;
}

bool changelog_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    DEXI_LOG_I(kTag, "Update changelog");
    Updater* updater = open_updater(c);
    if (updater == nullptr) return true;
    // The caller of offered_version owns these strings and frees them whether or not the version
    // matched. The version slot must be filled, since offered_version compares against it.
    UpdateCheckInfo info{dexi_string_alloc(), nullptr, nullptr, nullptr, dexi_string_alloc()};
    if (offered_version(c, hm, updater, &info)) {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "changelog", dexi_string_get_cstr(info.changelog));
        char* text = cJSON_PrintUnformatted(root);
        net_http_reply(c, 200, HTTP_JSON_HEADERS, "%s\n", text);
        cJSON_free(text);
        cJSON_Delete(root);
    }
    close_updater();
    dexi_string_free(info.version);
    dexi_string_free(info.changelog);
    return true;
}

bool install_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    DEXI_LOG_I(kTag, "Update install");
    Updater* updater = open_updater(c);
    if (updater == nullptr) return true;
    UpdateCheckInfo info{dexi_string_alloc(), dexi_string_alloc(), nullptr, dexi_string_alloc(), nullptr};
    if (offered_version(c, hm, updater, &info)) {
        // The session comes before the download: if the updater refuses it, for a low battery or
        // because it is busy, no installation is started.
        const UpdaterStatus status = updater_session_start(updater);
        if (status == UpdaterStatusOk) {
            updater_install_from_url(updater, dexi_string_get_cstr(info.url), dexi_string_get_cstr(info.sha256));
            // This reply only says that the installation was handed to the updater. Its progress
            // and any later failure show up in the "install" object of the status route.
            http_reply_ok(c);
        } else {
            const int code = status == UpdaterStatusBatteryLow ? 503 : status == UpdaterStatusBusy ? 409 : 500;
            http_reply_error(c, code, updater_get_status_string(status));
        }
    }
    close_updater();
    dexi_string_free(info.version);
    dexi_string_free(info.url);
    dexi_string_free(info.sha256);
    return true;
}

bool abort_download_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    DEXI_LOG_I(kTag, "Abort download");
    Updater* updater = open_updater(c);
    if (updater == nullptr) return true;
    // No result is taken from the call, so the client gets OK even when no download was running.
    updater_abort_download(updater);
    close_updater();
    http_reply_ok(c);
    return true;
}

// Reads "H:M" into minutes after midnight: "7:30" gives 450 and "23:59" gives 1439. An absent item
// succeeds and leaves the old value, while a JSON null or a number is refused.
bool parse_minutes(const cJSON* item, int32_t* minutes) {
    if (item == nullptr) return true;
    int hours = 0, mins = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "12:30x" converts three items instead of two and is
    // refused, as is "12", which converts one. The range tests then refuse "24:00" and "-1:30".
    if (!cJSON_IsString(item) || sscanf(item->valuestring, "%d:%d%c", &hours, &mins, &tail) != 2 || hours < 0 ||
        hours > 23 || mins < 0 || mins > 59) {
        return false;
    }
    *minutes = hours * 60 + mins;
    return true;
}

bool autoupdate_callback(const DexiString*, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    DEXI_LOG_I(kTag, "Autoupdate settings");
    Updater* updater = open_updater(c);
    if (updater == nullptr) return true;
    auto* settings = static_cast<UpdaterSettings*>(malloc(sizeof(UpdaterSettings)));
    // The stored settings are loaded for POST too: the request is laid over them, so a field it
    // leaves out keeps its value.
    updater_get_settings(updater, settings);
    if (method == HttpMethodGet) {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddBoolToObject(root, "is_enabled", settings->autoupdate_enabled);
        char start[8], end[8];
        // The inverse of parse_minutes: 450 becomes "07:30", which a client can send back
        // unchanged.
        snprintf(start, sizeof start, "%02d:%02d", int(settings->autoupdate_interval_start / 60),
                 int(settings->autoupdate_interval_start % 60));
        snprintf(end, sizeof end, "%02d:%02d", int(settings->autoupdate_interval_end / 60),
                 int(settings->autoupdate_interval_end % 60));
        cJSON_AddStringToObject(root, "interval_start", start);
        cJSON_AddStringToObject(root, "interval_end", end);
        reply_json(c, root);
    } else {
        // A body that is no JSON yields null. The cJSON calls below accept null, so such a request
        // ends in cJSON_IsObject being false and a 400.
        cJSON* body = cJSON_ParseWithLength(hm->body.ptr, hm->body.len);
        const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(body, "is_enabled");
        // The chain stops at the first bad field. interval_start may already be changed in the
        // local copy by then, but nothing is stored unless the whole request is good. The two
        // times are not compared here, so 22:00 to 06:00 goes to the updater as 1320 and 360.
        bool ok = cJSON_IsObject(body) && (enabled == nullptr || cJSON_IsBool(enabled)) &&
                  parse_minutes(cJSON_GetObjectItemCaseSensitive(body, "interval_start"),
                                &settings->autoupdate_interval_start) &&
                  parse_minutes(cJSON_GetObjectItemCaseSensitive(body, "interval_end"),
                                &settings->autoupdate_interval_end);
        if (ok && enabled != nullptr) settings->autoupdate_enabled = cJSON_IsTrue(enabled);
        // enabled points into this tree, so its value has to be read before the tree is deleted.
        cJSON_Delete(body);
        if (!ok) {
            http_reply_error(c, 400, "Bad Request");
        } else if (!updater_set_settings(updater, settings)) {
            http_reply_error(c, 500, "Failed to apply updater settings");
        } else {
            http_reply_ok(c);
        }
    }
    free(settings);
    close_updater();
    return true;
}

// --- bundle upload ------------------------------------------------------------------------------

struct HttpUpdateHandlerCtx {
    // Set only while bytes are still expected; it also marks that this connection holds the
    // updater session. Null with file_fully_received set means the upload thread has taken over;
    // null without it means the upload was abandoned.
    FetchFileSave* file_save;
    uint64_t total_file_size;
    // Never exceeds total_file_size, because upload_on_data refuses a chunk that would pass it
    // before counting it.
    uint64_t received_file_size;
    bool file_fully_received;
    NetTimer* idle_timer;
    uint32_t last_data_tick;
    // The idle timer hands its callback only this struct, so the way back to the connection is
    // kept here.
    NetConn* connection;
};

// The connection is named by its id and not by a pointer, because it may close and be freed while
// the thread is still working.
struct UploadProcessing {
    NetMgr* mgr;
    unsigned long connection_id;
};

// Outcome texts passed through the wake-up: "" for success, else the error text and its status.
struct UploadOutcome {
    // 200 marks success for both the thread and upload_on_wakeup; any other value is sent as the
    // HTTP status of the error. The struct travels as raw bytes, so it must stay free of pointers
    // to data owned elsewhere.
    int status;
    char message[kUpdaterDetailSize];
};

// The reason of the failed step when the updater knows it (a refused signature and a wrong digest
// share one status), else the status text.
void failure_text(Updater* updater, UpdaterStatus status, char* text, size_t size) {
    UpdaterUpdateState state;
    dexi_state_get(updater_get_update_state(updater), &state);
    // strnlen stays inside the field and the precision below limits the print to the same length,
    // so a detail that fills the whole field without a terminator is still handled.
    const size_t reason = strnlen(state.detail, sizeof state.detail);
    if (reason > 0) {
        snprintf(text, size, "%.*s", int(reason), state.detail);
    } else {
        snprintf(text, size, "%s", updater_get_status_string(status));
    }
}

// The upload's session is held from its head on; this thread ends it (or the reset does).
int32_t upload_thread(void* context) {
    // The thread owns the heap block it was started with: it copies the content and frees the
    // block at once, leaving no later path to care for it.
    UploadProcessing run = *static_cast<UploadProcessing*>(context);
    free(context);
    auto* updater = static_cast<Updater*>(dexi_record_open(RECORD_UPDATER));
    UploadOutcome outcome{200, ""};
    {
        const char* step = "Update bundle unpack failed";
        UpdaterStatus status = updater_unpack(updater, nullptr, nullptr, nullptr, true);
        if (status == UpdaterStatusOk) {
            step = "Update installation preparation failed";
            status = updater_installation_prepare(updater, nullptr, true);
        }
        if (status != UpdaterStatusOk) {
            outcome.status = 400;
            // The reason is copied before the session is stopped, while the updater's state still
            // belongs to this upload.
            failure_text(updater, status, outcome.message, sizeof outcome.message);
            DEXI_LOG_E(kTag, "%s: %s", step, outcome.message);
            DEXI_LOG_E(kTag, "on_data: package handling failed.");
            // The session is stopped before the wake-up below, so a client that reacts to the
            // error with a new upload does not meet the session of the failed one.
            updater_session_stop(updater);
        }
    }
    net_wakeup(run.mgr, run.connection_id, &outcome, sizeof outcome);
    // Nothing here depends on the client still being connected: once the bundle is prepared it is
    // applied, even if the connection has closed and the outcome reaches nobody.
    if (outcome.status == 200) {
        DEXI_LOG_I(kTag, "Device will reboot...");
        updater_installation_apply(updater, false);  // resets after the reply has left
    }
    dexi_record_close(RECORD_UPDATER);
    return 0;
}

// No one joins the upload thread, so it is freed when it reports that it has stopped.
void upload_thread_state(DexiThread* thread, DexiThreadState state, void*) {
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

void upload_on_wakeup(NetConn* c, NetStr* bytes) {
    UploadOutcome outcome{};
    // Only a message of exactly this size can be an outcome; any other is ignored. The bytes are
    // copied out because the buffer need not be aligned for the struct.
    if (bytes->len != sizeof outcome) return;
    memcpy(&outcome, bytes->ptr, sizeof outcome);
    if (outcome.status == 200) {
        net_http_reply(c, 200, HTTP_JSON_HEADERS,
                       "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n");
    } else {
        http_reply_error(c, outcome.status, outcome.message);
    }
    c->is_draining = true;
}

// An upload that ends before its last byte: no partial bundle stays, and the session goes.
void upload_abandon(HttpUpdateHandlerCtx* upload) {
    // This guard lets the function be called twice, first by upload_fail and then by
    // upload_on_close. It also protects a complete upload: file_save is null by then, so closing
    // the connection neither removes the bundle nor stops the session the thread is using.
    if (upload->file_save == nullptr) return;
    // The file is removed while the session is still held. After the stop another upload may start
    // on the same path, and a late removal would hit its file.
    fetch_file_save_remove(upload->file_save);
    fetch_file_save_free(upload->file_save);
    upload->file_save = nullptr;
    auto* updater = static_cast<Updater*>(dexi_record_open(RECORD_UPDATER));
    updater_session_stop(updater);
    dexi_record_close(RECORD_UPDATER);
}

// Frees the file and the session but not the upload struct, which stays until upload_on_close.
// Until then upload_on_data drops whatever else arrives.
void upload_fail(NetConn* c, HttpUpdateHandlerCtx* upload, int status, const char* message) {
    http_reply_error(c, status, message);
    c->is_draining = true;
    upload_abandon(upload);
}

void upload_complete(NetConn* c, HttpUpdateHandlerCtx* upload) {
    DEXI_LOG_I(kTag, "on_data: All data received (%zu bytes)", size_t(upload->received_file_size));
    upload->file_fully_received = true;
    // The file must be closed before the thread starts, since the thread unpacks it. With
    // file_save null the idle check and upload_abandon do nothing more, and the session is the
    // thread's to end.
    fetch_file_save_close(upload->file_save);
    fetch_file_save_free(upload->file_save);
    upload->file_save = nullptr;
    DEXI_LOG_I(kTag, "File upload complete. Processing update package.");
    auto* run = static_cast<UploadProcessing*>(calloc(1, sizeof(UploadProcessing)));
    *run = {c->mgr, c->id};
    DexiThread* thread = dexi_thread_alloc_ex("UpdateUpload", kUploadThreadStack, upload_thread, run);
    // Set before the start: a thread that stopped before the callback was in place would never be
    // freed.
    dexi_thread_set_state_callback(thread, upload_thread_state);
    dexi_thread_start(thread);
}

void upload_on_data(NetConn* c, NetIoBuf* recv) {
    auto* upload = static_cast<HttpUpdateHandlerCtx*>(connection_context(c)->raw.context);
    // Late bytes are dropped here. After a complete upload the connection stays open, because the
    // client still waits for the outcome of the thread; with no usable upload it is drained.
    if (upload == nullptr || upload->file_save == nullptr || c->is_draining) {
        if (upload == nullptr || (upload->file_save == nullptr && !upload->file_fully_received)) {
            DEXI_LOG_W(kTag, "on_data: Context or file saver invalid/closed. Draining.");
            c->is_draining = true;
        }
        recv->len = 0;
        return;
    }
    // Cannot wrap, since received never exceeds total. With 1000 bytes announced and 900 received,
    // left is 100: a chunk of 150 is refused with 413 and none of it is written.
    const uint64_t left = upload->total_file_size - upload->received_file_size;
    if (recv->len > left) {
        DEXI_LOG_E(kTag, "on_data: Received more data than expected. Expected %zu, got %zu more.",
                   size_t(upload->total_file_size), size_t(recv->len - left));
        recv->len = 0;
        upload_fail(c, upload, 413, "Payload Too Large");
        return;
    }
    const size_t size = recv->len;
    // Setting the length to 0 marks the bytes as consumed but leaves them in the buffer, so the
    // write below can still use them with the saved size.
    recv->len = 0;
    // An empty call returns before the tick is renewed, so it does not keep a stalled upload
    // alive.
    if (size == 0) return;
    upload->last_data_tick = dexi_get_tick();
    if (!fetch_file_save_write(upload->file_save, recv->buf, size)) {
        DEXI_LOG_E(kTag, "on_data: Failed to write data to temp TAR file. Wrote %zu bytes.",
                   size_t(upload->received_file_size));
        upload_fail(c, upload, 500, "Failed to save update package (write error).");
        return;
    }
    upload->received_file_size += size;
    DEXI_LOG_T(kTag, "on_data: Received %zu bytes. Total received: %zu / %zu", size, size_t(upload->received_file_size),
               size_t(upload->total_file_size));
    // Equality is enough because the count cannot pass the total. An announced length of 0 was
    // refused at the head, so the last byte always arrives through this function.
    if (upload->received_file_size == upload->total_file_size) upload_complete(c, upload);
}

void upload_idle_check(void* arg) {
    auto* upload = static_cast<HttpUpdateHandlerCtx*>(arg);
    // A null file_save means the bundle is being processed or was abandoned, and the time limit
    // does not apply. The unsigned difference survives a wrap of the tick: from 0xFFFFFF00 to
    // 0x00000100 it is 512.
    if (upload->file_save == nullptr || dexi_get_tick() - upload->last_data_tick < kApiUpdateUploadIdleMs) return;
    DEXI_LOG_W(kTag, "Bundle upload stalled, closing");
    // Only the flag is set here; the partial file and the session are cleared by upload_on_close.
    upload->connection->is_closing = true;
}

void upload_on_close(NetConn* c) {
    DEXI_LOG_D(kTag, "on_close");
    auto* upload = static_cast<HttpUpdateHandlerCtx*>(connection_context(c)->raw.context);
    if (upload == nullptr) return;
    upload_abandon(upload);  // cut short
    // The timer holds a pointer to upload, so it has to go before the struct is freed.
    net_timer_free(c->mgr, upload->idle_timer);
    free(upload);
    *connection_context(c) = ConnectionContext{};
}

// The announced length; false when there is none or it is no number.
bool announced_length(const NetHttpMessage* hm, uint64_t* length) {
    // A transfer coding such as chunked gives no size in advance, and the upload relies on a known
    // total to check the limit and to find its end.
    if (net_http_get_header(hm, "Transfer-Encoding") != nullptr) return false;
    const NetStr* header = net_http_get_header(hm, "Content-Length");
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits; twenty could
    // overflow the sum below. Signs and blanks fail the digit test, and the output is written only
    // on success.
    if (header == nullptr || header->len == 0 || header->len > 19) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < header->len; i++) {
        if (header->ptr[i] < '0' || header->ptr[i] > '9') return false;
        value = value * 10 + uint64_t(header->ptr[i] - '0');
    }
    *length = value;
    return true;
}

// For refusals while the HTTP head is still at hand. Once the connection is detached, upload_fail
// takes this role.
void refuse(NetConn* c, NetHttpMessage* hm, int status, const char* message) {
    http_reply_error(c, status, message);
    http_finish_early(c, hm);
}

// Runs when only the head has arrived, so a refusal comes before the bundle is received. The tests
// that need no updater come first; from the session start on, each failure has to stop the session
// again.
bool raw_hdr_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;  // the sub-routes' requests are whole messages
    DEXI_LOG_I(kTag, "on_headers: Received update request for URI: %.*s", int(hm->uri.len), hm->uri.ptr);
    uint64_t length = 0;
    if (method != HttpMethodPost) {
        refuse(c, hm, 405, "Method Not Allowed");
        return true;
    }
    // The cloud's HTTP proxy carries the rest of the API but never a firmware upload, however the
    // request is spelt (its own check refuses it first).
    if (http_repeater_peer_kind(&c->peer) == HttpRepeaterCloudProxy) {
        DEXI_LOG_W(kTag, "on_headers: Bundle upload through the cloud's proxy refused");
        refuse(c, hm, 403, "Forbidden");
        return true;
    }
    if (!announced_length(hm, &length) || length == 0) {
        DEXI_LOG_W(kTag, "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        refuse(c, hm, 400, "Bad Request");
        return true;
    }
    if (length > kApiUpdateUploadMax) {
        DEXI_LOG_W(kTag, "on_headers: File size %zu exceeds max %u.", size_t(length), unsigned(kApiUpdateUploadMax));
        refuse(c, hm, 413, "Payload Too Large");
        return true;
    }
    if (!dexi_record_exists(RECORD_UPDATER)) {
        refuse(c, hm, 503, "Updater not available");
        return true;
    }
    // The session first: while another one runs (a download, an installation, another upload) the
    // bundle file is theirs, and the upload must not replace it.
    auto* updater = static_cast<Updater*>(dexi_record_open(RECORD_UPDATER));
    const UpdaterStatus allowed = updater_session_start(updater);
    dexi_record_close(RECORD_UPDATER);
    // Unlike the install route, a low battery and a busy updater both answer 400 here; the text
    // tells them apart.
    if (allowed != UpdaterStatusOk) {
        DEXI_LOG_W(kTag, "Update not allowed: %s", updater_get_status_string(allowed));
        refuse(c, hm, 400, updater_get_status_string(allowed));
        return true;
    }
    DEXI_LOG_I(kTag, "on_headers: Expecting file of size: %zu bytes", size_t(length));
    FetchFileSave* saver = fetch_file_save_alloc(kUpdaterBundlePath);
    if (saver == nullptr) {
        DEXI_LOG_E(kTag, "on_headers: Failed to initialize file saver for: %s", kUpdaterBundlePath);
        // No upload struct exists yet, so upload_on_close would not end the session; it has to be
        // stopped here.
        updater = static_cast<Updater*>(dexi_record_open(RECORD_UPDATER));
        updater_session_stop(updater);
        dexi_record_close(RECORD_UPDATER);
        refuse(c, hm, 500, "Failed to save update package (file init error).");
        return true;
    }
    DEXI_LOG_I(kTag, "on_headers: Initialized file saver for: %s", kUpdaterBundlePath);
    auto* upload = static_cast<HttpUpdateHandlerCtx*>(calloc(1, sizeof(HttpUpdateHandlerCtx)));
    *upload = {saver, length, 0, false, nullptr, dexi_get_tick(), c};
    upload->idle_timer = net_timer_add(c->mgr, kIdleCheckMs, NetTimerRepeat, upload_idle_check, upload);
    ConnectionContext* context = connection_context(c);
    context->raw.on_data = upload_on_data;
    context->raw.on_close = upload_on_close;
    context->raw.on_wakeup = upload_on_wakeup;
    context->raw.context = upload;
    const NetStr* expect = net_http_get_header(hm, "Expect");
    // A client that sent this header holds the bundle back until it gets the interim reply. It is
    // sent only after all the checks, so a refused client is spared sending the body.
    if (expect != nullptr && net_str_equal_nocase(*expect, "100-continue")) net_printf(c, "HTTP/1.1 100 Continue\r\n\r\n");
    // The head is taken off the buffer first, so that upload_on_data counts body bytes alone;
    // header bytes would be written into the bundle and break the count against the announced
    // length.
    net_http_consume_head(c, hm);
    net_http_detach(c);
    return true;
}

// Accepts a route only when nothing of the path is left after its name, so "check/x" is declined.
// The callback is a template argument, which makes each wrapper a plain function that fits the
// table.
template <HttpRequestCallback Callback>
bool own_node(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return dexi_string_empty(path) && Callback(path, method, c, hm, ctx);
}

// The named routes act on whole messages, while the "" entry has only a headers callback: the
// upload must be taken over before its body is gathered as one message.
const HttpHandler kUpdateHandlers[] = {
    {"check", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, own_node<check_callback>, nullptr, nullptr, nullptr, nullptr},
    {"status", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, own_node<status_callback>, nullptr, nullptr, nullptr, nullptr},
    {"changelog", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, own_node<changelog_callback>, nullptr, nullptr, nullptr, nullptr},
    {"install", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, own_node<install_callback>, nullptr, nullptr, nullptr, nullptr},
    {"abort_download", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, own_node<abort_download_callback>, nullptr, nullptr, nullptr, nullptr},
    {"autoupdate", HttpMethodGet | HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, own_node<autoupdate_callback>, nullptr, nullptr, nullptr, nullptr},
    {"", HttpMethodAny, HttpHandlerCustom, nullptr, nullptr, nullptr, raw_hdr_callback, nullptr, nullptr, nullptr},
};

}  // namespace

void* http_api_update_alloc(void) {
    auto* ctx = static_cast<ApiUpdateCtx*>(calloc(1, sizeof(ApiUpdateCtx)));
    // calloc has zeroed the handler list, which is the state the table is added to.
    http_handler_add_table(&ctx->handlers, kUpdateHandlers, sizeof kUpdateHandlers / sizeof kUpdateHandlers[0]);
    return ctx;
}

void http_api_update_free(void* ctx) {
    auto* update = static_cast<ApiUpdateCtx*>(ctx);
    // The list lies inside the context, so its contents are released before the context itself.
    http_handler_list_free(&update->handlers);
    free(update);
}

const HttpHandler* http_api_update_routes(size_t* count) {
    *count = sizeof kUpdateHandlers / sizeof kUpdateHandlers[0];
    // The table is static: the caller must not free it, and it stays valid for the life of the
    // program.
    return kUpdateHandlers;
}

bool http_api_update_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiUpdateCtx*>(ctx)->handlers, c, hm);
}

// The headers stage walks the same handler list as http_api_update_callback. Both must be hooked
// up, since the upload is reached only here and the named routes only there.
bool http_api_update_hdr_callback_root(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm,
                                       void* ctx) {
    return http_handle_headers(path, method, &static_cast<ApiUpdateCtx*>(ctx)->handlers, c, hm);
}
