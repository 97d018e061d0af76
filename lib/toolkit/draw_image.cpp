// Pictures: every source format onto both display formats, with opacity, recolour and a 2×
// nearest-neighbour stretch. Premultiplied pixels are turned back into colour and coverage.
#include <algorithm>

#include "toolkit/draw.h"
#include "toolkit/draw_blend.h"
#include "toolkit/draw_span.h"
#include "toolkit/image.h"

namespace {

// Colour and coverage of one source pixel.
inline TkColor fetch(const TkImageDescriptor* image, const uint8_t* pixel, TkColor recolor,
                     TkOpacity* coverage) {
    switch(image->format) {
    case TkColorFormatRgb888:
        *coverage = kTkOpacityCover;
        return TkColor{pixel[0], pixel[1], pixel[2]};
    case TkColorFormatArgb8888: {
        uint8_t alpha = pixel[3];
        *coverage = alpha;
        // Must come before the lambda runs, which divides by alpha. The colour returned is not
        // used, as draw_image skips pixels without coverage.
        if(alpha == 0) return kTkColorBlack;
        // Undoes the premultiplication: 100 stored at alpha 128 becomes 25500 / 128 = 199. The cap
        // catches a channel larger than its alpha, which would otherwise wrap in the uint8_t.
        auto channel = [alpha](uint8_t value) { return uint8_t(std::min(255, value * 255 / alpha)); };
        return TkColor{channel(pixel[0]), channel(pixel[1]), channel(pixel[2])};
    }
    case TkColorFormatL8:
        *coverage = kTkOpacityCover;
        return TkColor{pixel[0], pixel[0], pixel[0]};
    // The byte is coverage alone and the colour comes from the descriptor, which is why draw_image
    // does no second recolour mix for this format.
    case TkColorFormatA8:
        *coverage = pixel[0];
        return recolor;
    }
    *coverage = 0;
    return kTkColorBlack;
}

// Walks the visible destination pixels and maps each one back to a source pixel, so clipping and
// stretching need no temporary copy.
template <class Format>
void draw_image(const TkDrawContext* context, const TkArea* area, const TkImageDescriptor* image,
                const TkImageDrawDescriptor* descriptor) {
    TkOpacity opacity = tk_opacity_scale(context->opacity, descriptor->opacity);
    if(opacity == kTkOpacityTransparent) return;
    uint8_t scale = descriptor->scale ? descriptor->scale : 1;
    // Only the top left corner of the area counts; the size comes from the image. A 20 pixel wide
    // image at scale 2 placed at x 10 covers columns 10 to 49.
    TkArea picture{area->x1, area->y1, area->x1 + image->width * scale - 1,
                   area->y1 + image->height * scale - 1};
    uint8_t source_bytes = tk_color_format_bytes(image->format);
    bool recolor = descriptor->recolor_opacity > 0 && image->format != TkColorFormatA8;
    for(TkCoord y = std::max(picture.y1, context->clip.y1); y <= std::min(picture.y2, context->clip.y2); y++) {
        TkCoord x1 = 0;
        TkCoord x2 = 0;
        if(!tk_draw_span(context, &picture, 0, y, &x1, &x2)) continue;
        // Measured from the picture's top and not from the clip's, so a clipped picture keeps its
        // alignment. At scale 2, rows 4 and 5 both read source row 2.
        const uint8_t* row = image->data + uint32_t((y - picture.y1) / scale) * image->stride;
        uint8_t* pixel = context->buffer + y * context->stride + x1 * Format::kBytes;
        for(TkCoord x = x1; x <= x2; x++, pixel += Format::kBytes) {
            TkOpacity coverage = 0;
            TkColor color = fetch(image, row + uint32_t((x - picture.x1) / scale) * source_bytes,
                                  descriptor->recolor, &coverage);
            if(coverage == 0) continue;
            // Changes the colour only; coverage still decides how strongly the pixel is blended.
            if(recolor) color = tk_color_mix(descriptor->recolor, color, descriptor->recolor_opacity);
            Format::blend(pixel, Format::source(color), tk_opacity_scale(opacity, coverage),
                          context->blend);
        }
    }
}

}  // namespace

void tk_draw_image(const TkDrawContext* context, const TkArea* area, const TkImageDescriptor* image,
                   const TkImageDrawDescriptor* descriptor) {
    // Checked before the template is entered, since draw_image reads both the image and its data
    // without a test.
    if(!image || !image->data) return;
    switch(context->format) {
    case TkColorFormatL8: draw_image<TkFormatL8>(context, area, image, descriptor); break;
    case TkColorFormatArgb8888: draw_image<TkFormatArgb8888>(context, area, image, descriptor); break;
    default: draw_image<TkFormatRgb888>(context, area, image, descriptor); break;
    }
}
