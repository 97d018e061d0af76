// The mirror card: a centred flex column of the header row, the display mirror in a black frame
// with rounded corners, and the footer row. Showing or hiding sets the texts' and pictures'
// opacity, so the card's layout never jumps.
#include "gui_modules/mirror_card.h"

#include <initializer_list>

#include "dexi/core/check.h"
#include "gui_modules/display_mirror.h"
#include "gui_modules/module_class.h"
#include "gui_modules/module_theme.h"
#include "toolkit/display.h"
#include "toolkit/image.h"
#include "toolkit/label.h"

// Shows a framed live mirror between two rows of text and pictures. mirror_card_alloc first makes
// sure that the display's theme has the card's rules, then creates the object, whose constructor
// builds header, mirror and footer from top to bottom. The constructor keeps pointers to the
// parts, and the later calls use them to change a text or an opacity, never the structure. The
// parts belong to the object tree and go when the card is deleted.
struct MirrorCard {
    Widget base;
    TkObject* header_left_image;
    TkObject* header_right_image;
    TkObject* header_label;
    DisplayMirror* display_mirror;
    TkObject* footer_primary_label;
    TkObject* footer_secondary_label;
};

namespace {

constexpr const char* kLeftIndicator = "/ext/apps_assets/shared/images/active_indicator_left_28x7.bin";
constexpr const char* kRightIndicator = "/ext/apps_assets/shared/images/active_indicator_right_28x7.bin";

// The rule points at the style beside it, so both sit in one block that the theme keeps, apart
// from any single card.
struct MirrorCardTheme {
    TkStyle card;
    GuiThemeRule rules[1];
};

// On a display other than the back one no rule is added, and the card there has no background or
// padding from here.
void build_theme(GuiTheme* theme, MirrorCardTheme* styles) {
    if(gui_theme_get_display_id(theme) != GuiDisplayIdBack) return;
    tk_style_set_color(&styles->card, TkStyleBackgroundColor, kTkColorWhite);
    tk_style_set_number(&styles->card, TkStyleBackgroundOpacity, kTkOpacityCover);
    tk_style_set_number(&styles->card, TkStylePadTop, 4);
    tk_style_set_number(&styles->card, TkStylePadBottom, 4);
    tk_style_set_number(&styles->card, TkStyleRadius, 4);
    styles->rules[0] = {&mirror_card_lvgl_class, &styles->card, kTkPartMain};
    gui_theme_add_rules(theme, styles->rules, 1);
}

// Stops on null or on an object of another class before a field is read.
MirrorCard* as_card(MirrorCard* card) {
    dexi_check(card && tk_object_is_a(&card->base.object, &mirror_card_lvgl_class));
    return card;
}

// One alignment serves both for the items within their line and for the line within the object, so
// a single row or column sits where its items are aligned to.
void set_flex(TkObject* object, TkFlexFlow flow, TkFlexAlign cross) {
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, flow);
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, cross);
    tk_object_set_style_number(object, TkStyleFlexTrackPlace, cross);
}

void set_margins(TkObject* object, int32_t top, int32_t bottom) {
    tk_object_set_style_number(object, TkStyleMarginTop, top);
    tk_object_set_style_number(object, TkStyleMarginBottom, bottom);
}

// The colours are local styles, so the label stays black whatever the theme gives. The text
// opacity set here is the same property that show changes later.
TkObject* black_label(TkObject* parent, const TkFont* font) {
    TkObject* label = tk_label_create(parent);
    tk_object_set_style_color(label, TkStyleTextColor, kTkColorBlack);
    tk_object_set_style_number(label, TkStyleTextOpacity, kTkOpacityCover);
    tk_object_set_style_font(label, font);
    tk_label_set_text(label, "");
    return label;
}

// The object must already be on a display. Without a theme both sizes fall back to the display's
// own font, so small and normal text then look the same.
const TkFont* theme_font(TkObject* object, bool small) {
    const TkTheme* theme = object->display->theme;
    if(!theme) return tk_display_get_font(object->display);
    return small ? theme->font_small : theme->font_normal;
}

// The order of creation puts the label between the two indicators. The images get their files
// once, here.
void build_header(MirrorCard* card, TkObject* object) {
    TkObject* header = tk_object_create_plain(object);
    set_flex(header, TkFlexFlowRow, TkFlexAlignCenter);
    tk_object_set_style_number(header, TkStylePadColumn, 4);
    set_margins(header, 0, 10);
    card->header_left_image = tk_image_create(header);
    tk_image_set_path(card->header_left_image, kLeftIndicator);
    card->header_label = black_label(header, theme_font(object, true));
    card->header_right_image = tk_image_create(header);
    tk_image_set_path(card->header_right_image, kRightIndicator);
}

