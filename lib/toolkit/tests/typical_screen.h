// A typical screen of each display (a title, a label, an image, a progress bar), shared by the
// golden picture test and the toolkit benchmark.
#pragma once

#include <vector>

#include "toolkit/image.h"
#include "toolkit/label.h"
#include "toolkit/toolkit.h"

// Fills a display's root object with a fixed set of widgets and keeps handles to them, so that a
// caller can change them later. The front and back builders share typical_picture for the image
// and typical_bar for the progress bar. The picture descriptor points into the pixel vector of the
// same struct, so the struct has to outlive the use of the image and its pixels must not be
// resized meanwhile. A copied struct would still point at the pixels of the first one.
struct TypicalScreen {
    TkObject* title;
    TkObject* label;
    TkObject* image;
    TkObject* bar_fill;
    std::vector<uint8_t> pixels;
    TkImageDescriptor picture;
};

// An 8 × 8 picture of four coloured quarters with a white frame.
inline void typical_picture(TypicalScreen* screen, TkCoord side) {
    // Sized before any pointer is taken. The descriptor below stores data(), which a later
    // reallocation would leave dangling.
    screen->pixels.assign(size_t(side) * side * 3, 0);
    for(TkCoord y = 0; y < side; y++) {
        for(TkCoord x = 0; x < side; x++) {
            uint8_t* p = &screen->pixels[(size_t(y) * side + x) * 3];
            // The frame is one pixel wide and wins over the quarters. With side 8 each quarter
            // keeps 3 × 3 coloured pixels, columns 1 to 3 and 4 to 6.
            bool edge = x == 0 || y == 0 || x == side - 1 || y == side - 1;
            TkColor color = edge ? kTkColorWhite
                            : x < side / 2 ? (y < side / 2 ? tk_color_hex(0xE02020) : tk_color_hex(0x20E020))
                                           : (y < side / 2 ? tk_color_hex(0x2020E0) : tk_color_hex(0xE0E020));
            // Bytes are stored blue first, the same order in which the Rgb888 frame buffer is read
            // by the test fixture.
            p[0] = color.blue;
            p[1] = color.green;
            p[2] = color.red;
        }
    }
    screen->picture = TkImageDescriptor{TkColorFormatRgb888, uint16_t(side), uint16_t(side), uint32_t(side) * 3,
                                        screen->pixels.data(), uint32_t(screen->pixels.size())};
}

// Builds a dark track with a gradient fill inside it and returns the fill, not the track. The
// fill's width is a percentage of the track, so 60 percent of 72 is about 43 pixels, and setting a
// new percentage is enough to move the progress.
inline TkObject* typical_bar(TkObject* parent, TkCoord width, TkCoord height, TkCoord radius, int percent) {
    TkObject* bar = tk_object_create_plain(parent);
    tk_object_set_size(bar, width, height);
    tk_object_set_style_color(bar, TkStyleBackgroundColor, tk_color_hex(0x333333));
    tk_object_set_style_number(bar, TkStyleBackgroundOpacity, kTkOpacityCover);
    tk_object_set_style_number(bar, TkStyleRadius, radius);
    // Anchors the track to the bottom left corner, so a position set later counts from there and a
    // negative y lifts it.
    tk_object_set_style_number(bar, TkStyleAlign, TkAlignBottomLeft);
    TkObject* fill = tk_object_create_plain(bar);
    tk_object_set_size(fill, tk_percent(percent), tk_percent(100));
    tk_object_set_style_color(fill, TkStyleBackgroundColor, tk_color_hex(0x104224));
    tk_object_set_style_color(fill, TkStyleBackgroundGradientColor, tk_color_hex(0x16A34A));
    tk_object_set_style_number(fill, TkStyleBackgroundGradientDirection, TkGradientHorizontal);
    tk_object_set_style_number(fill, TkStyleBackgroundOpacity, kTkOpacityCover);
    tk_object_set_style_number(fill, TkStyleRadius, radius);
    return fill;
}

