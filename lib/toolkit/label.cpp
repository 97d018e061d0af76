// The label class. Scrolling modes run an animation of the text offset, started when the label is
// drawn after a change of text, mode or size, and only when the text does not fit.
#include "toolkit/label.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "toolkit/animation.h"
#include "toolkit/draw.h"
#include "toolkit/draw_object.h"
#include "toolkit/font.h"

namespace {

struct TkLabel {
    TkObject object;
    char* text;
    // True when `text` belongs to the caller. Each place that frees the text must test this first.
    bool text_is_static;
    bool recolor;
    // Set when the text, mode, size or style changes. The next draw then rebuilds the scroll
    // animation.
    bool scroll_dirty;
    TkLabelLongMode long_mode;
    // Shift of the text in pixels, zero or negative while it scrolls left. Written by the
    // animation through set_offset_x.
    TkCoord offset_x;
    TkCoord offset_y;
};

// Blank spaces between the end of the text and its repeat in circular scrolling.
constexpr int kCircularGapSpaces = 3;

TkLabel* as_label(const TkObject* object) {
    dexi_check(object && tk_object_is_a(object, &tk_label_class));
    return reinterpret_cast<TkLabel*>(const_cast<TkObject*>(object));
}

// Dots and clip count as wrapping too: their text is measured and drawn against the label's width.
// Only the two scrolling modes keep it on one unbounded line.
bool wraps(const TkLabel* label) {
    return label->long_mode != TkLabelLongScroll && label->long_mode != TkLabelLongScrollCircular;
}

// A label whose text was never set shows an empty string, so measuring and drawing need no null
// check.
const char* shown_text(const TkLabel* label) {
    return label->text ? label->text : "";
}

// A max_width of -1 means no limit. The recolour flag is passed on because it affects how the text
// is read, and so its measured size.
TkTextSize measure(const TkLabel* label, TkCoord max_width) {
    const TkObject* object = &label->object;
    return tk_text_measure(shown_text(label), tk_object_get_style_font(object),
                           tk_object_get_style_number(object, TkStyleTextLetterSpace),
                           tk_object_get_style_number(object, TkStyleTextLineSpace), max_width,
                           label->recolor);
}

// Animation callback. The label and this function together identify the animation, so
// refresh_scroll must stop it with the same pair.
void set_offset_x(void* variable, int32_t value) {
    auto* label = static_cast<TkLabel*>(variable);
    label->offset_x = value;
    tk_object_invalidate(&label->object);
}

void set_offset_y(void* variable, int32_t value) {
    auto* label = static_cast<TkLabel*>(variable);
    label->offset_y = value;
    tk_object_invalidate(&label->object);
}

// Stops any running scroll and returns to offset 0 before deciding whether a new one is needed, so
// a label that now fits or wraps is left at rest.
void refresh_scroll(TkLabel* label) {
    label->scroll_dirty = false;
    tk_animation_stop(label, set_offset_x);
    tk_animation_stop(label, set_offset_y);
    label->offset_x = 0;
    label->offset_y = 0;
    if(wraps(label)) return;
    TkObject* object = &label->object;
    TkArea inner = tk_object_get_content_area(object);
    TkTextSize text = measure(label, -1);
    auto duration = uint32_t(tk_object_get_style_number(object, TkStyleAnimationTime));
    if(label->long_mode == TkLabelLongScroll) {
        // Scrolls just far enough to show the end: text 150 wide in an area of 100 runs from 0 to
        // -50, and the playback brings it back.
        TkCoord overflow = text.width - tk_area_width(inner);
        if(overflow <= 0) return;
        TkAnimationSpec spec = tk_animation_spec(label, set_offset_x, 0, -overflow, duration);
        spec.playback_ms = duration;
        spec.repeat_count = kTkAnimationRepeatForever;
        tk_animation_start(&spec);
        return;
    }
    if(text.width <= tk_area_width(inner)) return;
    // One cycle is the text plus the gap. With text 150 wide and a space of 4 it is 162, so at
    // offset -162 the repeat stands exactly where the text began and the jump back to 0 is not
    // seen.
    TkCoord cycle = text.width + kCircularGapSpaces * tk_font_advance(tk_object_get_style_font(object), ' ');
    TkAnimationSpec spec = tk_animation_spec(label, set_offset_x, 0, -cycle, duration);
    spec.repeat_count = kTkAnimationRepeatForever;
    tk_animation_start(&spec);
}

void draw(TkLabel* label, const TkDrawContext* context) {
    TkObject* object = &label->object;
    // Done at draw time because layout has run by then, so the content area compared with the text
    // is the current one.
    if(label->scroll_dirty) refresh_scroll(label);
    TkArea inner = tk_object_get_content_area(object);
    TkDrawContext clipped = *context;
    if(!tk_area_intersect(&clipped.clip, context->clip, inner)) return;
    TkTextDescriptor text{};
    text.font = tk_object_get_style_font(object);
    text.color = tk_object_get_style_color(object, TkStyleTextColor);
    text.opacity = TkOpacity(tk_object_get_style_number(object, TkStyleTextOpacity));
    text.letter_space = tk_object_get_style_number(object, TkStyleTextLetterSpace);
    text.line_space = tk_object_get_style_number(object, TkStyleTextLineSpace);
    text.align = TkTextAlign(tk_object_get_style_number(object, TkStyleTextAlign));
    text.recolor = label->recolor;
    text.wrap = wraps(label);
    text.dots = label->long_mode == TkLabelLongDots;
    text.offset_x = label->offset_x;
    text.offset_y = label->offset_y;
    // Scroll offsets are counted from the left edge. Centred or right-aligned text would start
    // elsewhere and the offset would no longer bring the right part into view.
    if(!text.wrap && label->offset_x != 0) text.align = TkTextAlignLeft;
    tk_draw_text(&clipped, &inner, shown_text(label), &text);
    if(label->long_mode == TkLabelLongScrollCircular && label->offset_x != 0) {
        // Must match the cycle in refresh_scroll, or the text jumps at each restart. With a cycle
        // of 162 and an offset of -100, the second copy is drawn at 62.
        TkCoord cycle = tk_label_get_text_width(object) +
                        kCircularGapSpaces * tk_font_advance(text.font, ' ');
        text.offset_x += cycle;
        tk_draw_text(&clipped, &inner, shown_text(label), &text);
    }
}

void label_event(const TkClass* klass, TkEvent* event) {
    TkLabel* label = as_label(event->target);
    switch(event->code) {
    case TkEventGetSelfSize: {
        auto* size = static_cast<TkPoint*>(event->param);
        // On entry size->x holds the width available to wrapping text; it is then overwritten with
        // the measured width. Scrolling modes ignore it and report the full single line.
        TkTextSize text = measure(label, wraps(label) ? size->x : -1);
        size->x = text.width;
        size->y = text.height;
        return;
    }
    case TkEventDrawMain:
        tk_event_call_base(klass, event);
        draw(label, static_cast<const TkDrawContext*>(event->param));
        return;
    // A new size can make the text fit or overflow, and a style change can alter font, spacing or
    // animation time, so the scroll has to be worked out again. The base class still gets the
    // event.
    case TkEventSizeChanged:
    case TkEventStyleChanged:
        label->scroll_dirty = true;
        break;
    default:
        break;
    }
    tk_event_call_base(klass, event);
}

void label_destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    TkLabel* label = as_label(object);
    if(!label->text_is_static) free(label->text);
    label->text = nullptr;
}

