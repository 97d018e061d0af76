// The Wi-Fi settings' views, built from plain widgets, labels, images and the QR code card.
#include "wifi_settings/wifi_settings_views.h"

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

constexpr const char* kImages = "/ext/apps_assets/wifi_settings/images/";
constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Color kBlack{0x00, 0x00, 0x00, 0xFF};
// The bytes stand in the reverse order of the hex value in the remark: D9, B8, 00 here for
// 0x00B8D9, and 18, 00, ED below for 0xED0018. White and black read the same either way, so a
// mistake in the order shows only in these two colours.
constexpr Color kConnected{0xD9, 0xB8, 0x00, 0xFF};  // 0x00B8D9
constexpr Color kOffline{0x18, 0x00, 0xED, 0xFF};    // 0xED0018
constexpr int32_t kQrSize = 66;
// Only the help text uses this constant; the network name in the state view passes its own 4000,
// so a change of scroll time has to be made in both places.
constexpr uint32_t kFrontScrollMs = 4000;

// Gives a flex container that draws nothing itself: no background, border or scrollbar, with
// children centred across the flow. Callers that need a visible panel or left-aligned lines
// override these styles afterwards, so the overrides must come after this call.
Widget* box(Widget* parent, TkFlexFlow flow, int32_t gap) {
    Widget* widget = widget_alloc(parent);
    TkObject* object = widget_get_object(widget);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(object, TkStyleBorderWidth, 0);
    tk_object_set_scrollbar_mode(object, TkScrollbarOff);
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, flow);
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    // The gap lies along the flow: a row spaces its columns, a column spaces its rows. A row with
    // gap 2 therefore sets the column padding to 2 and leaves the row padding alone.
    tk_object_set_style_number(object, flow == TkFlexFlowRow ? TkStylePadColumn : TkStylePadRow, gap);
    return widget;
}

Label* text(Widget* parent, const char* content, Color color) {
    Label* label = label_alloc(parent);
    label_set_text(label, content);
    label_set_text_color(label, color);
    return label;
}

Image* picture(Widget* parent, const char* name) {
    Image* image = image_alloc(parent);
    image_set_source(image, (std::string(kImages) + name).c_str());
    return image;
}

// Paints the whole picture in one colour, so the same image file can serve on a dark or a light
// ground. It relies on the picture being the first child of the image's base widget.
void recolor(Image* image, Color color) {
    // The picture is the module's inner object.
    TkObject* object = tk_object_get_child(widget_get_object(image_get_base(image)), 0);
    // The channels are packed as 0xRRGGBB, and alpha is dropped: kWhite becomes 0xFFFFFF.
    tk_object_set_style_color(object, TkStyleImageRecolor, tk_color_hex(uint32_t(color.r) << 16 | color.g << 8 | color.b));
    // Full opacity lets the tint replace the picture's own colours instead of mixing with them.
    tk_object_set_style_number(object, TkStyleImageRecolorOpacity, kTkOpacityCover);
}

}  // namespace

// Builds one tree for each display and keeps only the two roots, because nothing in this view
// changes once it is built. The help address must be a terminated string, as its length is
// measured here.
void wifi_not_connected_view_alloc(WifiNotConnectedView* view, Widget* front_parent, Widget* back_parent,
                                   const char* help_url) {
    view->front = box(front_parent, TkFlexFlowRow, 2);
    tk_object_set_size(widget_get_object(view->front), tk_percent(100), tk_percent(100));
    Image* front_icon = image_alloc(view->front);
    image_set_source(front_icon, "/ext/apps_assets/settings/images/wifi_front_7x7.bin");
    // The two lines are longer than the room beside the icon: they scroll round in it.
    Label* front_hint = text(view->front, "Connect Wi-Fi via\nPC or KUVO App", kWhite);
    // The nominal width of 1 keeps the long text from claiming room of its own; the growth below
    // then gives the label what the icon and the gap leave over.
    tk_object_set_width(widget_get_object(label_get_base(front_hint)), 1);
    tk_object_set_style_number(widget_get_object(label_get_base(front_hint)), TkStyleFlexGrow, 1);
    label_set_long_content_mode(front_hint, LabelLongContentModeScrollCircular, kFrontScrollMs);

    view->back = box(back_parent, TkFlexFlowRow, 0);
    TkObject* panel = widget_get_object(view->back);
    tk_object_set_size(panel, tk_percent(100), tk_percent(100));
    // The box starts transparent; opaque black makes this panel hide whatever lies under it on the
    // back display.
    tk_object_set_style_color(panel, TkStyleBackgroundColor, kTkColorBlack);
    tk_object_set_style_number(panel, TkStyleBackgroundOpacity, kTkOpacityCover);
    // Free space goes between the two children, which puts the text column at the left edge and
    // the QR code at the right, so the box itself needs no gap.
    tk_object_set_style_number(panel, TkStyleFlexMainPlace, TkFlexAlignSpaceBetween);
    for (TkStyleProperty side : {TkStylePadLeft, TkStylePadRight, TkStylePadTop, TkStylePadBottom}) {
        tk_object_set_style_number(panel, side, 4);
    }
    Widget* column = box(view->back, TkFlexFlowColumn, 9);
    tk_object_set_size(widget_get_object(column), tk_percent(50), tk_percent(100));
    // This adds to the panel's own padding of 4, so the icon starts 4 + 6 = 10 below the top edge.
    tk_object_set_style_number(widget_get_object(column), TkStylePadTop, 6);
    tk_object_set_style_number(widget_get_object(column), TkStylePadBottom, 6);
    Image* back_icon = image_alloc(column);
    image_set_source(back_icon, "/ext/apps_assets/settings/images/wifi_back_12x12.bin");
    recolor(back_icon, kWhite);
    Label* hint = text(column, "Connect to  Wi-Fi via PC or KUVO App", kWhite);
    label_set_long_content_mode(hint, LabelLongContentModeWrap, 0);
    label_set_text_align(hint, TextAlignCenter);
    // The full column width gives the text a limit to wrap at and a span to be centred in.
    tk_object_set_width(widget_get_object(label_get_base(hint)), tk_percent(100));
    QRCode* code = qr_code_alloc(view->back);
    qr_code_set_size(code, kQrSize);
    // The length leaves out the terminator, so only the characters of the address are encoded.
    qr_code_set_data(code, help_url, std::strlen(help_url));
}

