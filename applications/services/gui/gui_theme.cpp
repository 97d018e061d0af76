// Themes: the named styles common to both displays and their base class rules. A rule applies
// when an object of exactly that class is created, in the order the rules were added, so a later
// rule's style wins over an earlier one's.
#include "gui/gui_theme.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "gui/widget.h"

namespace {

// Each display gets one GuiTheme, which the toolkit reaches through the apply callback and its
// user_data pointer. gui_theme_alloc picks the fonts, builds the shared styles and registers the
// base rules as the first table. Modules later append their own tables, usually from the build
// function that gui_theme_module_data runs once per key. On object creation apply walks the tables
// in that order. Nothing here locks, so callers need the GUI lock once the service is running.
constexpr size_t kRuleTablesMax = 48;
constexpr size_t kModuleDataMax = 32;

struct RuleTable {
    const GuiThemeRule* rules;
    size_t count;
};

// The key is compared by address, so a module needs one fixed object of its own to identify it.
struct ModuleData {
    const void* key;
    void* data;
};

}  // namespace

// Must stay at its address: toolkit.user_data points back to the struct, and the first rule table
// points into base_rules. That array has room for six rules, of which add_base_rules fills three
// on the front and four on the back.
struct GuiTheme {
    TkTheme toolkit;
    GuiDisplayId display_id;
    TkStyle styles[GuiThemeStyleMAX];
    GuiThemeRule base_rules[6];
    RuleTable tables[kRuleTablesMax];
    size_t table_count;
    ModuleData modules[kModuleDataMax];
    size_t module_count;
};

namespace {

// Objects without a parent are layers and never reach the rules. For the rest, all matching rules
// are added without stopping at the first. Rules registered later do not reach objects that
// already exist.
void apply(const TkTheme* toolkit_theme, TkObject* object) {
    auto* theme = static_cast<GuiTheme*>(toolkit_theme->user_data);
    TkDisplay* display = object->display;
    if(!object->parent) {
        // Only the screen is an opaque screen; the other layers stay transparent.
        if(object != display->screen) return;
        tk_object_add_style(object, &theme->styles[GuiThemeStyleScreen], kTkPartMain);
        tk_object_add_style(object, &theme->styles[GuiThemeStyleScrollbar], kTkPartScrollbar);
        return;
    }
    for(size_t t = 0; t < theme->table_count; t++) {
        for(size_t i = 0; i < theme->tables[t].count; i++) {
            const GuiThemeRule& rule = theme->tables[t].rules[i];
            // Classes are compared by pointer and base classes are not considered, which is why
            // widget_lvgl_class needs its own rules beside those of tk_object_class.
            if(rule.klass == object->klass) tk_object_add_style(object, rule.style, rule.selector);
        }
    }
}

void set_opacity(TkStyle* style, TkStyleProperty property, TkOpacity opacity) {
    tk_style_set_number(style, property, opacity);
}

void build_styles(GuiTheme* theme) {
    bool front = theme->display_id == GuiDisplayIdFront;
    TkStyle* styles = theme->styles;
    TkStyle* screen = &styles[GuiThemeStyleScreen];
    tk_style_set_color(screen, TkStyleBackgroundColor, kTkColorBlack);
    set_opacity(screen, TkStyleBackgroundOpacity, kTkOpacityCover);

    TkStyle* normal = &styles[GuiThemeStyleNormal];
    tk_style_set_color(normal, TkStyleTextColor, tk_color_hex(front ? 0x666666 : 0xAAAAAA));
    set_opacity(normal, TkStyleTextOpacity, kTkOpacityCover);
    // The font is taken from the toolkit theme, so gui_theme_alloc must choose the fonts before it
    // calls this.
    tk_style_set_font(normal, theme->toolkit.font_normal);

    // No font is set here, so an object that has this style on top of Normal keeps the font from
    // Normal.
    TkStyle* focused = &styles[GuiThemeStyleFocused];
    tk_style_set_color(focused, TkStyleTextColor, kTkColorWhite);
    set_opacity(focused, TkStyleTextOpacity, kTkOpacityCover);

    TkStyle* disabled = &styles[GuiThemeStyleDisabled];
    // The front dims whatever colour lies beneath, so 0x66 gray over black drops to about 0x33.
    // The back switches to a fixed darker gray at full opacity instead.
    if(front) {
        set_opacity(disabled, TkStyleTextOpacity, kTkOpacityHalf);
        set_opacity(disabled, TkStyleImageOpacity, kTkOpacityHalf);
    } else {
        tk_style_set_color(disabled, TkStyleTextColor, tk_color_hex(0x444444));
        set_opacity(disabled, TkStyleTextOpacity, kTkOpacityCover);
    }

    if(!front) {
        TkStyle* inverted = &styles[GuiThemeStyleInverted];
        tk_style_set_color(inverted, TkStyleBackgroundColor, kTkColorWhite);
        set_opacity(inverted, TkStyleBackgroundOpacity, kTkOpacityCover);
        tk_style_set_color(inverted, TkStyleTextColor, kTkColorBlack);
        // Full recolouring turns images black, so that they stay visible on the white background.
        tk_style_set_color(inverted, TkStyleImageRecolor, kTkColorBlack);
        set_opacity(inverted, TkStyleImageRecolorOpacity, kTkOpacityCover);
    }

    TkStyle* transparent = &styles[GuiThemeStyleTransparent];
    set_opacity(transparent, TkStyleBackgroundOpacity, kTkOpacityTransparent);
    set_opacity(transparent, TkStyleTextOpacity, kTkOpacityTransparent);
    if(front) set_opacity(transparent, TkStyleImageOpacity, kTkOpacityTransparent);

    if(front) set_opacity(&styles[GuiThemeStyleTransparentAll], TkStyleOpacity, kTkOpacityTransparent);

    TkStyle* scrollbar = &styles[GuiThemeStyleScrollbar];
    tk_style_set_color(scrollbar, TkStyleBackgroundColor, kTkColorWhite);
    set_opacity(scrollbar, TkStyleBackgroundOpacity, kTkOpacityCover);
    // Zero width hides the bar on the small front display; on the back it takes three pixels.
    tk_style_set_number(scrollbar, TkStyleWidth, front ? 0 : 3);
}

void add_base_rules(GuiTheme* theme) {
    bool front = theme->display_id == GuiDisplayIdFront;
    GuiThemeRule* rules = theme->base_rules;
    size_t count = 0;
    rules[count++] = {&tk_object_class, &theme->styles[GuiThemeStyleNormal], kTkPartMain};
    rules[count++] = {&tk_object_class, &theme->styles[GuiThemeStyleScrollbar], kTkPartScrollbar};
    rules[count++] = {&widget_lvgl_class, &theme->styles[GuiThemeStyleNormal], kTkPartMain};
    if(!front) {
        // Only the back gets a scrollbar rule for widgets, so front widgets have no scrollbar
        // style from the base rules.
        rules[count++] = {&widget_lvgl_class, &theme->styles[GuiThemeStyleScrollbar], kTkPartScrollbar};
    }
    gui_theme_add_rules(theme, rules, count);
}

}  // namespace

