// PNG files through libspng: decoded to 24-bit when fully opaque, else to premultiplied 32-bit.
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "toolkit/image.h"

namespace {

// A PNG larger than this is not a picture for these displays.
constexpr uint32_t kPngFileMax = 512 * 1024;
// Bounds the later arithmetic: 1024 × 1024 pixels of 4 bytes make 4 MiB, which fits uint32_t, and
// each side fits the descriptor's uint16_t fields.
constexpr uint32_t kPngSideMax = 1024;

// Compares the ending without regard to case, so "a.PNG" passes. A bare ".png" has length 4 and is
// refused.
bool accepts(const char* path) {
    size_t length = strlen(path);
    return length > 4 && strcasecmp(path + length - 4, ".png") == 0;
}

// On success the caller owns *rgba and must free it. On failure the buffer is already freed, so
// the pointer must not be used.
bool decode_rgba(const uint8_t* file, uint32_t file_size, uint8_t** rgba, uint32_t* width,
                 uint32_t* height) {
    spng_ctx* context = spng_ctx_new(0);
    if(!context) return false;
    spng_set_image_limits(context, kPngSideMax, kPngSideMax);
    spng_set_chunk_limits(context, kPngFileMax, kPngFileMax);
    spng_ihdr header{};
    size_t size = 0;
    // The context reads straight from the file buffer, so that buffer has to stay alive until the
    // context is freed. The chain stops at the first call that fails.
    bool ok = spng_set_png_buffer(context, file, file_size) == 0 &&
              spng_get_ihdr(context, &header) == 0 &&
              spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0;
    if(ok) {
        *rgba = static_cast<uint8_t*>(malloc(size));
        // SPNG_DECODE_TRNS turns a tRNS chunk into alpha values. Without it such pictures would
        // look fully opaque to the scan in decode.
        ok = spng_decode_image(context, *rgba, size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
        if(!ok) free(*rgba);
    }
    spng_ctx_free(context);
    *width = header.width;
    *height = header.height;
    return ok;
}

bool decode(const char* path, TkImageDescriptor* out) {
    uint8_t* file = nullptr;
    uint32_t file_size = 0;
    if(!tk_file_read_all(path, &file, &file_size, kPngFileMax)) return false;
    uint8_t* rgba = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    bool ok = decode_rgba(file, file_size, &rgba, &width, &height);
    free(file);
    if(!ok) return false;
    uint32_t pixels = width * height;
    bool opaque = true;
    // One pixel with alpha below 255 settles the format and ends the scan. An opaque 100 × 50
    // picture then takes 15000 bytes instead of 20000.
    for(uint32_t i = 0; i < pixels && opaque; i++) opaque = rgba[i * 4 + 3] == 255;
    uint32_t bytes = opaque ? 3 : 4;
    auto* data = static_cast<uint8_t*>(malloc(pixels * bytes));
    for(uint32_t i = 0; i < pixels; i++) {
        const uint8_t* in = rgba + i * 4;
        uint8_t* pixel = data + i * bytes;
        uint32_t alpha = in[3];
        // Red and blue trade places, as the output stores blue first. Colour is multiplied by
        // alpha: 200 at alpha 128 becomes 25600 / 255 = 100. At alpha 255 the value is unchanged,
        // so the opaque case needs no branch of its own.
        pixel[0] = uint8_t(in[2] * alpha / 255);
        pixel[1] = uint8_t(in[1] * alpha / 255);
        pixel[2] = uint8_t(in[0] * alpha / 255);
        if(!opaque) pixel[3] = uint8_t(alpha);
    }
    free(rgba);
    *out = TkImageDescriptor{opaque ? TkColorFormatRgb888 : TkColorFormatArgb8888, uint16_t(width),
                             uint16_t(height), width * bytes, data, pixels * bytes};
    return true;
}

// Frees the pixels that decode allocated. The cleared pointer makes a second release harmless.
void release(TkImageDescriptor* image) {
    free(const_cast<uint8_t*>(image->data));
    image->data = nullptr;
}

}  // namespace

const TkImageDecoder tk_image_decoder_png = {"png", accepts, decode, release};
