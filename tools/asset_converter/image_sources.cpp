// Source readers. GIF frames are composed as a viewer shows them (each frame drawn over the
// previous picture according to its disposal), so the device gets whole pictures.
#include "image_sources.h"

#include <gif_lib.h>
#include <spng.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Turns encoded files into plain memory buffers: PNG and GIF become RGBA pixels, WAV becomes raw
// sample bytes, and a writer goes the other way for PNG. The PNG and WAV readers load the whole
// file through slurp and parse it from memory, while the GIF reader lets giflib open the path
// itself. Calls share no state: results go into the caller's objects, which may be partly filled
// when a reader returns false.
bool slurp(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Bytes 44 AC 00 00 give 0x44 + 0xAC * 256 = 44100. The top byte is cast first because shifting a
// value of 0x80 or more by 24 does not fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool read_png(const std::string& path, Picture* picture, std::string* problem) {
    std::vector<uint8_t> bytes;
    if (!slurp(path, &bytes)) {
        *problem = "cannot read the file";
        return false;
    }
    spng_ctx* ctx = spng_ctx_new(0);
    // libspng reads from this buffer without copying it, so bytes has to outlive the context.
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    int error = spng_get_ihdr(ctx, &ihdr);
    // Each step runs only if the one before succeeded, so error keeps the first failure for the
    // message below.
    if (error == 0) error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (error == 0) {
        picture->width = static_cast<int>(ihdr.width);
        picture->height = static_cast<int>(ihdr.height);
        picture->rgba.resize(size);
        // SPNG_DECODE_TRNS turns a tRNS chunk into alpha; without it, such pictures would come out
        // opaque.
        error = spng_decode_image(ctx, picture->rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    spng_ctx_free(ctx);
    if (error != 0) *problem = std::string("not a PNG picture: ") + spng_strerror(error);
    return error == 0;
}

bool write_png(const std::string& path, const Picture& picture, std::string* problem) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(picture.width);
    ihdr.height = static_cast<uint32_t>(picture.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    int error = spng_encode_image(ctx, picture.rgba.data(), picture.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t length = 0;
    // The caller owns the returned buffer, so it survives freeing the context and is released with
    // free below.
    void* png = error == 0 ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
    spng_ctx_free(ctx);
    if (png == nullptr) {
        *problem = std::string("cannot encode: ") + spng_strerror(error);
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(png), static_cast<std::streamsize>(length));
    free(png);
    if (!out) *problem = "cannot write the file";
    return static_cast<bool>(out);
}

// Paints each stored image onto one running canvas and keeps a full-size copy per image. Frames
// and delays are appended in step, so the same index describes the same frame, and nothing already
// in the animation is cleared.
bool read_gif(const std::string& path, AnimationSource* animation, std::string* problem) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
        *problem = std::string("not a GIF animation: ") + GifErrorString(gif ? gif->Error : error);
        if (gif) DGifCloseFile(gif, &error);
        return false;
    }
    const int width = gif->SWidth, height = gif->SHeight;
    std::vector<uint8_t> canvas(static_cast<size_t>(width) * height * 4, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock control{};
        // Set beforehand because an image without a control block leaves this struct untouched,
        // and a zero here would make palette index 0 transparent.
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &control);
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        std::vector<uint8_t> before = canvas;
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int px = d.Left + x, py = d.Top + y;
                // An image may reach past the screen; those pixels are dropped to stay inside the
                // canvas.
                if (px >= width || py >= height || map == nullptr) continue;
                const int index = image.RasterBits[y * d.Width + x];
                // Skipped pixels keep what earlier frames drew there.
                if (index == control.TransparentColor || index >= map->ColorCount) continue;
                uint8_t* out = &canvas[(static_cast<size_t>(py) * width + px) * 4];
                out[0] = map->Colors[index].Red;
                out[1] = map->Colors[index].Green;
                out[2] = map->Colors[index].Blue;
                out[3] = 255;
            }
        }
        // Copied before disposal, which affects only what the next frame is drawn over.
        animation->frames.push_back({width, height, canvas});
        // GIF delays are hundredths of a second: 30 becomes 300 ms.
        animation->delays_ms.push_back(control.DelayTime * 10);
        if (control.DisposalMode == DISPOSE_PREVIOUS) canvas = before;
        // Only this image's rectangle is cleared, and to transparent rather than to the screen's
        // background colour.
        if (control.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = d.Top; y < d.Top + d.Height && y < height; ++y) {
                for (int x = d.Left; x < d.Left + d.Width && x < width; ++x) {
                    std::memset(&canvas[(static_cast<size_t>(y) * width + x) * 4], 0, 4);
                }
            }
        }
    }
    DGifCloseFile(gif, &error);
    if (animation->frames.empty()) *problem = "a GIF without frames";
    return !animation->frames.empty();
}

bool read_wav(const std::string& path, std::vector<uint8_t>* samples, std::string* problem) {
    std::vector<uint8_t> bytes;
    if (!slurp(path, &bytes) || bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        *problem = "not a WAV file";
        return false;
    }
    bool format_ok = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t length = le32(&bytes[at + 4]);
        const uint8_t* body = &bytes[at + 8];
        // The loop condition guarantees at + 8 is within the file, so this subtraction cannot
        // wrap.
        if (length > bytes.size() - at - 8) break;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && length >= 16) {
            // Offsets within the chunk: format tag 0 (1 is PCM), channels 2, sample rate 4, bits
            // per sample 14.
            format_ok = le16(body) == 1 && le16(body + 2) == 1 && le32(body + 4) == 44100 && le16(body + 14) == 16;
            if (!format_ok) {
                *problem = "the sound must be PCM, mono, 16-bit, 44100 samples per second";
                return false;
            }
        } else if (std::memcmp(&bytes[at], "data", 4) == 0 && format_ok) {
            // An odd last byte is half a sample and is dropped. A data chunk counts only after an
            // accepted fmt chunk.
            samples->assign(body, body + (length & ~1u));
            return true;
        }
        // RIFF pads odd chunks to an even length, so a 5-byte chunk advances by 14.
        at += 8 + length + (length & 1);
    }
    *problem = "no PCM data in the WAV file";
    return false;
}
