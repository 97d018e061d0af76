// The timer application's back-display frame and its menus: the navigation bar (header image and
// breadcrumb), the timer card (what a run shows to the owner) and a menu shown on both displays.
// They stand in for the shared GUI modules of the same roles until those are in the image, and
// keep their shape so that the scenes do not change when they move. GUI lock held for every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/widget.h"

// ---- Navigation bar ----------------------------------------------------------------------------

typedef struct KuvoNavBar KuvoNavBar;

KuvoNavBar* kuvo_nav_bar_alloc(Widget* parent, const char* header_image_path);
void kuvo_nav_bar_free(KuvoNavBar* bar);
Widget* kuvo_nav_bar_get_base(KuvoNavBar* bar);
void kuvo_nav_bar_push(KuvoNavBar* bar, const char* location);
void kuvo_nav_bar_pop(KuvoNavBar* bar);
void kuvo_nav_bar_reset(KuvoNavBar* bar);
// The breadcrumb as shown, locations joined by " > ".
const char* kuvo_nav_bar_get_text(const KuvoNavBar* bar);

// ---- Timer card --------------------------------------------------------------------------------

typedef struct KuvoTimerCard KuvoTimerCard;

KuvoTimerCard* kuvo_timer_card_alloc(Widget* parent);
void kuvo_timer_card_free(KuvoTimerCard* card);
Widget* kuvo_timer_card_get_base(KuvoTimerCard* card);
void kuvo_timer_card_set_header_text(KuvoTimerCard* card, const char* text);
void kuvo_timer_card_set_primary_footer_text(KuvoTimerCard* card, const char* text);
void kuvo_timer_card_set_secondary_footer_text(KuvoTimerCard* card, const char* text);
void kuvo_timer_card_show_header(KuvoTimerCard* card, bool is_shown);
void kuvo_timer_card_show_footer(KuvoTimerCard* card, bool is_shown);
bool kuvo_timer_card_is_header_shown(const KuvoTimerCard* card);
bool kuvo_timer_card_is_footer_shown(const KuvoTimerCard* card);
const char* kuvo_timer_card_get_primary_footer_text(const KuvoTimerCard* card);

// ---- Menu on both displays ---------------------------------------------------------------------

constexpr size_t kKuvoMenuMaxItems = 8;

typedef struct KuvoMenu KuvoMenu;
typedef void (*KuvoMenuCallback)(uint32_t index, void* context);

// The front part goes into `front_parent`, the list into `back_parent`.
KuvoMenu* kuvo_menu_alloc(Widget* front_parent, Widget* back_parent);
void kuvo_menu_free(KuvoMenu* menu);
// Icons may be null.
void kuvo_menu_add_item(KuvoMenu* menu, const char* label, const char* value, const char* front_icon,
                        const char* back_icon);
void kuvo_menu_set_item_value(KuvoMenu* menu, uint32_t index, const char* value);
void kuvo_menu_set_item_visible(KuvoMenu* menu, uint32_t index, bool is_visible);
void kuvo_menu_set_selected(KuvoMenu* menu, uint32_t index);
uint32_t kuvo_menu_get_selected(const KuvoMenu* menu);
// Marks the selected item's value as being edited.
void kuvo_menu_set_editing(KuvoMenu* menu, bool is_editing);
// Ok on an item.
void kuvo_menu_set_callback(KuvoMenu* menu, KuvoMenuCallback callback, void* context);
// Up and Down move through the visible items (wrapping), Ok reports; true when consumed.
bool kuvo_menu_input(KuvoMenu* menu, const InputEvent* event);