GuiTheme* gui_theme_alloc(GuiDisplayId display_id) {
    dexi_check(display_id < GuiDisplayIdMAX);
    auto* theme = static_cast<GuiTheme*>(calloc(1, sizeof(GuiTheme)));
    theme->display_id = display_id;
    theme->toolkit.apply = apply;
    // This is how apply, which is handed only the toolkit part, finds its way back to the whole
    // theme.
    theme->toolkit.user_data = theme;
    if(display_id == GuiDisplayIdFront) {
        theme->toolkit.font_small = &tk_font_tiny_6;
        theme->toolkit.font_normal = &tk_font_tiny_5_8;
        theme->toolkit.font_large = &tk_font_ark_numerals_regular_10;
    } else {
        theme->toolkit.font_small = &tk_font_tiny_5_8;
        theme->toolkit.font_normal = &tk_font_ark_regular_10;
        theme->toolkit.font_large = &tk_font_ark_regular_10;
    }
    build_styles(theme);
    // Registered before the theme is handed out, so the base rules come first and a module's rule
    // for the same class can override them.
    add_base_rules(theme);
    return theme;
}

// No display may still point at the theme, since gui_theme_of_object follows that pointer. Rule
// tables are not freed here unless they lie inside the theme or a module block.
void gui_theme_free(GuiTheme* theme) {
    dexi_check(theme);
    for(TkStyle& style : theme->styles) tk_style_reset(&style);
    // The blocks' layout is their modules' own, so the style items inside are left to the heap.
    for(size_t i = 0; i < theme->module_count; i++) free(theme->modules[i].data);
    free(theme);
}

const TkTheme* gui_theme_get_toolkit_theme(GuiTheme* theme) {
    dexi_check(theme);
    return &theme->toolkit;
}

TkStyle* gui_theme_get_style(GuiTheme* theme, GuiThemeStyle style) {
    dexi_check(theme && style < GuiThemeStyleMAX);
    return &theme->styles[style];
}

// Each call uses one of the 48 slots, whatever its count, and the base rules hold the first. A
// table added twice is not noticed, and its styles would be applied twice.
void gui_theme_add_rules(GuiTheme* theme, const GuiThemeRule* rules, size_t count) {
    dexi_check(theme && rules && theme->table_count < kRuleTablesMax);
    theme->tables[theme->table_count++] = RuleTable{rules, count};
}

GuiTheme* gui_theme_of_object(const TkObject* object) {
    dexi_check(object);
    const TkTheme* toolkit_theme = object->display ? object->display->theme : nullptr;
    // The address of apply serves as a type tag: only a theme with this callback is known to have
    // a GuiTheme behind user_data.
    if(!toolkit_theme || toolkit_theme->apply != apply) return nullptr;
    return static_cast<GuiTheme*>(toolkit_theme->user_data);
}

GuiDisplayId gui_theme_get_display_id(const GuiTheme* theme) {
    dexi_check(theme);
    return theme->display_id;
}

// Blocks belong to one theme, so a module used on both displays is built twice, once for each. On
// later calls size and build are ignored.
void* gui_theme_module_data(GuiTheme* theme, const void* key, size_t size, GuiThemeModuleBuild build) {
    dexi_check(theme && key && size && build);
    for(size_t i = 0; i < theme->module_count; i++) {
        if(theme->modules[i].key == key) return theme->modules[i].data;
    }
    dexi_check(theme->module_count < kModuleDataMax);
    void* data = calloc(1, size);
    // The entry is stored before build runs, so a nested call with the same key returns this block
    // instead of building again, and a nested call with another key takes the next slot.
    theme->modules[theme->module_count++] = ModuleData{key, data};
    build(theme, data);
    return data;
}