// Front, 72 × 16: "FOCUS" and "25:00" beside a picture, a thin bar at the bottom.
inline void typical_front_screen(TkDisplay* display, TypicalScreen* screen) {
    TkObject* root = tk_display_get_screen(display);
    tk_object_set_style_color(root, TkStyleBackgroundColor, kTkColorBlack);
    tk_object_set_style_number(root, TkStyleBackgroundOpacity, kTkOpacityCover);
    // Set on the root for labels to inherit; the title uses it, while the time label sets its own
    // colour.
    tk_object_set_style_color(root, TkStyleTextColor, kTkColorWhite);
    screen->title = tk_label_create(root);
    tk_object_set_style_font(screen->title, &tk_font_tiny_5_8);
    tk_label_set_text(screen->title, "FOCUS");
    tk_object_set_pos(screen->title, 1, 0);
    screen->label = tk_label_create(root);
    tk_object_set_style_font(screen->label, &tk_font_ark_numerals_regular_10);
    tk_object_set_style_color(screen->label, TkStyleTextColor, tk_color_hex(0xFFB020));
    tk_label_set_text(screen->label, "25:00");
    // The 10 pixels on the right hold the 8-pixel picture and a gap of 2.
    tk_object_align(screen->label, TkAlignTopRight, -10, 1);
    // Has to come before the descriptor is handed to the image, since it fills in both the pixels
    // and the descriptor.
    typical_picture(screen, 8);
    screen->image = tk_image_create(root);
    tk_image_set_descriptor(screen->image, &screen->picture);
    tk_object_align(screen->image, TkAlignTopRight, 0, 1);
    screen->bar_fill = typical_bar(root, 72, 2, 0, 60);
}

// Back, 160 × 80: a title bar, wrapped text, a picture stretched twice, a rounded bar.
inline void typical_back_screen(TkDisplay* display, TypicalScreen* screen) {
    TkObject* root = tk_display_get_screen(display);
    tk_object_set_style_color(root, TkStyleBackgroundColor, kTkColorBlack);
    tk_object_set_style_number(root, TkStyleBackgroundOpacity, kTkOpacityCover);
    tk_object_set_style_color(root, TkStyleTextColor, tk_color_hex(0xAAAAAA));
    // Neither label sets a font, so both take this one from the root.
    tk_object_set_style_font(root, &tk_font_ark_regular_10);
    screen->title = tk_label_create(root);
    tk_object_set_style_color(screen->title, TkStyleTextColor, kTkColorBlack);
    tk_object_set_style_color(screen->title, TkStyleBackgroundColor, kTkColorWhite);
    tk_object_set_style_number(screen->title, TkStyleBackgroundOpacity, kTkOpacityCover);
    tk_object_set_style_number(screen->title, TkStyleRadius, 4);
    tk_object_set_style_number(screen->title, TkStylePadLeft, 4);
    tk_object_set_style_number(screen->title, TkStylePadTop, 1);
    tk_object_set_width(screen->title, 148);
    tk_label_set_text(screen->title, "Firmware update");
    screen->label = tk_label_create(root);
    // The fixed width makes the long text wrap and leaves the right side free for the picture.
    tk_object_set_width(screen->label, 110);
    tk_object_set_pos(screen->label, 4, 16);
    tk_label_set_text(screen->label, "Downloading the new version, keep the device on.");
    typical_picture(screen, 12);
    screen->image = tk_image_create(root);
    tk_image_set_descriptor(screen->image, &screen->picture);
    // The 12-pixel picture is drawn at 24 × 24.
    tk_image_set_scale(screen->image, 2);
    tk_object_align(screen->image, TkAlignTopRight, -14, 16);
    screen->bar_fill = typical_bar(root, 140, 8, 3, 42);
    // The last child of the root is the track typical_bar has just added. Creating another root
    // child in between would move that one instead. The track ends 6 pixels above the bottom edge.
    tk_object_set_pos(tk_object_get_child(root, -1), 4, -6);
}
