// The audio family: "play" starts an uploaded sound of a program ("/ext/assets/<app_id>/<path>")
// or stops the sound, "volume" reads or sets the device's volume in percent. Reaches the audio
// service through its API. Runs in the server thread.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "dexi/core/record.h"
#include "web_srv/http_api_assets.h"
#include "web_srv/http_file_paths.h"

namespace {

constexpr size_t kNameBufferSize = 32;   // "app_id" and "path": at most 31 characters
constexpr size_t kVolumeBufferSize = 5;  // at most 4 characters
constexpr unsigned kVolumeMax = 100;

class AudioRecord {
public:
    AudioRecord() : audio_(static_cast<Audio*>(dexi_record_open(RECORD_AUDIO))) {}
    ~AudioRecord() { dexi_record_close(RECORD_AUDIO); }
    AudioRecord(const AudioRecord&) = delete;
    AudioRecord& operator=(const AudioRecord&) = delete;
    Audio* get() const { return audio_; }

private:
    Audio* audio_;
};

// The sound file a play request names; false when a variable is absent, too long or leaves the
// program's folder.
bool sound_path(const NetHttpMessage* hm, DexiString* path) {
    char app_id[kNameBufferSize];
    char file[kNameBufferSize];
    if (!http_query_text(&hm->query, "app_id", app_id, sizeof(app_id)) || !http_name_is_single(app_id)) return false;
    if (!http_query_text(&hm->query, "path", file, sizeof(file)) || !http_relative_path_is_valid(file)) return false;
    dexi_string_printf(path, HTTP_ASSETS_FOLDER "/%s/%s", app_id, file);
    return true;
}

bool play_stop_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;
    AudioRecord audio;
    if (method == HttpMethodDelete) {
        audio_stop(audio.get());
        http_reply_ok(c);
        return true;
    }
    DexiString* file = dexi_string_alloc();
    bool playing = sound_path(hm, file) && audio_play_file(audio.get(), dexi_string_get_cstr(file));
    dexi_string_free(file);
    if (playing) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}

// "0" to "100" in decimal digits only.
bool parse_volume(const char* text, unsigned* volume) {
    size_t length = strlen(text);
    if (length == 0) return false;
    unsigned value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + unsigned(text[i] - '0');
    }
    if (value > kVolumeMax) return false;
    *volume = value;
    return true;
}

bool volume_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;
    AudioRecord audio;
    if (method == HttpMethodGet) {
        // Rounded, not cut: the float of 57 / 100 times 100 is just below 57.
        unsigned long percent = std::lround(audio_get_volume(audio.get()) * 100.0f);
        net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"volume\":%lu}\n", percent);
        return true;
    }
    char text[kVolumeBufferSize];
    unsigned volume = 0;
    if (!http_query_text(&hm->query, "volume", text, sizeof(text)) || !parse_volume(text, &volume)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    audio_set_volume(audio.get(), float(volume) / 100.0f);
    http_reply_ok(c);
    return true;
}

const HttpHandler kAudioHandlers[] = {
    {"play", HttpMethodPost | HttpMethodDelete, HttpHandlerCustom, nullptr, nullptr, play_stop_callback, nullptr, nullptr, nullptr, nullptr},
    {"volume", HttpMethodGet | HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, volume_callback, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void* api_audio_alloc(void) {
    auto* ctx = static_cast<ApiAudioCtx*>(calloc(1, sizeof(ApiAudioCtx)));
    for (size_t i = sizeof(kAudioHandlers) / sizeof(kAudioHandlers[0]); i > 0; i--) {
        http_handler_add(&ctx->handlers, &kAudioHandlers[i - 1]);
    }
    return ctx;
}

void api_audio_free(void* ctx) {
    auto* audio = static_cast<ApiAudioCtx*>(ctx);
    http_handler_list_free(&audio->handlers);
    free(audio);
}

bool api_audio_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiAudioCtx*>(ctx)->handlers, c, hm);
}
