// The theme picker: artwork in the middle (an image theme's picture, an animation theme's player),
// shaded arrow edges, wrap-around choice.
#include "widgets/theme_picker.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"

namespace {
// Shows one theme from a borrowed model and lets keys step through the list. Setting a model,
// setting an index and the Up and Down keys all end in the same redraw, which picks between
// picture, animation and name. Keys reach the picker through the widget's feed callback or by a
// direct call to the input function. A model must be set before an item can be selected, and
// choosing one reports its index through the callback.
constexpr int32_t kEdgeWidth = 10;
constexpr int32_t kEdgeHeight = 16;
}  // namespace

// Artwork, player and name sit on top of each other in the centre; the redraw leaves at most one
// of them with something to show.
struct ThemePicker {
    Widget* base;
    TkObject* artwork;
    AnimPlayer* animation;
    TkObject* name;
    // Borrowed and null until set. Without a model, keys are not consumed and nothing is drawn.
    const ThemePickerModel* model;
    // Index into the model. It is below the item count whenever the model has items, because
    // setting checks it and stepping wraps it.
    uint32_t current;
    ThemePickerCallback callback;
    void* context;
};

namespace {

void make_edge(TkObject* parent, bool left) {
    TkObject* edge = kuvo_box_create(parent);
    tk_object_add_flag(edge, TkFlagIgnoreLayout);
    tk_object_set_size(edge, kEdgeWidth, kEdgeHeight);
    tk_object_align(edge, left ? TkAlignLeftMid : TkAlignRightMid, 0, 0);
    tk_object_set_style_color(edge, TkStyleBackgroundColor, left ? kTkColorBlack : kTkColorWhite);
    tk_object_set_style_color(edge, TkStyleBackgroundGradientColor, left ? kTkColorWhite : kTkColorBlack);
    tk_object_set_style_number(edge, TkStyleBackgroundGradientDirection, TkGradientHorizontal);
    tk_object_set_style_number(edge, TkStyleBackgroundOpacity, 255);
    tk_object_set_style_number(edge, TkStyleBlendMode, TkBlendMultiply);
    // The arrow is the edge's sibling, drawn over the shade: inside the multiplied box its white
    // would be multiplied into the dark edge and vanish.
    TkObject* arrow = kuvo_text_create(parent, left ? "\u25c3" : "\u25b9", GuiFontTiny5_8, kTkColorWhite);
    tk_object_add_flag(arrow, TkFlagIgnoreLayout);
    tk_object_align_to(arrow, edge, TkAlignCenter, 0, 0);
}

// With an empty model it returns early and leaves the display as it was.
void show_current(ThemePicker* picker) {
    if (picker->model == nullptr || theme_picker_model_get_item_count(picker->model) == 0) return;
    KuvoThemeInfo info;
    kuvo_theme_get_info(theme_picker_model_get_item(picker->model, picker->current), &info);
    // The path is loaded only for image themes. A picture that fails to load counts as no image,
    // so the theme's name appears instead.
    const bool image = info.bg_type == KuvoThemeFileTypeImage && tk_image_set_path(picker->artwork, info.bg_path);
    if (!image) tk_image_clear(picker->artwork);
    // Any other type passes a null path, so an animation from the previously shown theme does not
    // keep playing.
    const bool animation =
        anim_player_set_source(picker->animation, info.bg_type == KuvoThemeFileTypeAnim ? info.bg_path : nullptr);
    widget_set_visible(anim_player_get_base(picker->animation), animation);
    // Artwork that cannot be shown (a Lottie theme) is named instead.
    tk_label_set_text(picker->name, image || animation ? "" : info.name);
}

bool feed(Widget* widget, const InputEvent* event) {
    auto* picker = static_cast<ThemePicker*>(tk_object_get_user_data(widget_get_object(widget)));
    return theme_picker_input(picker, event);
}

}  // namespace

ThemePicker* theme_picker_alloc(Widget* parent) {
    auto* picker = static_cast<ThemePicker*>(calloc(1, sizeof(ThemePicker)));
    picker->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(picker->base);
    tk_object_set_size(base, tk_percent(100), kEdgeHeight);
    // The feed callback gets only the widget and finds its picker through this pointer, so it must
    // be set before input arrives.
    tk_object_set_user_data(base, picker);
    picker->artwork = tk_image_create(base);
    tk_object_align(picker->artwork, TkAlignCenter, 0, 0);
    picker->animation = anim_player_alloc(picker->base);
    tk_object_align(widget_get_object(anim_player_get_base(picker->animation)), TkAlignCenter, 0, 0);
    picker->name = kuvo_text_create(base, "", GuiFontTiny5_8, kTkColorWhite);
    tk_object_align(picker->name, TkAlignCenter, 0, 0);
    make_edge(base, true);
    make_edge(base, false);
    widget_set_input_feed_callback(picker->base, feed);
    return picker;
}

void theme_picker_free(ThemePicker* picker) {
    dexi_check(picker != nullptr);
    widget_free(picker->base);
    free(picker);
}

Widget* theme_picker_get_base(ThemePicker* picker) {
    dexi_check(picker != nullptr);
    return picker->base;
}

// Starts again at the first theme. Themes added to the model later can be reached by key, since
// the count is read on each press.
void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model) {
    dexi_check(picker != nullptr && model != nullptr);
    picker->model = model;
    picker->current = 0;
    show_current(picker);
}

void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context) {
    dexi_check(picker != nullptr);
    picker->callback = callback;
    picker->context = context;
}

// Selects without calling the callback. An index at or past the count fails the check, so with an
// empty model no index is accepted.
void theme_picker_set_current_item(ThemePicker* picker, uint32_t index) {
    dexi_check(picker != nullptr && picker->model != nullptr);
    dexi_check(index < theme_picker_model_get_item_count(picker->model));
    picker->current = index;
    show_current(picker);
}

uint32_t theme_picker_get_current_item(const ThemePicker* picker) {
    dexi_check(picker != nullptr);
    return picker->current;
}

// Only short presses count. An empty list consumes nothing, not even Ok, so the callback never
// gets an index without an item.
bool theme_picker_input(ThemePicker* picker, const InputEvent* event) {
    dexi_check(picker != nullptr && event != nullptr);
    if (event->type != InputTypeShort || picker->model == nullptr) return false;
    const auto count = static_cast<uint32_t>(theme_picker_model_get_item_count(picker->model));
    if (count == 0) return false;
    switch (event->key) {
    case InputKeyUp:
        picker->current = (picker->current + 1) % count;
        show_current(picker);
        return true;
    case InputKeyDown:
        // Adding count first keeps the unsigned value from going below zero: with three themes, 0
        // + 3 - 1 = 2, the last one. Plain 0 - 1 would wrap to a huge number whose remainder by 3
        // is 0.
        picker->current = (picker->current + count - 1) % count;
        show_current(picker);
        return true;
    case InputKeyOk:
    case InputKeyBack:
    case InputKeyStart:
        // The key is consumed even when no callback is set.
        if (picker->callback != nullptr) picker->callback(picker->current, picker->context);
        return true;
    default:
        return false;
    }
}
