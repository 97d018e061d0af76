// The still title card: a centred row of a toolkit image and the title label.
#include "gui_modules/title_card.h"

#include "dexi/core/check.h"
#include "gui_modules/module_class.h"
#include "gui_modules/title_card_theme.h"
#include "toolkit/image.h"
#include "toolkit/label.h"

// Creates a card under a parent widget, requesting the theme rules through that parent first. The
// class constructor then turns the new object into a row and adds the image and the label as its
// children, in that order. The setters write into those children through the two pointers kept
// here.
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
    // The object pointer is cast straight to the card, so `base` must stay the first member, with
    // its object at offset zero.
    auto* card = reinterpret_cast<TitleCard*>(object);
    title_card_make_row(object);
    card->icon_image = tk_image_create(object);
    card->title_label = title_card_label_create(object);
}

}  // namespace

MODULE_CLASS(title_card_lvgl_class, "title_card", TitleCard, constructor, nullptr);

MODULE_PART_CLASS(title_card_label_lvgl_class, "title_card_label", tk_label_class);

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
    // A null path stops here, before the card itself is checked.
    dexi_check(file_path);
    tk_image_set_path(as_card(card)->icon_image, file_path);
}

void title_card_set_title(TitleCard* card, const char* title) {
    dexi_check(title);
    tk_label_set_text(as_card(card)->title_label, title);
}
