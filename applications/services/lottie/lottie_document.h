// Lottie documents before they reach the renderer: external image assets are stripped (an
// uploaded document must never make the renderer open host files), and slots are emulated by
// rewriting every property whose "sid" names the slot, so the renderer sees a plain document.
#pragma once

#include <cstddef>
#include <string>

// Limits for documents read from storage: bigger or deeper ones are refused before parsing.
constexpr size_t kLottieDocumentMaxBytes = 32 * 1024;
constexpr int kLottieDocumentMaxDepth = 48;

// The document with every asset that names a file removed (embedded "data:" images stay).
// False (and `out` unchanged) when the text is not a JSON object within the limits.
bool lottie_document_prepare(const char* text, size_t length, std::string* out);

// The document with the slot text applied: `slot` is a JSON object of slot ids, each holding
// {"p": {...property members...}}, for example {"hor_offset": {"p": {"k": [10.00, 0.00]}}}. Every
// object of the document with that "sid" takes the members of "p" ("a" defaults to 0). False when
// the slot text is malformed or names a slot the document does not have.
bool lottie_document_apply_slot(const std::string& document, const char* slot, std::string* out);
