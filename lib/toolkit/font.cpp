// Glyph lookup (binary search by code point) and UTF-8 decoding.
#include "toolkit/font.h"

// Width of the box drawn for a code point that no font has.
static constexpr TkCoord kReplacementAdvance = 4;

const TkGlyph* tk_font_find_glyph(const TkFont* font, uint32_t code, const TkFont** owner) {
    for(const TkFont* current = font; current; current = current->fallback) {
        // Fonts hold printable ASCII without gaps: most text is found at its offset at once.
        uint32_t offset = code - current->glyphs[0].code;
        if(offset < current->glyph_count && current->glyphs[offset].code == code) {
            if(owner) *owner = current;
            return &current->glyphs[offset];
        }
        uint32_t low = 0;
        uint32_t high = current->glyph_count;
        while(low < high) {
            uint32_t middle = (low + high) / 2;
            uint32_t found = current->glyphs[middle].code;
            if(found == code) {
                if(owner) *owner = current;
                return &current->glyphs[middle];
            }
            if(found < code) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
    }
    return nullptr;
}

TkCoord tk_font_advance(const TkFont* font, uint32_t code) {
    const TkGlyph* glyph = tk_font_find_glyph(font, code, nullptr);
    return glyph ? glyph->advance : kReplacementAdvance;
}

uint32_t tk_utf8_next(const char* text, size_t* index) {
    static constexpr uint32_t kReplacement = 0xFFFD;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text) + *index;
    uint8_t lead = bytes[0];
    if(lead < 0x80) {
        *index += 1;
        return lead;
    }
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if(length == 0 || lead >= 0xF8) {
        *index += 1;
        return kReplacement;
    }
    uint32_t code = lead & (0x7F >> length);
    for(int i = 1; i < length; i++) {
        if((bytes[i] & 0xC0) != 0x80) {
            *index += 1;
            return kReplacement;
        }
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    *index += length;
    return code;
}
