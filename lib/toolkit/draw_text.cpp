// Text: 1-bit glyphs blended in the text colour (or a recolour run's colour), line by line with
// the same breaking as measurement; the last visible line can end in "..." when text is cut.
#include <algorithm>
#include <cstring>

#include "toolkit/draw.h"
#include "toolkit/draw_blend.h"
#include "toolkit/draw_span.h"
#include "toolkit/font.h"
#include "toolkit/text.h"

namespace {

// Lays text out line by line and paints its glyph bits straight into the buffer. draw_text finds
// each line's end with tk_text_line_end, works out alignment and hands the line to draw_line,
// which moves a pen along it and calls draw_glyph per character. A text cursor carries the
// recolour state from line to line; draw_line works on a copy of it, while draw_text moves the
// shared one forward. Lines must therefore be walked in order from the start, even those above the
// clip.
constexpr uint32_t kDot = '.';
constexpr int kDots = 3;

template <class Format>
void draw_glyph(const TkDrawContext* context, TkCoord pen_x, TkCoord base_y, uint32_t code,
                const TkFont* font, TkColor color, TkOpacity opacity) {
    const TkFont* owner = font;
    // The lookup may set `owner` to a different font, and the glyph's bitmap index applies to that
    // font's bitmap.
    const TkGlyph* glyph = tk_font_find_glyph(font, code, &owner);
    auto source = Format::source(color);
    if(!glyph) {
        // The replacement: a hollow box the height of the font's capitals.
        TkArea box{pen_x, base_y - font->line_height + font->base_line + 1, pen_x + 2, base_y};
        // With the baseline draw_line passes on, the box reaches from the line's top row to the
        // baseline: for y 100, line height 16 and base_line 3, rows 100 to 112.
        for(TkCoord y = box.y1; y <= box.y2; y++) {
            for(TkCoord x = box.x1; x <= box.x2; x++) {
                bool edge = y == box.y1 || y == box.y2 || x == box.x1 || x == box.x2;
                if(!edge || y < context->clip.y1 || y > context->clip.y2) continue;
                TkCoord x1 = x, x2 = x;
                // A one-pixel area lets tk_draw_span test this pixel against the rounded clip as
                // well.
                TkArea pixel{x, y, x, y};
                if(!tk_draw_span(context, &pixel, 0, y, &x1, &x2)) continue;
                Format::blend(context->buffer + y * context->stride + x * Format::kBytes, source,
                              opacity, context->blend);
            }
        }
        return;
    }
    // base_y is the last row of a glyph with offset_y 0, and a positive offset raises it. Height
    // 10 on base_y 112 covers rows 103 to 112.
    TkArea box{pen_x + glyph->offset_x, base_y - glyph->offset_y - glyph->height + 1,
               pen_x + glyph->offset_x + glyph->width - 1, base_y - glyph->offset_y};
    const uint8_t* bits = owner->bitmap + glyph->bitmap_index;
    bool plain = opacity == kTkOpacityCover && context->blend == TkBlendNormal;
    bool rounded_clip = context->round_radius > 0;
    TkCoord clip_x1 = std::max(box.x1, context->clip.x1);
    TkCoord clip_x2 = std::min(box.x2, context->clip.x2);
    if(clip_x1 > clip_x2) return;
    for(TkCoord y = std::max(box.y1, context->clip.y1); y <= std::min(box.y2, context->clip.y2); y++) {
        TkCoord x1 = clip_x1;
        TkCoord x2 = clip_x2;
        // Without a rounded clip the columns are the same on every row, so the call is saved.
        if(rounded_clip && !tk_draw_span(context, &box, 0, y, &x1, &x2)) continue;
        // Walk the row's bits with a moving mask rather than indexing each one.
        uint32_t bit = uint32_t(y - box.y1) * glyph->width + uint32_t(x1 - box.x1);
        // Glyph rows follow each other without padding, highest bit first. For width 5, row 3 and
        // column 2 the bit is 17: byte 2, mask 0x40.
        const uint8_t* byte = bits + (bit >> 3);
        uint8_t mask = uint8_t(0x80 >> (bit & 7));
        uint8_t* pixel = context->buffer + y * context->stride + x1 * Format::kBytes;
        for(TkCoord x = x1; x <= x2; x++, pixel += Format::kBytes) {
            if(*byte & mask) {
                if(plain) {
                    Format::write(pixel, source);
                } else {
                    Format::blend(pixel, source, opacity, context->blend);
                }
            }
            // Moves on for unset bits too, or mask and pixel would drift apart.
            mask >>= 1;
            if(!mask) {
                mask = 0x80;
                byte++;
            }
        }
    }
}

template <class Format>
void draw_line(const TkDrawContext* context, const char* text, size_t start, size_t end,
               TkCoord x, TkCoord base_y, const TkTextDescriptor* descriptor, TkTextCursor* cursor,
               TkCoord dots_limit) {
    TkOpacity opacity = tk_opacity_scale(context->opacity, descriptor->opacity);
    cursor->index = start;
    // The dots are drawn without letter spacing, so their width leaves it out as well.
    TkCoord dots_width = kDots * tk_font_advance(descriptor->font, kDot);
    bool first = true;
    while(cursor->index < end) {
        uint32_t code = tk_text_next(cursor);
        if(code == 0) break;
        if(code == '\n') continue;
        TkCoord advance = tk_font_advance(descriptor->font, code);
        TkCoord step = advance + (first ? 0 : descriptor->letter_space);
        // Stops before a character that would leave no room for the dots. With limit 101 and dots
        // 12 wide, a step of 8 is refused at x 82, since 82 + 8 + 12 is 102. A negative limit
        // means the line is not cut.
        if(dots_limit >= 0 && x + step + dots_width > dots_limit) break;
        if(!first) x += descriptor->letter_space;
        first = false;
        TkColor color = cursor->in_run ? cursor->run_color : descriptor->color;
        draw_glyph<Format>(context, x, base_y, code, descriptor->font, color, opacity);
        x += advance;
    }
    // The dots take the descriptor's colour, even when the cut falls inside a recoloured run.
    if(dots_limit >= 0) {
        for(int i = 0; i < kDots; i++) {
            draw_glyph<Format>(context, x, base_y, kDot, descriptor->font, descriptor->color, opacity);
            x += tk_font_advance(descriptor->font, kDot);
        }
    }
}

template <class Format>
void draw_text(const TkDrawContext* context, const TkArea* area, const char* text,
               const TkTextDescriptor* descriptor) {
    const TkFont* font = descriptor->font;
    TkCoord area_width = tk_area_width(*area);
    TkCoord max_width = descriptor->wrap ? area_width : -1;
    TkCoord line_step = font->line_height + descriptor->line_space;
    // The last line needs no space below it, so one line_space is added before dividing: height
    // 52, line height 16 and space 2 give 54 / 18 = 3 lines. An area lower than one line still
    // counts as one.
    TkCoord visible_lines = std::max<TkCoord>(1, (tk_area_height(*area) + descriptor->line_space) / line_step);
    size_t length = strlen(text);
    TkTextCursor cursor{text, 0, descriptor->recolor, false, {}};
    TkCoord y = area->y1 + descriptor->offset_y;
    size_t start = 0;
    for(TkCoord line = 0; start < length || line == 0; line++) {
        TkCoord width = 0;
        size_t end = tk_text_line_end(text, start, font, descriptor->letter_space, max_width,
                                      descriptor->recolor, &width);
        // Lines only go down from here while line_step is positive, so nothing further can be
        // visible.
        if(y > context->clip.y2) break;
        // Dots appear on the last line that fits, when text remains after it or the line itself is
        // too wide.
        bool cut = descriptor->dots && line == visible_lines - 1 && (end < length || width > area_width);
        TkCoord x = area->x1 + descriptor->offset_x;
        if(descriptor->align == TkTextAlignCenter) x += (area_width - width) / 2;
        if(descriptor->align == TkTextAlignRight) x += area_width - width;
        if(y + font->line_height > context->clip.y1) {
            // A copy, because draw_line may stop early for the dots and must not leave the shared
            // state halfway through a line.
            TkTextCursor line_cursor = cursor;
            draw_line<Format>(context, text, start, end, x, y + font->line_height - font->base_line - 1,
                              descriptor, &line_cursor, cut ? area->x2 + 1 : -1);
        }
        // Keep the recolour state across lines.
        cursor.index = start;
        // The calls are made for their effect on the cursor: a run opened on this line also
        // colours the next one. It runs for lines skipped above the clip too.
        while(cursor.index < end && tk_text_next(&cursor)) {
        }
        // The second test also ends the loop when a line does not advance, which would otherwise
        // repeat forever.
        if(cut || end <= start) break;
        start = end;
        y += line_step;
    }
}

}  // namespace

void tk_draw_text(const TkDrawContext* context, const TkArea* area, const char* text,
                  const TkTextDescriptor* descriptor) {
    // draw_text uses the text and font pointers without checking, so they are tested here.
    if(!text || !descriptor->font || descriptor->opacity == kTkOpacityTransparent) return;
    if(context->format == TkColorFormatL8) {
        draw_text<TkFormatL8>(context, area, text, descriptor);
    } else {
        draw_text<TkFormatRgb888>(context, area, text, descriptor);
    }
}
