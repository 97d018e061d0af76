// The pixel formats of the drawing core and the one place where blend modes live.
//
// A format trait converts a colour once per primitive (`Source`) and blends it into one pixel.
// RGB888 pixels are blue, green, red bytes; L8 pixels are the luma of the colour.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "toolkit/style.h"
#include "toolkit/types.h"

// Turns a colour into bytes of the target pixel layout and combines it with what the buffer holds.
// Drawing code is a template over a format: it calls source() to convert the colour, then passes
// the result to blend(), write() or write_span(). blend() first lets the mode combine source and
// current pixel, then mixes that value with the pixel by opacity. write() and write_span()
// overwrite without looking at mode or opacity, so they fit only full opacity in normal mode.
// Nothing here checks bounds; the caller must clip first.
inline uint8_t tk_blend_channel(uint8_t source, uint8_t destination, TkBlendMode mode) {
    switch(mode) {
    case TkBlendAdditive: return uint8_t(std::min(255, source + destination));
    case TkBlendSubtractive: return uint8_t(std::max(0, destination - source));
    // Adding 127 before dividing rounds to nearest: 200 over 100 gives 20127 / 255 = 78. A source
    // of 255 leaves the destination unchanged.
    case TkBlendMultiply: return uint8_t((source * destination + 127) / 255);
    case TkBlendDifference: return uint8_t(source > destination ? source - destination : destination - source);
    default: return source;
    }
}

// Weighted average of both values, rounded by the 127: 200 over 100 at opacity 128 is (25600 +
// 12700 + 127) / 255 = 150. Opacity 0 gives back the destination exactly.
inline uint8_t tk_mix_channel(uint8_t source, uint8_t destination, TkOpacity opacity) {
    if(opacity == kTkOpacityCover) return source;
    return uint8_t((source * uint32_t(opacity) + destination * uint32_t(255 - opacity) + 127) / 255);
}

struct TkFormatRgb888 {
    static constexpr int kBytes = 3;
    struct Source {
        uint8_t channel[3];
    };
    static Source source(TkColor color) {
        return Source{{color.blue, color.green, color.red}};
    }
    static void blend(uint8_t* pixel, const Source& source, TkOpacity opacity, TkBlendMode mode) {
        for(int i = 0; i < 3; i++) {
            uint8_t value = mode == TkBlendNormal ? source.channel[i]
                                                  : tk_blend_channel(source.channel[i], pixel[i], mode);
            pixel[i] = tk_mix_channel(value, pixel[i], opacity);
        }
    }
    static void write(uint8_t* pixel, const Source& source) {
        pixel[0] = source.channel[0];
        pixel[1] = source.channel[1];
        pixel[2] = source.channel[2];
    }
    static void write_span(uint8_t* pixel, const Source& source, uint32_t count) {
        // A gray has three equal bytes, so the run can be set bytewise: 10 pixels become 30 bytes.
        // Other colours need the per-pixel loop.
        if(source.channel[0] == source.channel[1] && source.channel[1] == source.channel[2]) {
            memset(pixel, source.channel[0], count * 3);
            return;
        }
        for(uint32_t i = 0; i < count; i++, pixel += 3) write(pixel, source);
    }
};

struct TkFormatL8 {
    static constexpr int kBytes = 1;
    struct Source {
        uint8_t gray;
    };
    static Source source(TkColor color) {
        return Source{tk_color_luma(color)};
    }
    static void blend(uint8_t* pixel, const Source& source, TkOpacity opacity, TkBlendMode mode) {
        uint8_t value = mode == TkBlendNormal ? source.gray : tk_blend_channel(source.gray, *pixel, mode);
        *pixel = tk_mix_channel(value, *pixel, opacity);
    }
    static void write(uint8_t* pixel, const Source& source) {
        *pixel = source.gray;
    }
    static void write_span(uint8_t* pixel, const Source& source, uint32_t count) {
        memset(pixel, source.gray, count);
    }
};

// Premultiplied 32-bit (blue, green, red, alpha): drawing target of canvases. Blend modes other
// than normal are applied to the colour as if the pixel were opaque.
struct TkFormatArgb8888 {
    static constexpr int kBytes = 4;
    struct Source {
        uint8_t channel[3];
    };
    static Source source(TkColor color) {
        return Source{{color.blue, color.green, color.red}};
    }
    static void blend(uint8_t* pixel, const Source& source, TkOpacity opacity, TkBlendMode mode) {
        // The stored colour already carries its alpha, so it is scaled by the remainder alone.
        // Colour 200 at opacity 128 on an empty pixel stores 100 with alpha 128.
        uint32_t keep = 255 - opacity;
        for(int i = 0; i < 3; i++) {
            uint8_t value = mode == TkBlendNormal ? source.channel[i]
                                                  : tk_blend_channel(source.channel[i], pixel[i], mode);
            pixel[i] = uint8_t((value * uint32_t(opacity) + pixel[i] * keep + 127) / 255);
        }
        // This cannot pass 255: with an old alpha of 255 the second term equals keep, and opacity
        // + keep is 255.
        pixel[3] = uint8_t(opacity + (pixel[3] * keep + 127) / 255);
    }
    static void write(uint8_t* pixel, const Source& source) {
        pixel[0] = source.channel[0];
        pixel[1] = source.channel[1];
        pixel[2] = source.channel[2];
        pixel[3] = 255;
    }
    static void write_span(uint8_t* pixel, const Source& source, uint32_t count) {
        for(uint32_t i = 0; i < count; i++, pixel += 4) write(pixel, source);
    }
};
