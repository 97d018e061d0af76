// Static files: a request path resolved below a root folder of a file system table, an index page
// for folders, pre-compressed ".gz" variants, MIME types by extension. A file is sent in pieces
// as the send buffer drains, so a large file never sits in memory whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "net_engine_i.h"

// Turns a request into a file reply in two stages. net_http_serve_dir maps the URI to a path and
// hands it to net_http_serve_file, which writes the header block and stores a NetFileStream in
// c->priv->file. net_file_pump then moves bytes from that stream to the send buffer, once at the
// start and again on later calls, until nothing is left or the connection is closing. The stream
// owns its open handle, and net_file_stream_free closes it, frees the struct and clears the
// pointer together.
struct NetFileStream {
    // Must be the table that opened fd, since reads and the close go through it.
    const NetFs* fs;
    void* fd;
    // Bytes of the announced Content-Length still owed to the client.
    size_t left;
};

namespace {

constexpr size_t kPathMax = 256;
constexpr size_t kPumpChunk = 2048;
// The pump reads only while fewer bytes than this are buffered, so a last read begun at 4095 adds
// at most 2048 and ends at 6143.
constexpr size_t kPumpLowWater = 4096;

struct MimeEntry {
    const char* extension;
    const char* type;
};

constexpr MimeEntry kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},         {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},             {"png", "image/png"},
    {"jpg", "image/jpeg"},                {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},                 {"ico", "image/x-icon"},
    {"webp", "image/webp"},               {"wasm", "application/wasm"},
    {"woff", "font/woff"},                {"woff2", "font/woff2"},
    {"gz", "application/gzip"},           {"bin", "application/octet-stream"},
};

// The first entry with a matching extension wins, and an entry without '=' is skipped. For "glb"
// in "gz=a/b,glb=c/d" the first entry fails on length and the second copies "c/d". A type longer
// than the buffer is cut to fit.
const char* find_custom(const char* extension, const char* custom, char* out, size_t out_size) {
    // "ext=type,ext2=type2"
    size_t ext_len = strlen(extension);
    for (const char* p = custom; p != nullptr && *p != '\0';) {
        const char* comma = strchr(p, ',');
        const char* end = comma != nullptr ? comma : p + strlen(p);
        // The search stops at this entry's end, so the '=' of the next entry is never taken for
        // this one.
        const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
        if (eq != nullptr && static_cast<size_t>(eq - p) == ext_len && strncasecmp(p, extension, ext_len) == 0) {
            size_t n = static_cast<size_t>(end - eq - 1);
            if (n >= out_size) n = out_size - 1;
            memcpy(out, eq + 1, n);
            out[n] = '\0';
            return out;
        }
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    return nullptr;
}

// The URI is the path below the root; anything that could leave it is refused.
bool safe_join(const char* root, NetStr uri, char* out, size_t out_size) {
    char decoded[kPathMax];
    // Decoding comes before the checks, so "%2e%2e" is seen as "..". A '+' stays a plus, because
    // this is a path and not form data.
    if (net_url_decode(uri.ptr, uri.len, decoded, sizeof(decoded), false) < 0) return false;
    // Two dots are refused anywhere, which also turns away a name such as "a..b".
    if (strstr(decoded, "..") != nullptr || strchr(decoded, '\\') != nullptr) return false;
    // Leading slashes are dropped so that exactly one separator is put in: root "/web" or "/web/"
    // with "//a.css" both give "/web/a.css".
    const char* rest = decoded;
    while (*rest == '/') rest++;
    size_t root_len = strlen(root);
    bool slash = root_len > 0 && root[root_len - 1] == '/';
    int n = snprintf(out, out_size, "%s%s%s", root, slash ? "" : "/", rest);
    // snprintf returns the length it wanted, so a path that was cut short is refused instead of
    // naming a different file.
    return n > 0 && static_cast<size_t>(n) < out_size;
}

bool accepts_gzip(const NetHttpMessage* hm) {
    const NetStr* encodings = net_http_get_header(hm, "Accept-Encoding");
    if (encodings == nullptr) return false;
    // The header value is bounded by its length and not by a terminator; adding 4 on the left also
    // avoids an underflow for values shorter than "gzip".
    for (size_t i = 0; i + 4 <= encodings->len; i++) {
        if (strncasecmp(encodings->ptr + i, "gzip", 4) == 0) return true;
    }
    return false;
}

void reply_not_found(NetConn* c, const NetServeOptions* options) {
    net_http_reply(c, 404, options->extra_headers, "Not found\n");
}

}  // namespace

const char* net_mime_type(const char* path, const char* custom) {
    // Shared by all calls: a returned custom type holds only until the next custom match, so use
    // it at once or copy it.
    static char custom_type[64];
    const char* dot = strrchr(path, '.');
    const char* extension = dot != nullptr ? dot + 1 : "";
    // The custom list is asked first, so it can override a built-in type.
    if (custom != nullptr && find_custom(extension, custom, custom_type, sizeof(custom_type)) != nullptr) {
        return custom_type;
    }
    for (const MimeEntry& entry : kMimeTypes) {
        if (strcasecmp(entry.extension, extension) == 0) return entry.type;
    }
    return "text/plain; charset=utf-8";
}