// Freeing a root takes its icon, labels and QR code with it, which is why they are not freed one
// by one. The cleared struct keeps no stale pointers.
void wifi_not_connected_view_free(WifiNotConnectedView* view) {
    widget_free(view->front);
    widget_free(view->back);
    *view = {};
}

// Builds the layout with empty texts and icons without a source; wifi_state_view_set has to follow
// before there is anything to show. The parts it changes are kept in the view, while the ">"
// labels are fixed and belong to their rows alone.
void wifi_state_view_alloc(WifiStateView* view, Widget* front_parent, Widget* back_parent) {
    view->front = box(front_parent, TkFlexFlowRow, 2);
    tk_object_set_size(widget_get_object(view->front), tk_percent(100), tk_percent(100));
    tk_object_set_style_number(widget_get_object(view->front), TkStylePadLeft, 1);
    view->front_icon = image_alloc(view->front);
    Widget* front_texts = box(view->front, TkFlexFlowColumn, 0);
    // The text column takes all the spare width, which pushes the ">" to the right end of the row.
    tk_object_set_style_number(widget_get_object(front_texts), TkStyleFlexGrow, 1);
    // Replaces the centring set by box, so that the state and the name start at the same left
    // edge.
    tk_object_set_style_number(widget_get_object(front_texts), TkStyleFlexCrossPlace, TkFlexAlignStart);
    widget_set_height_content(front_texts);
    view->front_state = text(front_texts, "", kWhite);
    view->front_ssid = text(front_texts, "", kWhite);
    // Bounds the name by its column, so a long one scrolls inside it instead of pushing the ">"
    // away.
    tk_object_set_width(widget_get_object(label_get_base(view->front_ssid)), tk_percent(100));
    label_set_long_content_mode(view->front_ssid, LabelLongContentModeScrollCircular, 4000);
    text(view->front, ">", kWhite);

    view->back = box(back_parent, TkFlexFlowRow, 6);
    TkObject* panel = widget_get_object(view->back);
    tk_object_set_pos(panel, 2, 2);
    tk_object_set_width(panel, 140);
    // The card is as tall as its texts and icon need, unlike the help panel, which fills the
    // display.
    widget_set_height_content(view->back);
    tk_object_set_style_color(panel, TkStyleBackgroundColor, kTkColorWhite);
    tk_object_set_style_number(panel, TkStyleBackgroundOpacity, kTkOpacityCover);
    tk_object_set_style_number(panel, TkStyleRadius, 5);
    // Brings back the border that box had set to 0.
    tk_object_set_style_number(panel, TkStyleBorderWidth, 1);
    for (TkStyleProperty side : {TkStylePadLeft, TkStylePadRight, TkStylePadTop, TkStylePadBottom}) {
        tk_object_set_style_number(panel, side, 5);
    }
    view->back_icon = image_alloc(view->back);
    Widget* back_texts = box(view->back, TkFlexFlowColumn, 0);
    tk_object_set_style_number(widget_get_object(back_texts), TkStyleFlexGrow, 1);
    tk_object_set_style_number(widget_get_object(back_texts), TkStyleFlexCrossPlace, TkFlexAlignStart);
    widget_set_height_content(back_texts);
    view->back_state = text(back_texts, "", kBlack);
    view->back_ssid = text(back_texts, "", kBlack);
    text(view->back, ">", kBlack);
}

// Can be called again on each change of state, since it only updates existing parts. Both displays
// get the same words, but only the front shows the state in colour; the back keeps black text on
// its white card.
void wifi_state_view_set(WifiStateView* view, bool connected, const char* ssid) {
    image_set_source(view->front_icon, (std::string(kImages) + (connected ? "wifi_front_ok_8x8.bin" : "wifi_front_error_8x8.bin")).c_str());
    image_set_source(view->back_icon, (std::string(kImages) + (connected ? "wifi_back_ok_11x11.bin" : "wifi_back_error_11x11.bin")).c_str());
    // Only the back icon is tinted, to match the card's black text; the front icons keep the
    // colours of their files.
    recolor(view->back_icon, kBlack);
    const char* state = connected ? "Connected" : "Offline";
    label_set_text(view->front_state, state);
    label_set_text_color(view->front_state, connected ? kConnected : kOffline);
    label_set_text(view->back_state, state);
    label_set_text(view->front_ssid, ssid);
    label_set_text(view->back_ssid, ssid);
}

// After this the label and icon pointers are null too, so wifi_state_view_set needs a new
// wifi_state_view_alloc first.
void wifi_state_view_free(WifiStateView* view) {
    widget_free(view->front);
    widget_free(view->back);
    *view = {};
}