// Shared by the setters for text, mode and recolouring. Each can change the measured size, so
// layout is marked along with the redraw, and scrolling starts over.
void text_changed(TkLabel* label) {
    label->scroll_dirty = true;
    tk_object_mark_layout(&label->object);
    tk_object_invalidate(&label->object);
}

}  // namespace

const TkClass tk_label_class = {
    .name = "label",
    .base = &tk_object_class,
    .constructor = nullptr,
    .destructor = label_destructor,
    .event = label_event,
    .width_default = kTkSizeContent,
    .height_default = kTkSizeContent,
    .instance_size = sizeof(TkLabel),
    .focusable = false,
    .editable = false,
};

TkObject* tk_label_create(TkObject* parent) {
    return tk_object_create(&tk_label_class, parent);
}

void tk_label_set_text(TkObject* object, const char* text) {
    TkLabel* label = as_label(object);
    dexi_check(text);
    // Setting equal text again leaves a running scroll undisturbed. Static text is excluded: the
    // caller may have edited that buffer in place, and comparing it with itself would hide the
    // change.
    if(label->text && !label->text_is_static && strcmp(label->text, text) == 0) return;
    size_t length = strlen(text);
    // The copy is made before the old text is freed, because `text` may point into the label's own
    // string, for example one from tk_label_get_text.
    auto* copy = static_cast<char*>(malloc(length + 1));
    memcpy(copy, text, length + 1);
    if(!label->text_is_static) free(label->text);
    label->text = copy;
    label->text_is_static = false;
    text_changed(label);
}

// There is no comparison with the old text, so passing the same pointer again after editing the
// buffer refreshes the label.
void tk_label_set_text_static(TkObject* object, const char* text) {
    TkLabel* label = as_label(object);
    dexi_check(text);
    if(!label->text_is_static) free(label->text);
    label->text = const_cast<char*>(text);
    label->text_is_static = true;
    text_changed(label);
}

// Returns the label's own pointer, not a copy. For copied text it goes stale once the text is
// replaced or the label is deleted.
const char* tk_label_get_text(const TkObject* object) {
    return shown_text(as_label(object));
}

void tk_label_set_long_mode(TkObject* object, TkLabelLongMode mode) {
    TkLabel* label = as_label(object);
    // The range check relies on TkLabelLongClip staying the last value of the enum.
    dexi_check(mode <= TkLabelLongClip);
    label->long_mode = mode;
    text_changed(label);
}

TkLabelLongMode tk_label_get_long_mode(const TkObject* object) {
    return as_label(object)->long_mode;
}

void tk_label_set_recolor(TkObject* object, bool enable) {
    TkLabel* label = as_label(object);
    label->recolor = enable;
    text_changed(label);
}

// Measures afresh on each call and ignores the long mode, so a wrapped label also reports its
// one-line width.
TkCoord tk_label_get_text_width(const TkObject* object) {
    return measure(as_label(object), -1).width;
}
