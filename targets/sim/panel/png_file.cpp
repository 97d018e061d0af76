// PNG encoding and decoding through libspng.
#include "panel/png_file.h"

#include <spng.h>

#include <cstdio>
#include <memory>

namespace {

// unique_ptr calls this only for a non-null pointer. In both functions the context is declared
// after its file, so it is freed first, while the FILE it was given is still open.
struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Closes the file on every return path; after a failed fopen the pointer is null and fclose is not
// called.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool png_file_write(const std::string& path, const PngImage& image, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    // The cast comes first so that the whole product is computed in size_t. A 4 x 2 RGB picture
    // needs 4 * 2 * 3 = 24 bytes; any other count is refused before a file is created.
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * image.channels) {
        return fail("picture size does not match its pixels");
    }
    const std::string temporary = path + ".tmp";
    {
        // The enclosing block ends before the rename, so the file is already closed when it takes
        // its final name.
        File file(std::fopen(temporary.c_str(), "wb"));
        if (!file) return fail("cannot create " + temporary);
        Context context(spng_ctx_new(SPNG_CTX_ENCODER));
        spng_ihdr header{};
        header.width = static_cast<uint32_t>(image.width);
        header.height = static_cast<uint32_t>(image.height);
        header.bit_depth = 8;
        header.color_type = image.channels == 1 ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
        int status = spng_set_png_file(context.get(), file.get());
        // Each step runs only while status is 0, so the first error is the one reported.
        if (status == 0) status = spng_set_ihdr(context.get(), &header);
        // No row filter instead of trying all five per row, and fast deflate: the displays'
        // pictures (flat areas, repeated rows) stay small, and encoding costs a fraction.
        if (status == 0) status = spng_set_option(context.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
        if (status == 0) status = spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
        if (status == 0) {
            status = spng_encode_image(context.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                       SPNG_ENCODE_FINALIZE);
        }
        if (status != 0) {
            std::remove(temporary.c_str());
            return fail(spng_strerror(status));
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot rename to " + path);
    return true;
}

bool png_file_read_rgb(const std::string& path, PngImage* image) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    Context context(spng_ctx_new(0));
    spng_ihdr header{};
    size_t size = 0;
    if (spng_set_png_file(context.get(), file.get()) != 0 || spng_get_ihdr(context.get(), &header) != 0 ||
        spng_decoded_image_size(context.get(), SPNG_FMT_RGB8, &size) != 0) {
        return false;
    }
    image->width = static_cast<int>(header.width);
    image->height = static_cast<int>(header.height);
    image->channels = 3;
    // The image is already changed here, so its contents count only when the function returns
    // true.
    image->pixels.assign(size, 0);
    return spng_decode_image(context.get(), image->pixels.data(), size, SPNG_FMT_RGB8, 0) == 0;
}
