// ".bin" files to toolkit descriptors: opaque formats become 24-bit pictures, formats with alpha
// premultiplied 32-bit ones. The whole file is checked before a pixel is read.
#include "anim_file/bin_image_decoder.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "anim_file/bin_image.h"

namespace {

// Reads an image file of at most 512 KiB, parses it and converts it pixel by pixel into a new
// buffer that the descriptor hands to the toolkit. The file's bytes are kept until the last row is
// done, because the parsed image points into them. The toolkit reaches these functions through the
// bin_image_decoder table, whose release frees the pixel buffer.
constexpr uint32_t kBinFileMax = 512 * 1024;

bool accepts(const char* path) {
    const size_t length = strlen(path);
    // The length test comes first so that the pointer cannot land before the string; a bare ".bin"
    // is refused too.
    return length > 4 && strcasecmp(path + length - 4, ".bin") == 0;
}

// I1 counts as well, since its palette colours carry an alpha byte.
bool has_alpha(uint8_t format) {
    return format == BinImageFormatArgb8888 || format == BinImageFormatA8 || format == BinImageFormatI1;
}

bool decode(const char* path, TkImageDescriptor* out) {
    uint8_t* file = nullptr;
    uint32_t file_size = 0;
    if (!tk_file_read_all(path, &file, &file_size, kBinFileMax)) return false;
    BinImage image;
    if (bin_image_parse(file, file_size, &image) != BinImageProblem::Ok) {
        free(file);
        return false;
    }
    const uint16_t width = image.header.width, height = image.header.height;
    const bool alpha = has_alpha(image.header.format);
    const uint32_t bytes = alpha ? 4 : 3;
    auto* data = static_cast<uint8_t*>(malloc(size_t(width) * height * bytes));
    auto* row = static_cast<uint32_t*>(malloc(width * sizeof(uint32_t)));
    for (uint16_t y = 0; y < height; ++y) {
        bin_image_decode_row(image, y, row);
        for (uint16_t x = 0; x < width; ++x) {
            const uint32_t pixel = row[x];
            // For opaque formats 255 leaves the colours as they are. Otherwise they are scaled:
            // 200 with alpha 128 becomes 200 * 128 / 255 = 100.
            const uint32_t a = alpha ? pixel >> 24 : 255;
            uint8_t* target = data + (size_t(y) * width + x) * bytes;
            target[0] = uint8_t((pixel & 0xff) * a / 255);
            target[1] = uint8_t(((pixel >> 8) & 0xff) * a / 255);
            target[2] = uint8_t(((pixel >> 16) & 0xff) * a / 255);
            if (alpha) target[3] = uint8_t(a);
        }
    }
    free(row);
    free(file);
    *out = TkImageDescriptor{alpha ? TkColorFormatArgb8888 : TkColorFormatRgb888, width, height, width * bytes, data,
                             uint32_t(width) * height * bytes};
    return true;
}

void release(TkImageDescriptor* image) {
    free(const_cast<uint8_t*>(image->data));
    // Freeing a null pointer does nothing, so a repeated release does no harm.
    image->data = nullptr;
}

bool registered = false;

}  // namespace

const TkImageDecoder bin_image_decoder = {"bin", accepts, decode, release};

void bin_image_decoder_register(void) {
    if (registered) return;
    registered = true;
    tk_image_decoder_register(&bin_image_decoder);
}
