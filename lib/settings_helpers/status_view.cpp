// The status view: a flex box of the icon (picture or animation, one of them hidden) and a column
// of the two texts.
#include "settings_helpers/status_view.h"

#include <cstring>
#include <initializer_list>

#include "dexi/core/check.h"
#include "gui_modules/anim_player.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "gui_modules/module_class.h"

struct StatusView {
    // Must stay the first member, because the object pointer from creation is cast straight to
    // StatusView.
    Widget base;
    GuiDisplayId display;
    // The picture and the animation player both exist for the view's whole life;
    // status_view_set_icon shows one and hides the other.
    Image* image;
    AnimPlayer* anim;
    Widget* texts;
    Label* header;
    Label* additional;
};

namespace {

constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Color kGrey{0x88, 0x88, 0x88, 0xFF};
constexpr int32_t kBackTextWidth = 140;
constexpr uint32_t kFrontScrollMs = 4000;

StatusView* as_view(StatusView* view) {
    dexi_check(view && tk_object_is_a(&view->base.object, &status_view_lvgl_class));
    return view;
}

// Makes an object a transparent, borderless flex box with its children centred across the flow.
// Callers that want another placement must set it after this call, which would overwrite it.
void flex(TkObject* object, TkFlexFlow flow, int32_t gap, TkFlexAlign main) {
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(object, TkStyleBorderWidth, 0);
    tk_object_set_scrollbar_mode(object, TkScrollbarOff);
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, flow);
    tk_object_set_style_number(object, TkStyleFlexMainPlace, main);
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    tk_object_set_style_number(object, TkStyleFlexTrackPlace, TkFlexAlignCenter);
    tk_object_set_style_number(object, flow == TkFlexFlowRow ? TkStylePadColumn : TkStylePadRow, gap);
}

void set_text(Label* label, const char* text) {
    dexi_check(text);
    label_set_text(label, text);
    // An empty text hides its label, so a lone header is placed without an empty line beneath it;
    // a later text brings the label back.
    widget_set_visible(label_get_base(label), text[0] != '\0');
}

}  // namespace

// No constructor is needed, as status_view_alloc fills in every member itself.
MODULE_CLASS(status_view_lvgl_class, "status_view", StatusView, nullptr, nullptr);

StatusView* status_view_alloc(Widget* parent, GuiDisplayId display) {
    dexi_check(parent);
    auto* view = reinterpret_cast<StatusView*>(tk_object_create(&status_view_lvgl_class, widget_get_object(parent)));
    view->display = display;
    const bool front = display == GuiDisplayIdFront;
    TkObject* base = widget_get_object(&view->base);
    tk_object_set_size(base, tk_percent(100), tk_percent(100));
    // The front display puts the icon to the left of the texts, starting at the edge; the back one
    // stacks them, centred.
    flex(base, front ? TkFlexFlowRow : TkFlexFlowColumn, front ? 3 : 4, front ? TkFlexAlignStart : TkFlexAlignCenter);
    if (front) tk_object_set_style_number(base, TkStylePadLeft, 2);
    view->image = image_alloc(&view->base);
    view->anim = anim_player_alloc(&view->base);
    // Both start hidden, so a view without an icon gives its whole space to the texts.
    widget_set_visible(anim_player_get_base(view->anim), false);
    widget_set_visible(image_get_base(view->image), false);
    // Created after the icon widgets, because the flex flow follows the order of creation: the
    // texts land right of the icon or below it.
    view->texts = widget_alloc(&view->base);
    flex(widget_get_object(view->texts), TkFlexFlowColumn, front ? 0 : 2, TkFlexAlignCenter);
    widget_set_height_content(view->texts);
    if (front) {
        // What does not fit beside the icon scrolls round.
        tk_object_set_style_number(widget_get_object(view->texts), TkStyleFlexGrow, 1);
        // Replaces the centring that flex() has just set, so it must come after that call.
        tk_object_set_style_number(widget_get_object(view->texts), TkStyleFlexCrossPlace, TkFlexAlignStart);
    } else {
        // The labels are as wide as this column, so a fixed width here sets where the back text
        // wraps.
        widget_set_width(view->texts, kBackTextWidth);
    }
    view->header = label_alloc(view->texts);
    label_set_text_color(view->header, kWhite);
    label_set_text_align(view->header, front ? TextAlignLeft : TextAlignCenter);
    view->additional = label_alloc(view->texts);
    label_set_text_color(view->additional, front ? kWhite : kGrey);
    label_set_text_align(view->additional, front ? TextAlignLeft : TextAlignCenter);
    for (Label* label : {view->header, view->additional}) {
        // Scrolling and wrapping both need a bounded width; a label sized to its own text would
        // never overflow.
        tk_object_set_width(widget_get_object(label_get_base(label)), tk_percent(100));
        if (front) {
            label_set_long_content_mode(label, LabelLongContentModeScrollCircular, kFrontScrollMs);
        } else {
            label_set_long_content_mode(label, LabelLongContentModeWrap, 0);
        }
        // Leaves both labels empty and so hidden until a setter gives them text.
        set_text(label, "");
    }
    return view;
}

void status_view_free(StatusView* view) {
    // The children are not freed one by one: they were created beneath the base object and go with
    // it.
    tk_object_delete(&as_view(view)->base.object);
}

Widget* status_view_get_base(StatusView* view) {
    return &as_view(view)->base;
}

void status_view_set_icon(StatusView* view, const char* path) {
    dexi_check(as_view(view) && path);
    const size_t length = std::strlen(path);
    // The ending is five characters, and a longer path is required both to keep the subtraction
    // inside the string and to demand something before it: "a.anim" is an animation, ".anim" alone
    // a picture. The comparison is case-sensitive, so "a.ANIM" is a picture too.
    const bool animation = length > 5 && std::strcmp(path + length - 5, ".anim") == 0;
    // Visibility is set for both widgets each time, so a view can change from picture to animation
    // and back. The hidden one keeps its last source.
    widget_set_visible(anim_player_get_base(view->anim), animation);
    widget_set_visible(image_get_base(view->image), !animation);
    if (animation) {
        anim_player_set_source(view->anim, path);
    } else {
        image_set_source(view->image, path);
    }
}

void status_view_set_header(StatusView* view, const char* text) {
    // The text must not be null; an empty one hides the header.
    set_text(as_view(view)->header, text);
}

void status_view_set_additional_text(StatusView* view, const char* text) {
    set_text(as_view(view)->additional, text);
}
