// Line breaking and measurement, shared by labels and the drawing of text, so what is measured is
// what is drawn.
#include "toolkit/text.h"

#include <algorithm>

#include "toolkit/draw.h"
#include "toolkit/font.h"

namespace {

// Gives 0 to 15, or -1 for any other character. The terminating NUL also gives -1, which is what
// stops run_start at the end of a short text.
int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects `text` to point at a "#" and tests for six hexadecimal digits and a space after it. The
// first mismatch ends the test, so a text cut short is not read past its NUL, and `rgb` is written
// only on success.
bool run_start(const char* text, uint32_t* rgb) {
    uint32_t value = 0;
    for(int i = 1; i <= 6; i++) {
        int digit = hex_value(text[i]);
        if(digit < 0) return false;
        value = value << 4 | uint32_t(digit);
    }
    if(text[7] != ' ') return false;
    *rgb = value;
    return true;
}

}  // namespace

// Loops because a marker yields nothing to draw: it updates the run state and the walk goes on to
// the next character. A "#" that neither closes nor opens a run falls through and is returned as
// ordinary text.
uint32_t tk_text_next(TkTextCursor* cursor) {
    while(cursor->text[cursor->index]) {
        if(cursor->recolor && cursor->text[cursor->index] == '#') {
            // "##" is a "#" of the text itself, never the start or end of a run.
            if(cursor->text[cursor->index + 1] == '#') {
                cursor->index += 2;
                return '#';
            }
            uint32_t rgb = 0;
            // Closing is tested before opening, so runs do not nest: in "#FF0000 a#00FF00 b" the
            // second "#" ends the red run and "00FF00 b" is plain text.
            if(cursor->in_run) {
                cursor->in_run = false;
                cursor->index++;
                continue;
            }
            if(run_start(cursor->text + cursor->index, &rgb)) {
                cursor->in_run = true;
                cursor->run_color = tk_color_hex(rgb);
                // Skips the "#", the six digits and the space, so that space is neither drawn nor
                // measured.
                cursor->index += 8;
                continue;
            }
        }
        return tk_utf8_next(cursor->text, &cursor->index);
    }
    return 0;
}

// Returns the index where the next line starts, past the line break or space that ended this one.
// A negative `max_width` turns wrapping off, leaving only line breaks and the end of the text.
size_t tk_text_line_end(const char* text, size_t start, const TkFont* font, TkCoord letter_space,
                        TkCoord max_width, bool recolor, TkCoord* line_width) {
    TkTextCursor cursor{text, start, recolor, false, {}};
    TkCoord width = 0;
    size_t break_at = 0;      // where the line ends if it breaks at the last space
    TkCoord break_width = 0;  // its width up to that space
    uint32_t glyphs = 0;
    for(;;) {
        size_t before = cursor.index;
        uint32_t code = tk_text_next(&cursor);
        if(code == 0) {
            *line_width = width;
            return cursor.index;
        }
        if(code == '\n') {
            *line_width = width;
            return cursor.index;
        }
        // Letter space goes between glyphs only: three glyphs of 10 with a spacing of 2 measure
        // 34.
        TkCoord advance = tk_font_advance(font, code) + (glyphs ? letter_space : 0);
        // The first glyph is accepted however wide it is, so a narrow limit still moves the walk
        // forward. A space may overhang the limit, as it only ends the line.
        if(max_width >= 0 && glyphs > 0 && width + advance > max_width && code != ' ') {
            if(break_at) {
                *line_width = break_width;
                return break_at;
            }
            *line_width = width;
            return before;
        }
        if(code == ' ') {
            // The index lies after the space but the width excludes it. With advances of 10, no
            // letter space and a limit of 50, "abc def" overflows at "e" and returns index 4 with
            // width 30.
            break_at = cursor.index;
            break_width = width;
        }
        width += advance;
        glyphs++;
    }
}

TkTextSize tk_text_measure(const char* text, const TkFont* font, TkCoord letter_space,
                           TkCoord line_space, TkCoord max_width, bool recolor) {
    TkTextSize size{0, 0, 0};
    size_t start = 0;
    size_t length = 0;
    while(text[length]) length++;
    do {
        TkCoord width = 0;
        size_t end = tk_text_line_end(text, start, font, letter_space, max_width, recolor, &width);
        size.width = std::max(size.width, width);
        size.lines++;
        // An empty text consumes nothing and leaves here, counted as one line.
        if(end == start) break;
        start = end;
    } while(start < length);
    // A text ending in a line break has an empty last line.
    if(length && text[length - 1] == '\n') size.lines++;
    // Line space lies between lines only: three lines of height 20 with a spacing of 4 give 68.
    size.height = TkCoord(size.lines) * font->line_height + TkCoord(size.lines - 1) * line_space;
    return size;
}
