// About ("About", app id "about"): three pages on the back display (General, Firmware, Compliance
// Info) in the labels' grey-caption markup; the front meanwhile says to look at the back.
#pragma once

#include <cstdint>
#include <string>

#ifdef __cplusplus
extern "C" {
#endif

int32_t about_entry(void* argument);

#ifdef __cplusplus
}
#endif

// Text shown inside the labels' markup, where "#" starts and ends a colour: every "#" doubled.
std::string about_markup_escape(const std::string& text);
