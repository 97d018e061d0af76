/*
 * Splits a script into timed items and leaves the meaning of each action to the caller. Each piece
 * between separators loses its leading spaces, has its time checked by the number parser and is
 * then broken into words. The first malformed piece ends the work with a message, and items found
 * before it stay in the output.
 */
#include "models/coprocessor/timed_script.h"

#include <cstdlib>
#include <sstream>

bool timed_script_number(const std::string& text, long min, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Trailing characters are refused, and an overflowing number is clamped by strtol to a limit
    // of long.
    if (*end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

std::string timed_script_split(const std::string& script, const std::string& kind,
                               std::vector<TimedScriptItem>* items) {
    for (size_t start = 0; start <= script.size();) {
        size_t end = script.find_first_of(",;", start);
        if (end == std::string::npos) end = script.size();
        std::string item = script.substr(start, end - start);
        // Advanced before the blank check, since the continue below would otherwise repeat the
        // same piece forever.
        start = end + 1;
        const size_t first = item.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        item.erase(0, first);
        const size_t colon = item.find(':');
        long ms = 0;
        if (colon == std::string::npos || !timed_script_number(item.substr(0, colon), 0, 1'000'000'000, &ms)) {
            return kind + " starts with its device time in ms and a colon: " + item;
        }
        std::istringstream words(item.substr(colon + 1));
        std::string action, argument, extra;
        words >> action >> argument >> extra;
        if (!extra.empty()) return kind + " takes at most one argument: " + item;
        // The action may be empty, as in "5:", which is accepted here and left for the caller to
        // judge.
        items->push_back({static_cast<uint64_t>(ms) * 1000, action, argument, item});
    }
    return "";
}
