// Pictures: every source format onto both display formats, with opacity, recolour and a 2×
// nearest-neighbour stretch. Premultiplied pixels are turned back into colour and coverage.
#include <algorithm>

#include "toolkit/draw.h"
#include "toolkit/draw_blend.h"
#include "toolkit/draw_span.h"
#include "toolkit/image.h"

namespace {

// Colour and coverage of one source pixel, one function per source format so that the row loop
// below has no switch.
template <TkColorFormat kSource>
inline TkColor fetch(const uint8_t* pixel, TkColor recolor, TkOpacity* coverage);

template <>
inline TkColor fetch<TkColorFormatRgb888>(const uint8_t* pixel, TkColor, TkOpacity* coverage) {
    *coverage = kTkOpacityCover;
    return TkColor{pixel[0], pixel[1], pixel[2]};
}

template <>
inline TkColor fetch<TkColorFormatArgb8888>(const uint8_t* pixel, TkColor, TkOpacity* coverage) {
    // The first three bytes of an ARGB pixel are read in the same order as those of Rgb888, and
    // the fourth is the alpha.
    uint8_t alpha = pixel[3];
    *coverage = alpha;
    if(alpha == 0) return kTkColorBlack;
    if(alpha == 255) return TkColor{pixel[0], pixel[1], pixel[2]};
    // Undoes the premultiplication, rounding down: 64 stored at alpha 128 becomes 64 * 255 / 128 =
    // 127. The cap handles a channel larger than its alpha: 200 at alpha 100 would give 510, which
    // wraps to 254 in eight bits. Alpha 0 has to return earlier, as it would be the divisor here.
    auto channel = [alpha](uint8_t value) { return uint8_t(std::min(255, value * 255 / alpha)); };
    return TkColor{channel(pixel[0]), channel(pixel[1]), channel(pixel[2])};
}

template <>
inline TkColor fetch<TkColorFormatL8>(const uint8_t* pixel, TkColor, TkOpacity* coverage) {
    *coverage = kTkOpacityCover;
    return TkColor{pixel[0], pixel[0], pixel[0]};
}

template <>
inline TkColor fetch<TkColorFormatA8>(const uint8_t* pixel, TkColor recolor, TkOpacity* coverage) {
    *coverage = pixel[0];
    // An A8 picture has no colour of its own, so the recolour applies in full whatever
    // recolor_opacity says.
    return recolor;
}

// One row of the picture, `count` screen pixels from `pixel` on; `source` points at the source
// pixel under the first, and with a 2x stretch `odd` says whether the first is the second screen
// pixel of its source pixel. Each source pixel is read and converted once for the screen pixels
// it covers.
template <class Format, TkColorFormat kSource, int kScale>
void draw_row(const TkDrawContext* context, const TkImageDrawDescriptor* descriptor, TkOpacity opacity,
              bool recolor, const uint8_t* source, bool odd, uint8_t* pixel, TkCoord count) {
    constexpr int kSourceBytes = kSource == TkColorFormatArgb8888 ? 4 : kSource == TkColorFormatRgb888 ? 3 : 1;
    // The common case, an opaque picture copied as it is: plain writes.
    const bool plain = opacity == kTkOpacityCover && context->blend == TkBlendNormal && !recolor;
    // An odd start has one screen pixel left of its first source pixel, and the loop header
    // restores the full kScale afterwards. Five pixels from an odd start are covered as 1, 2, 2.
    TkCoord covers = kScale == 2 && odd ? 1 : kScale;
    for(TkCoord i = 0; i < count; source += kSourceBytes, covers = kScale) {
        // The right edge may cut a source pixel in half: four pixels from an odd start are covered
        // as 1, 2, 1.
        if(covers > count - i) covers = count - i;
        // The count moves on here, ahead of the branches, so each branch below has to move the
        // destination pointer by the same number of pixels itself.
        i += covers;
        TkOpacity coverage = 0;
        TkColor color = fetch<kSource>(source, descriptor->recolor, &coverage);
        // A source pixel without coverage leaves the destination untouched in every blend mode.
        if(coverage == 0) {
            pixel += covers * Format::kBytes;
            continue;
        }
        if(plain && coverage == kTkOpacityCover) {
            const typename Format::Source converted = Format::source(color);
            for(TkCoord n = 0; n < covers; n++, pixel += Format::kBytes) Format::write(pixel, converted);
            continue;
        }
        // The mix needs the colour with premultiplication undone, which is what fetch returns.
        // Coverage comes in only afterwards, so partly covered edge pixels are tinted like the
        // solid ones.
        if(recolor) color = tk_color_mix(descriptor->recolor, color, descriptor->recolor_opacity);
        const typename Format::Source converted = Format::source(color);
        const TkOpacity mixed = tk_opacity_scale(opacity, coverage);
        for(TkCoord n = 0; n < covers; n++, pixel += Format::kBytes) {
            Format::blend(pixel, converted, mixed, context->blend);
        }
    }
}

// Draws the picture with its top left corner at that of `area`, row by row. The format pair is
// fixed at compile time, and the scale picks the row loop.
template <class Format, TkColorFormat kSource>
void draw_image(const TkDrawContext* context, const TkArea* area, const TkImageDescriptor* image,
                const TkImageDrawDescriptor* descriptor) {
    TkOpacity opacity = tk_opacity_scale(context->opacity, descriptor->opacity);
    if(opacity == kTkOpacityTransparent) return;
    // A scale of 0 counts as 1, which also keeps the divisions by scale below from dividing by
    // zero.
    uint8_t scale = descriptor->scale ? descriptor->scale : 1;
    // Only the top left corner of `area` is used; the size comes from the image, with inclusive
    // ends. Ten pixels at scale 2 from x = 5 end at 5 + 20 - 1 = 24.
    TkArea picture{area->x1, area->y1, area->x1 + image->width * scale - 1,
                   area->y1 + image->height * scale - 1};
    uint8_t source_bytes = tk_color_format_bytes(image->format);
    // For A8 the recolour is already the colour that fetch returns, so mixing it in again is left
    // out.
    bool recolor = descriptor->recolor_opacity > 0 && image->format != TkColorFormatA8;
    for(TkCoord y = std::max(picture.y1, context->clip.y1); y <= std::min(picture.y2, context->clip.y2); y++) {
        TkCoord x1 = 0;
        TkCoord x2 = 0;
        if(!tk_draw_span(context, &picture, 0, y, &x1, &x2)) continue;
        // With scale 2, screen rows 0 and 1 of the picture both read source row 0. The loop starts
        // no higher than picture.y1, so the difference is not negative.
        const uint8_t* row = image->data + uint32_t((y - picture.y1) / scale) * image->stride;
        uint8_t* pixel = context->buffer + y * context->stride + x1 * Format::kBytes;
        // Clipping only moves x1 to the right, so the offset is not negative. A picture at x = -5
        // with scale 2, clipped at 0, has offset 5: source pixel 2, which covers offsets 4 and 5,
        // begins with its second half, hence the odd flag.
        const uint32_t offset = uint32_t(x1 - picture.x1);
        const uint8_t* source = row + offset / scale * source_bytes;
        if(scale == 1) {
            draw_row<Format, kSource, 1>(context, descriptor, opacity, recolor, source, false, pixel, x2 - x1 + 1);
        } else if(scale == 2) {
            draw_row<Format, kSource, 2>(context, descriptor, opacity, recolor, source, offset % 2 == 1, pixel,
                                         x2 - x1 + 1);
        } else {
            // Other scales go one screen pixel at a time, finding the source pixel anew for each,
            // so draw_row needs no instance for them.
            for(TkCoord x = x1; x <= x2; x++, pixel += Format::kBytes) {
                draw_row<Format, kSource, 1>(context, descriptor, opacity, recolor,
                                             row + uint32_t((x - picture.x1) / scale) * source_bytes, false, pixel, 1);
            }
        }
    }
}

template <class Format>
void draw_image_onto(const TkDrawContext* context, const TkArea* area, const TkImageDescriptor* image,
                     const TkImageDrawDescriptor* descriptor) {
    // The source format is chosen once per picture. A format outside these four draws nothing.
    switch(image->format) {
    case TkColorFormatRgb888: draw_image<Format, TkColorFormatRgb888>(context, area, image, descriptor); break;
    case TkColorFormatArgb8888: draw_image<Format, TkColorFormatArgb8888>(context, area, image, descriptor); break;
    case TkColorFormatL8: draw_image<Format, TkColorFormatL8>(context, area, image, descriptor); break;
    case TkColorFormatA8: draw_image<Format, TkColorFormatA8>(context, area, image, descriptor); break;
    }
}

}  // namespace

void tk_draw_image(const TkDrawContext* context, const TkArea* area, const TkImageDescriptor* image,
                   const TkImageDrawDescriptor* descriptor) {
    if(!image || !image->data) return;
    switch(context->format) {
    case TkColorFormatL8: draw_image_onto<TkFormatL8>(context, area, image, descriptor); break;
    case TkColorFormatArgb8888: draw_image_onto<TkFormatArgb8888>(context, area, image, descriptor); break;
    // Every context format other than L8 and ARGB is drawn as RGB888.
    default: draw_image_onto<TkFormatRgb888>(context, area, image, descriptor); break;
    }
}
