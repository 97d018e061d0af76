// Bounded reading of JSON documents. The scan walks the text once, keeping only a bit per open
// level (object or array), and adds up what cJSON would allocate for it: one node per value and
// one block per string (keys included), each as the device heap would serve it. It does not check
// the syntax; cJSON does that afterwards on a text that is known to fit.
#include "toolbox/json_document.h"

#include <climits>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/memmgr.h"

namespace {

// How the device heap serves a request: an 8-byte header, and blocks rounded to 8 bytes.
constexpr size_t kHeapBlockHeaderSize = 8;
constexpr size_t kHeapAlignment = 8;
// The scan keeps the kind of each open level in one bit.
constexpr size_t kScanDepthMax = 64;
static_assert(kJsonDocumentDepthMax <= kScanDepthMax);

size_t heap_cost(size_t bytes) {
    return (bytes + kHeapBlockHeaderSize + kHeapAlignment - 1) & ~(kHeapAlignment - 1);
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a number or literal ends.
bool is_delimiter(char c) {
    return is_white_space(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '"';
}

class Scan {
public:
    Scan(const char* text, size_t length, const JsonDocumentLimits& limits)
        : text_(text), length_(length), limits_(limits) {}

    JsonDocumentError run() {
        while (at_ < length_) {
            const JsonDocumentError error = step();
            if (error != JsonDocumentErrorNone) return error;
        }
        return JsonDocumentErrorNone;
    }

private:
    JsonDocumentError step() {
        const char c = text_[at_];
        switch (c) {
        case '{':
        case '[':
            ++at_;
            return open(c == '{');
        case '}':
        case ']':
            ++at_;
            if (depth_ > 0) --depth_;
            expect_key_ = false;
            return JsonDocumentErrorNone;
        case ',':
            ++at_;
            expect_key_ = in_object();
            return JsonDocumentErrorNone;
        case '"':
            return quoted_text();
        default:
            if (is_white_space(c) || c == ':') {
                ++at_;
                return JsonDocumentErrorNone;
            }
            while (at_ < length_ && !is_delimiter(text_[at_])) ++at_;
            return add(heap_cost(sizeof(cJSON)), true);
        }
    }

    JsonDocumentError open(bool is_object) {
        if (depth_ >= limits_.depth_max) return JsonDocumentErrorTooDeep;
        const uint64_t bit = uint64_t{1} << depth_;
        object_levels_ = is_object ? (object_levels_ | bit) : (object_levels_ & ~bit);
        ++depth_;
        expect_key_ = is_object;
        return add(heap_cost(sizeof(cJSON)), true);
    }

    // A key costs its text; a string value costs a node and its text.
    JsonDocumentError quoted_text() {
        const size_t start = ++at_;
        while (at_ < length_ && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
        const size_t string_length = (at_ < length_ ? at_ : length_) - start;
        ++at_;
        const bool is_key = expect_key_;
        expect_key_ = false;
        // cJSON sizes the copy from the opening quote to the closing one, plus a terminator: two
        // bytes more than the text between the quotes.
        const size_t text_cost = heap_cost(string_length + 2);
        const JsonDocumentError error = add_block(text_cost);
        if (error != JsonDocumentErrorNone) return error;
        return add(is_key ? text_cost : text_cost + heap_cost(sizeof(cJSON)), !is_key);
    }

    JsonDocumentError add(size_t bytes, bool is_value) {
        memory_ += bytes;
        if (is_value) ++nodes_;
        const bool too_large = nodes_ > limits_.nodes_max || memory_ > limits_.memory_max;
        return too_large ? JsonDocumentErrorTooLarge : JsonDocumentErrorNone;
    }

    // One long string is one block: on a fragmented heap it may not fit where the total would.
    JsonDocumentError add_block(size_t bytes) {
        return bytes > limits_.block_max ? JsonDocumentErrorTooLarge : JsonDocumentErrorNone;
    }

    bool in_object() const { return depth_ > 0 && ((object_levels_ >> (depth_ - 1)) & 1) != 0; }

    const char* text_;
    size_t length_;
    const JsonDocumentLimits& limits_;
    size_t at_ = 0;
    size_t depth_ = 0;
    uint64_t object_levels_ = 0;
    bool expect_key_ = false;
    size_t nodes_ = 0;
    size_t memory_ = 0;
};

// What may follow the value: white space, and NUL bytes (a text sent with its terminator).
bool only_padding(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (!is_white_space(text[i]) && text[i] != '\0') return false;
    }
    return true;
}

void set_error(JsonDocumentError* error, JsonDocumentError value) {
    if (error) *error = value;
}

}  // namespace

JsonDocumentLimits json_document_default_limits(void) {
    const size_t share = memmgr_get_total_heap() / kJsonDocumentHeapShareDivisor;
    const size_t half_free = memmgr_get_free_heap() / 2;
    const size_t memory_max = share < half_free ? share : half_free;
    const size_t half_block = memmgr_heap_get_max_free_block() / 2;
    return {kJsonDocumentDepthMax, kJsonDocumentNodesMax, memory_max,
            half_block < memory_max ? half_block : memory_max};
}

cJSON* json_document_parse_limited(const char* text, size_t length, const JsonDocumentLimits* limits,
                                   JsonDocumentError* error) {
    dexi_check(text || length == 0);
    dexi_check(limits);
    dexi_check(limits->depth_max <= kScanDepthMax);
    // A NUL ends the document, as cJSON would stop there too; only padding may follow it.
    const void* terminator = length > 0 ? memchr(text, '\0', length) : nullptr;
    const size_t full_length = length;
    if (terminator) length = static_cast<size_t>(static_cast<const char*>(terminator) - text);

    const JsonDocumentError scanned = Scan(text, length, *limits).run();
    if (scanned != JsonDocumentErrorNone) {
        set_error(error, scanned);
        return nullptr;
    }
    const char* end = nullptr;
    cJSON* root = length > 0 ? cJSON_ParseWithLengthOpts(text, length, &end, false) : nullptr;
    if (!root) {
        set_error(error, JsonDocumentErrorSyntax);
        return nullptr;
    }
    if (!only_padding(end, full_length - static_cast<size_t>(end - text))) {
        cJSON_Delete(root);
        set_error(error, JsonDocumentErrorTrailingText);
        return nullptr;
    }
    set_error(error, JsonDocumentErrorNone);
    return root;
}

cJSON* json_document_parse(const char* text, size_t length, JsonDocumentError* error) {
    const JsonDocumentLimits limits = json_document_default_limits();
    return json_document_parse_limited(text, length, &limits, error);
}

cJSON* json_document_parse_object(const char* text, size_t length, JsonDocumentError* error) {
    cJSON* root = json_document_parse(text, length, error);
    if (root && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        set_error(error, JsonDocumentErrorSyntax);
        return nullptr;
    }
    return root;
}

const char* json_document_error_text(JsonDocumentError error) {
    switch (error) {
    case JsonDocumentErrorNone: return "no error";
    case JsonDocumentErrorSyntax: return "not a JSON document";
    case JsonDocumentErrorTooDeep: return "nested too deep";
    case JsonDocumentErrorTooLarge: return "too large for memory";
    case JsonDocumentErrorTrailingText: return "text after the document";
    }
    return "unknown error";
}

void json_document_drop_duplicate_keys(cJSON* root) {
    if (!root) return;
    for (cJSON* child = root->child; child; child = child->next) {
        if (cJSON_IsObject(root) && child->string) {
            cJSON* later = child->next;
            while (later) {
                cJSON* next = later->next;
                if (later->string && strcmp(later->string, child->string) == 0) {
                    cJSON_Delete(cJSON_DetachItemViaPointer(root, later));
                }
                later = next;
            }
        }
        // Parsed trees are no deeper than the document limit, so this recursion is bounded.
        json_document_drop_duplicate_keys(child);
    }
}

bool json_document_number_to_int32(const cJSON* item, int32_t* value) {
    dexi_check(value);
    if (!cJSON_IsNumber(item)) return false;
    const double number = item->valuedouble;
    if (!(number >= INT32_MIN && number <= INT32_MAX)) return false;
    *value = static_cast<int32_t>(number);
    return true;
}
