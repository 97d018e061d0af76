// Reading a JSON document that came from storage or the network. Every such document goes through
// here instead of straight to cJSON, because cJSON alone would build any tree the text describes:
// a long array stops the device on an exhausted heap, and deep nesting recurses past a thread's
// stack. A cheap scan that neither allocates nor recurses measures the text first; only a
// document within the limits is parsed.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

// Deeper than any document of this system needs; cJSON recurses once per level.
constexpr size_t kJsonDocumentDepthMax = 16;
// Values (objects, arrays, strings, numbers, literals; keys not counted) of one document.
constexpr size_t kJsonDocumentNodesMax = 4096;
// A document's tree may take this share of the device heap in total, and half of what is free;
// its longest string half of the largest free block.
constexpr size_t kJsonDocumentHeapShareDivisor = 8;

struct JsonDocumentLimits {
    size_t depth_max;   // nesting of objects and arrays
    size_t nodes_max;   // values in the tree
    size_t memory_max;  // heap bytes the tree would take
    size_t block_max;   // heap bytes of its largest single allocation (one string)
};

enum JsonDocumentError : uint8_t {
    JsonDocumentErrorNone = 0,
    JsonDocumentErrorSyntax = 1,        // not JSON
    JsonDocumentErrorTooDeep = 2,       // nested beyond depth_max
    JsonDocumentErrorTooLarge = 3,      // more values or memory than the limits allow
    JsonDocumentErrorTrailingText = 4,  // something other than white space after the value
};

#ifdef __cplusplus
extern "C" {
#endif

// The standard limits, with the memory bound taken from the heap as it is now.
JsonDocumentLimits json_document_default_limits(void);

// The tree of `text` (`length` bytes; no terminator needed), or null with the reason in `error`
// (may be null). White space and NUL bytes may follow the value, nothing else. The caller owns
// the tree (cJSON_Delete).
cJSON* json_document_parse(const char* text, size_t length, JsonDocumentError* error);
cJSON* json_document_parse_limited(const char* text, size_t length, const JsonDocumentLimits* limits,
                                   JsonDocumentError* error);

// Like json_document_parse, and the value must be an object; anything else is a syntax error.
cJSON* json_document_parse_object(const char* text, size_t length, JsonDocumentError* error);

const char* json_document_error_text(JsonDocumentError error);

// Keeps the first member of each name in every object of the tree (the one lookups find) and
// deletes the later ones, so a rewritten document names each key once.
void json_document_drop_duplicate_keys(cJSON* root);

// The number's value as a signed 32-bit integer (fractions cut toward zero). False for a value
// that is not a number or lies outside 32 bits: clamping would store a different value.
bool json_document_number_to_int32(const cJSON* item, int32_t* value);

#ifdef __cplusplus
}
#endif
