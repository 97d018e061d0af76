// A small display of either pixel format in memory, for tests that render screens and compare
// pixels. `rows()` turns the frame into text: one character per pixel by gray level
// ('.' black, '#' white, digits 1 to 9 for the levels between), so expectations read as pictures.
// Set TOOLKIT_SCREENS_DIR to also write each checked frame as a PNG there.
#pragma once

#include <gtest/gtest.h>

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

class ScreenFixture : public ::testing::Test {
protected:
    void SetUp() override {
        tk_init();
    }
    void TearDown() override {
        tk_deinit();
    }

    TkDisplay* make_display(TkCoord width, TkCoord height, TkColorFormat format) {
        uint32_t stride = uint32_t(width) * tk_color_format_bytes(format);
        buffers_.emplace_back(std::vector<uint8_t>(stride * height, 0));
        return tk_display_create(width, height, format, buffers_.back().data(), stride);
    }

    // Refreshes and returns the frame as text rows.
    std::vector<std::string> rows(TkDisplay* display);
    TkColor pixel(TkDisplay* display, TkCoord x, TkCoord y);
    uint8_t gray(TkDisplay* display, TkCoord x, TkCoord y);
    void save_png(TkDisplay* display, const std::string& name);

    std::vector<std::vector<uint8_t>> buffers_;
};

std::string join_rows(const std::vector<std::string>& rows);
// Writes a frame as an RGB PNG (used by the fixture and the golden tests).
bool write_png(const std::string& path, const uint8_t* rgb, TkCoord width, TkCoord height);
std::vector<uint8_t> frame_as_rgb(TkDisplay* display);


inline std::vector<uint8_t> frame_as_rgb(TkDisplay* display) {
    std::vector<uint8_t> rgb;
    for(TkCoord y = 0; y < display->height; y++) {
        for(TkCoord x = 0; x < display->width; x++) {
            const uint8_t* p = display->buffer + y * display->stride + x * tk_color_format_bytes(display->format);
            if(display->format == TkColorFormatL8) {
                rgb.insert(rgb.end(), {p[0], p[0], p[0]});
            } else {
                rgb.insert(rgb.end(), {p[2], p[1], p[0]});
            }
        }
    }
    return rgb;
}

inline bool write_png(const std::string& path, const uint8_t* rgb, TkCoord width, TkCoord height) {
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    FILE* file = fopen(path.c_str(), "wb");
    if(!file) {
        spng_ctx_free(context);
        return false;
    }
    spng_set_png_file(context, file);
    spng_ihdr header{};
    header.width = uint32_t(width);
    header.height = uint32_t(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(context, &header);
    int error = spng_encode_image(context, rgb, size_t(width) * height * 3, SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    spng_ctx_free(context);
    fclose(file);
    return error == 0;
}

inline std::vector<std::string> ScreenFixture::rows(TkDisplay* display) {
    tk_display_refresh(display);
    std::vector<std::string> result;
    for(TkCoord y = 0; y < display->height; y++) {
        std::string row;
        for(TkCoord x = 0; x < display->width; x++) {
            uint8_t level = gray(display, x, y);
            row += level == 0 ? '.' : level == 255 ? '#' : char('1' + level * 9 / 256);
        }
        result.push_back(row);
    }
    if(const char* directory = getenv("TOOLKIT_SCREENS_DIR")) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        static int counter = 0;
        save_png(display, std::string(directory) + "/" + info->test_suite_name() + "." + info->name() +
                              "." + std::to_string(counter++) + ".png");
    }
    return result;
}

inline TkColor ScreenFixture::pixel(TkDisplay* display, TkCoord x, TkCoord y) {
    const uint8_t* p = display->buffer + y * display->stride + x * tk_color_format_bytes(display->format);
    if(display->format == TkColorFormatL8) return TkColor{p[0], p[0], p[0]};
    return TkColor{p[0], p[1], p[2]};
}

inline uint8_t ScreenFixture::gray(TkDisplay* display, TkCoord x, TkCoord y) {
    TkColor color = pixel(display, x, y);
    if(display->format == TkColorFormatL8) return color.blue;
    return tk_color_luma(color);
}

// Saved enlarged (each pixel a 6 × 6 block) so that the small screens can be looked at.
inline void ScreenFixture::save_png(TkDisplay* display, const std::string& name) {
    constexpr TkCoord kZoom = 6;
    std::vector<uint8_t> rgb = frame_as_rgb(display);
    std::vector<uint8_t> large;
    for(TkCoord y = 0; y < display->height * kZoom; y++) {
        for(TkCoord x = 0; x < display->width * kZoom; x++) {
            const uint8_t* p = &rgb[(size_t(y / kZoom) * display->width + x / kZoom) * 3];
            large.insert(large.end(), p, p + 3);
        }
    }
    write_png(name, large.data(), display->width * kZoom, display->height * kZoom);
}

inline std::string join_rows(const std::vector<std::string>& rows) {
    std::string text = "\n";
    for(const auto& row : rows) text += row + "\n";
    return text;
}
