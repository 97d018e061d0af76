// The still title card: a centred row of a toolkit image and the title label.
#include "gui_modules/title_card.h"

#include "dexi/core/check.h"
#include "gui_modules/title_card_theme.h"
#include "toolkit/image.h"
#include "toolkit/label.h"

struct TitleCard {
    Widget base;
    TkObject* icon_image;
    TkObject* title_label;
};

namespace {

TitleCard* as_card(TitleCard* card) {
    dexi_check(card && tk_object_is_a(&card->base.object, &title_card_lvgl_class));
    return card;
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* card = reinterpret_cast<TitleCard*>(object);
    title_card_make_row(object);
    card->icon_image = tk_image_create(object);
    card->title_label = title_card_label_create(object);
}

}  // namespace

const TkClass title_card_lvgl_class = {
    .name = "title_card",
    .base = &widget_lvgl_class,
    .constructor = constructor,
    .destructor = nullptr,
    .event = nullptr,
    .width_default = 0,
    .height_default = 0,
    .instance_size = sizeof(TitleCard),
    .focusable = false,
    .editable = false,
};

const TkClass title_card_label_lvgl_class = {
    .name = "title_card_label",
    .base = &tk_label_class,
    .constructor = nullptr,
    .destructor = nullptr,
    .event = nullptr,
    .width_default = 0,
    .height_default = 0,
    .instance_size = 0,
    .focusable = false,
    .editable = false,
};

TitleCard* title_card_alloc(Widget* parent) {
    dexi_check(parent);
    title_card_theme_apply(parent);
    return reinterpret_cast<TitleCard*>(tk_object_create(&title_card_lvgl_class, widget_get_object(parent)));
}

void title_card_free(TitleCard* card) {
    tk_object_delete(&as_card(card)->base.object);
}

Widget* title_card_get_base(TitleCard* card) {
    return &as_card(card)->base;
}

void title_card_set_icon(TitleCard* card, const char* file_path) {
    dexi_check(file_path);
    tk_image_set_path(as_card(card)->icon_image, file_path);
}

void title_card_set_title(TitleCard* card, const char* title) {
    dexi_check(title);
    tk_label_set_text(as_card(card)->title_label, title);
}