// The black background shows through the padding as a frame, 1 pixel at the sides and 2 above and
// below. Clipping to the corner radius keeps the mirrored picture from covering the rounded
// corners.
void build_mirror(MirrorCard* card, TkObject* object) {
    card->display_mirror = display_mirror_alloc(reinterpret_cast<Widget*>(object));
    TkObject* mirror = widget_get_object(display_mirror_get_base(card->display_mirror));
    tk_object_set_style_number(mirror, TkStyleRadius, 6);
    tk_object_set_style_number(mirror, TkStyleClipCorner, 1);
    tk_object_set_style_number(mirror, TkStylePadLeft, 1);
    tk_object_set_style_number(mirror, TkStylePadRight, 1);
    tk_object_set_style_number(mirror, TkStylePadTop, 2);
    tk_object_set_style_number(mirror, TkStylePadBottom, 2);
    tk_object_set_style_color(mirror, TkStyleBackgroundColor, kTkColorBlack);
    tk_object_set_style_number(mirror, TkStyleBackgroundOpacity, kTkOpacityCover);
}

// End alignment brings the lower edges of the two labels together, and the smaller one is then
// raised by 2 without moving its neighbour. The bottom margin of -3 takes back 3 of the 4 pixels
// that the card's style pads at the bottom.
void build_footer(MirrorCard* card, TkObject* object) {
    TkObject* footer = tk_object_create_plain(object);
    set_flex(footer, TkFlexFlowRow, TkFlexAlignEnd);
    tk_object_set_style_number(footer, TkStyleBackgroundOpacity, kTkOpacityTransparent);
    tk_object_set_style_number(footer, TkStylePadColumn, 2);
    set_margins(footer, 8, -3);
    card->footer_primary_label = black_label(footer, theme_font(object, false));
    card->footer_secondary_label = black_label(footer, theme_font(object, true));
    tk_object_set_style_number(card->footer_secondary_label, TkStyleTranslateY, -2);
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* card = reinterpret_cast<MirrorCard*>(object);
    set_flex(object, TkFlexFlowColumn, TkFlexAlignCenter);
    build_header(card, object);
    build_mirror(card, object);
    build_footer(card, object);
}

// Sets both opacities whatever the object is, so labels and images can go through the same loop.
void show(TkObject* object, bool visible) {
    const int32_t opacity = visible ? kTkOpacityCover : kTkOpacityTransparent;
    tk_object_set_style_number(object, TkStyleTextOpacity, opacity);
    tk_object_set_style_number(object, TkStyleImageOpacity, opacity);
}

}  // namespace

MODULE_CLASS(mirror_card_lvgl_class, "mirror_card", MirrorCard, constructor, nullptr);

// The styles come before the object, so the rules are in the theme when the card is created. The
// returned block is not needed; on a display without a GUI theme it is null and the card is still
// created.
MirrorCard* mirror_card_alloc(Widget* parent) {
    dexi_check(parent);
    module_theme_styles(parent, build_theme);
    return reinterpret_cast<MirrorCard*>(tk_object_create(&mirror_card_lvgl_class, widget_get_object(parent)));
}

void mirror_card_free(MirrorCard* card) {
    tk_object_delete(&as_card(card)->base.object);
}

Widget* mirror_card_get_base(MirrorCard* card) {
    return &as_card(card)->base;
}

// The as_card call is there for its check alone, ahead of the fields read in the loop.
void mirror_card_set_show_header(MirrorCard* card, bool visible) {
    as_card(card);
    for(TkObject* part : {card->header_left_image, card->header_label, card->header_right_image}) show(part, visible);
}

// Null is a failed check; pass "" to empty the text. A text can be set while the header is hidden,
// as visibility is held in the opacity.
void mirror_card_set_header_text(MirrorCard* card, const char* text) {
    dexi_check(text);
    tk_label_set_text(as_card(card)->header_label, text);
}

void mirror_card_set_show_footer(MirrorCard* card, bool visible) {
    as_card(card);
    for(TkObject* part : {card->footer_primary_label, card->footer_secondary_label}) show(part, visible);
}

void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text) {
    dexi_check(text);
    tk_label_set_text(as_card(card)->footer_primary_label, text);
}

void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text) {
    dexi_check(text);
    tk_label_set_text(as_card(card)->footer_secondary_label, text);
}
