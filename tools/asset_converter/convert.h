// Conversions from editable sources to the device's asset files, with the rules the device's
// decoders hold them to, so that nothing is shipped that would not open.
//
//   name_WxH.png          -> name_WxH.bin    (RGB888, or ARGB8888 when any pixel is transparent)
//   name_WxH.gif          -> name_WxH.anim   (RGB888, or Gray4 when the sections file says "gray4")
//   name.wav              -> name.snd        (PCM mono 16-bit 44100 Hz, the samples only)
//
// A GIF may have a sections file beside it (name_WxH.sections): lines "fps N", "gray4" and
// "section NAME FIRST LAST [DURATION_OVERRIDE]" (display frames, inclusive).
#pragma once

#include <string>

// The device file's name for a source (its extension replaced); empty for a file that is no source.
std::string converted_name(const std::string& source_name);

// Converts `source` into `output`; false with `problem` naming what is wrong.
bool convert_asset(const std::string& source, const std::string& output, std::string* problem);

// Largest picture any display shows.
constexpr int kMaxAssetWidth = 160;
constexpr int kMaxAssetHeight = 80;
constexpr size_t kMaxAnimationFrames = 250;