void net_http_serve_file(NetConn* c, const NetHttpMessage* hm, const char* path, const NetServeOptions* options) {
    const NetFs* fs = options->fs;
    char gz_path[kPathMax + 4];
    const char* open_path = path;
    const char* encoding = "";
    size_t size = 0;
    uint64_t mtime = 0;
    snprintf(gz_path, sizeof(gz_path), "%s.gz", path);
    // This probe leaves the variant's size in `size`, so Content-Length counts the compressed
    // bytes that are really sent.
    if (accepts_gzip(hm) && fs->stat(gz_path, &size, &mtime) != 0 && !(fs->stat(gz_path, &size, &mtime) & NetFsDir)) {
        open_path = gz_path;
        encoding = "Content-Encoding: gzip\r\n";
    } else {
        // Overwrites whatever the probe for the variant left in `size`.
        int flags = fs->stat(path, &size, &mtime);
        if (flags == 0 || (flags & NetFsDir)) return reply_not_found(c, options);
    }
    // The file is opened before any header is written, while a 404 can still be sent.
    void* fd = fs->open(open_path, NetFsRead);
    if (fd == nullptr) return reply_not_found(c, options);
    bool head = hm->method.len == 4 && strncasecmp(hm->method.ptr, "HEAD", 4) == 0;
    // The type comes from the plain path, not from open_path; otherwise "app.js.gz" would be
    // announced as application/gzip.
    net_printf(c, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\n%s%sContent-Length: %zu\r\n\r\n",
               net_mime_type(path, options->mime_types), encoding,
               options->extra_headers != nullptr ? options->extra_headers : "", size);
    // With no body to send, no stream is made, so the handle has to be closed here.
    if (head || size == 0) {
        fs->close(fd);
        return;
    }
    // Releases a stream still attached to the connection before its pointer is overwritten, which
    // would lose the open handle.
    net_file_stream_free(c);
    auto* stream = static_cast<NetFileStream*>(calloc(1, sizeof(NetFileStream)));
    *stream = {fs, fd, size};
    c->priv->file = stream;
    net_file_pump(c);
}

void net_http_serve_dir(NetConn* c, const NetHttpMessage* hm, const NetServeOptions* options) {
    char path[kPathMax];
    // Twelve bytes are held back for the index name: the path is at most 243 characters,
    // "/index.html" adds 11, and the terminator makes 255 of 256.
    if (!safe_join(options->root_dir, hm->uri, path, sizeof(path) - 12)) {
        net_http_reply(c, 400, options->extra_headers, "Bad Request\n");
        return;
    }
    size_t size = 0;
    uint64_t mtime = 0;
    int flags = options->fs->stat(path, &size, &mtime);
    // A path that does not exist has no flags set and goes on unchanged; net_http_serve_file
    // answers it with 404, as it does for a folder without an index page.
    if (flags & NetFsDir) {
        size_t len = strlen(path);
        snprintf(path + len, sizeof(path) - len, "%sindex.html", len > 0 && path[len - 1] == '/' ? "" : "/");
    }
    net_http_serve_file(c, hm, path, options);
}

void net_file_pump(NetConn* c) {
    NetFileStream* stream = c->priv->file;
    if (stream == nullptr || c->is_closing) return;
    uint8_t chunk[kPumpChunk];
    while (stream->left > 0 && c->send.len < kPumpLowWater) {
        size_t want = stream->left < sizeof(chunk) ? stream->left : sizeof(chunk);
        // A read may return less than asked; only what arrived is subtracted from `left`.
        size_t got = stream->fs->read(stream->fd, chunk, want);
        if (got == 0) {
            // The file shrank under us: the promised length cannot be kept.
            DEXI_LOG_W(kNetTag, "Static file ended early, closing connection %lu", c->id);
            c->is_closing = true;
            break;
        }
        net_send(c, chunk, got);
        stream->left -= got;
    }
    // An early end has set is_closing just above, so the file is closed at once in that case too.
    if (stream->left == 0 || c->is_closing) net_file_stream_free(c);
}

// Repeats the pump's own conditions, so true means that net_file_pump would try a read now. The
// two must change together.
bool net_file_pump_has_room(const NetConn* c) {
    return c->priv->file != nullptr && !c->is_closing && c->send.len < kPumpLowWater;
}

// Clearing the pointer makes a second call harmless.
void net_file_stream_free(NetConn* c) {
    NetFileStream* stream = c->priv->file;
    if (stream == nullptr) return;
    stream->fs->close(stream->fd);
    free(stream);
    c->priv->file = nullptr;
}
