// Styles: small sorted lists of property values, attached to objects with a selector (a part and
// a state). Looking a property up for a part and state takes the object's local values first, then
// its added styles newest first, then its theme styles; the best state match wins; text properties
// inherit from the parent when unset; otherwise the property's default applies.
#pragma once

#include <cstdint>

#include "toolkit/types.h"

struct TkFont;

enum TkStyleProperty : uint8_t {
    // Drawing only.
    TkStyleBackgroundColor = 1,
    TkStyleBackgroundOpacity,
    TkStyleBackgroundGradientColor,
    TkStyleBackgroundGradientDirection,  // TkGradientDirection
    TkStyleBackgroundGradientStartOpacity,
    TkStyleBackgroundGradientEndOpacity,
    TkStyleBorderColor,
    TkStyleBorderOpacity,
    TkStyleImageOpacity,
    TkStyleImageRecolor,
    TkStyleImageRecolorOpacity,
    TkStyleOpacity,
    TkStyleRadius,
    TkStyleClipCorner,
    TkStyleBlendMode,  // TkBlendMode
    TkStyleAnimationTime,
    // Inherited text properties (they also change the size of text objects).
    TkStyleTextColor,
    TkStyleTextOpacity,
    TkStyleTextFont,
    TkStyleTextLetterSpace,
    TkStyleTextLineSpace,
    TkStyleTextAlign,  // TkTextAlign
    // Layout.
    TkStyleBorderWidth,
    TkStyleWidth,
    TkStyleHeight,
    TkStyleMaxWidth,
    TkStyleMaxHeight,
    TkStyleX,
    TkStyleY,
    TkStyleAlign,  // TkAlign
    TkStyleTranslateX,
    TkStyleTranslateY,
    TkStylePadLeft,
    TkStylePadRight,
    TkStylePadTop,
    TkStylePadBottom,
    TkStylePadRow,
    TkStylePadColumn,
    TkStyleMarginLeft,
    TkStyleMarginRight,
    TkStyleMarginTop,
    TkStyleMarginBottom,
    TkStyleLayout,  // TkLayout
    TkStyleFlexFlow,  // TkFlexFlow
    TkStyleFlexMainPlace,  // TkFlexAlign
    TkStyleFlexCrossPlace,
    TkStyleFlexTrackPlace,
    TkStyleFlexGrow,
    TkStylePropertyCount,
};

enum TkGradientDirection : uint8_t {
    TkGradientNone,
    TkGradientVertical,
    TkGradientHorizontal,
};

enum TkBlendMode : uint8_t {
    TkBlendNormal,
    TkBlendAdditive,
    TkBlendSubtractive,
    TkBlendMultiply,
    TkBlendDifference,
};

enum TkTextAlign : uint8_t {
    TkTextAlignAuto,
    TkTextAlignLeft,
    TkTextAlignCenter,
    TkTextAlignRight,
};

// Where an object sits in its parent (or beside the object it is aligned to).
enum TkAlign : uint8_t {
    TkAlignDefault,  // top left
    TkAlignTopLeft,
    TkAlignTopMid,
    TkAlignTopRight,
    TkAlignBottomLeft,
    TkAlignBottomMid,
    TkAlignBottomRight,
    TkAlignLeftMid,
    TkAlignRightMid,
    TkAlignCenter,
    // Outside the reference, touching it.
    TkAlignOutTopLeft,
    TkAlignOutTopMid,
    TkAlignOutTopRight,
    TkAlignOutBottomLeft,
    TkAlignOutBottomMid,
    TkAlignOutBottomRight,
    TkAlignOutLeftTop,
    TkAlignOutLeftMid,
    TkAlignOutLeftBottom,
    TkAlignOutRightTop,
    TkAlignOutRightMid,
    TkAlignOutRightBottom,
};

enum TkLayout : uint8_t {
    TkLayoutNone,
    TkLayoutFlex,
};

enum TkFlexFlow : uint8_t {
    TkFlexFlowRow,
    TkFlexFlowColumn,
    TkFlexFlowColumnReverse,
};

enum TkFlexAlign : uint8_t {
    TkFlexAlignStart,
    TkFlexAlignEnd,
    TkFlexAlignCenter,
    TkFlexAlignSpaceEvenly,
    TkFlexAlignSpaceAround,
    TkFlexAlignSpaceBetween,
};

union TkStyleValue {
    int32_t number;
    const void* pointer;
    TkColor color;
};

struct TkStyleItem {
    TkStyleProperty property;
    TkStyleValue value;
};

// Zero-initialised it is an empty style; its items live on the heap. `present` has bit p set for
// each property p it holds, so lookups skip styles without the property at once.
struct TkStyle {
    TkStyleItem* items;
    uint64_t present;
    uint8_t count;
};
static_assert(TkStylePropertyCount <= 64, "one bit per property in TkStyle::present");

// Parts and states form one selector: part | state.
typedef uint32_t TkSelector;
constexpr TkSelector kTkPartMain = 0x000000;
constexpr TkSelector kTkPartScrollbar = 0x010000;
constexpr TkSelector kTkPartIndicator = 0x020000;
constexpr TkSelector kTkPartMask = 0xFF0000;

typedef uint16_t TkState;
constexpr TkState kTkStateDefault = 0x00;
constexpr TkState kTkStateFocused = 0x02;
constexpr TkState kTkStateEdited = 0x08;
constexpr TkState kTkStateDisabled = 0x80;

void tk_style_init(TkStyle* style);
void tk_style_reset(TkStyle* style);  // frees the items
void tk_style_set(TkStyle* style, TkStyleProperty property, TkStyleValue value);
bool tk_style_get(const TkStyle* style, TkStyleProperty property, TkStyleValue* value);
inline bool tk_style_has(const TkStyle* style, TkStyleProperty property) {
    return (style->present >> property) & 1u;
}
bool tk_style_remove(TkStyle* style, TkStyleProperty property);

// Conveniences for the common value kinds.
inline void tk_style_set_number(TkStyle* style, TkStyleProperty property, int32_t number) {
    TkStyleValue value{};
    value.number = number;
    tk_style_set(style, property, value);
}
inline void tk_style_set_color(TkStyle* style, TkStyleProperty property, TkColor color) {
    TkStyleValue value{};
    value.color = color;
    tk_style_set(style, property, value);
}
inline void tk_style_set_font(TkStyle* style, const TkFont* font) {
    TkStyleValue value{};
    value.pointer = font;
    tk_style_set(style, TkStyleTextFont, value);
}

bool tk_style_property_is_inherited(TkStyleProperty property);
bool tk_style_property_affects_layout(TkStyleProperty property);
