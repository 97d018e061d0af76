// The update directory document: which version the vendor offers on a channel for a hardware
// target. Plain C++ over cJSON (it reads outside input and has a fuzz target).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct UpdateOffer {
    std::string id;  // the channel
    std::string version;
    std::string url;
    std::string sha256;  // 64 lower-case hexadecimal digits, always present
    std::string changelog;
};

// The last version of channel `channel` that has a file of type "update_tgz" for "f<target>" with
// a URL and a digest; false when there is none or the text is no directory.
bool update_directory_parse(const char* text, size_t size, const char* channel, uint8_t target, UpdateOffer* out);
