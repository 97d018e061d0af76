// The draw request parser. A key of the wrong JSON type counts as absent; the first element that
// breaks a rule makes the whole request a "Bad Request", so nothing is drawn from a bad request.
// Names that become file paths are checked here: a program's name is one folder name, an uploaded
// file's path stays inside that folder, a built-in name is an application and a file name.
#include "web_srv/http_api_display_draw.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolbox/json_document.h"

namespace {

// Turns a JSON body into an ApiDisplayDrawRequest, working from the outside in. The length check
// and the JSON parsing come first, then the top-level fields, then the elements, where the shared
// fields are read before the parser chosen by "type" reads its own. The small readers return
// pointers into the JSON tree, so text that the request keeps is copied before that tree is
// deleted. Elements join the request's list before they are filled, which lets one cleanup after a
// failed parse release half-built ones too.
constexpr const char* kUploadFolder = "/ext/assets";
// The first slot takes the application name and the second the file name; formatted passes exactly
// two strings, in that order.
constexpr const char* kBuiltinImagePattern = "/ext/apps_assets/%s/images/%s.bin";
constexpr const char* kBuiltinAnimPattern = "/ext/apps_assets/%s/animations/%s.anim";
constexpr const char* kDefaultSection = "default";
constexpr Color kOpaqueWhite = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr size_t kColorTextLength = 9;

// One row type serves several enums: look_up hands back the raw number and the caller casts it to
// the enum of its table.
struct Named {
    const char* name;
    uint8_t value;
};

constexpr Named kAligns[] = {
    {"top_left", AlignTopLeft},       {"top_mid", AlignTopMid},       {"top_right", AlignTopRight},
    {"bottom_left", AlignBottomLeft}, {"bottom_mid", AlignBottomMid}, {"bottom_right", AlignBottomRight},
    {"mid_left", AlignLeftMid},       {"mid_right", AlignRightMid},   {"center", AlignCenter},
};
constexpr Named kDisplays[] = {{"front", GuiDisplayIdFront}, {"back", GuiDisplayIdBack}};
constexpr Named kFonts[] = {
    {"small", GuiFontBf4x5},
    {"medium_condensed", GuiFontBf5x7CondensedNumerals},
    {"medium", GuiFontBf5x7},
    {"big", GuiFontBf7x10},
};

// The table's length is deduced, so rows can be added without touching callers. Names must match
// exactly, case included, and a miss leaves `value` untouched.
template <size_t N>
bool look_up(const Named (&table)[N], const char* name, uint8_t* value) {
    for (const Named& entry : table) {
        if (strcmp(entry.name, name) != 0) continue;
        *value = entry.value;
        return true;
    }
    return false;
}

// The text belongs to the JSON tree and dies with it, so whoever keeps it must copy it. A null
// object or a missing key gives null as well.
const char* string_of(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Returns the item rather than its value, so that a caller can tell an absent number from a 0.
const cJSON* number_of(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(item) ? item : nullptr;
}

// A JSON number with its fraction dropped, within [min, max].
bool whole_number(const cJSON* item, double min, double max, int64_t* value) {
    const double whole = std::trunc(item->valuedouble);
    // The negated form also refuses NaN, which fails both comparisons. The test must come before
    // the cast, because converting a double outside the integer's range is undefined. With a
    // maximum of 32767, 32767.9 is cut to 32767 and passes, while 32768 is refused.
    if (!(whole >= min && whole <= max)) return false;
    *value = int64_t(whole);
    return true;
}

// A string of decimal digits as a 64-bit number.
bool decimal_text(const char* text, int64_t* value) {
    // Without this test the loop would not run and an empty string would be read as 0.
    if (text[0] == '\0') return false;
    uint64_t number = 0;
    for (const char* p = text; *p != '\0'; p++) {
        // Signs, spaces and points are not digits, so "-5" and "1.5" are refused.
        if (*p < '0' || *p > '9') return false;
        number = number * 10 + uint64_t(*p - '0');
        if (number > uint64_t(INT64_MAX)) return false;
    }
    *value = int64_t(number);
    return true;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// No name holds "..": besides "." and "..", a file name such as "a..bin" is refused too.
bool is_name(const char* text, size_t length) {
    // The length is a parameter because builtin_path checks the front part of a longer string.
    // This limit is also what keeps the later copies into fixed name buffers within bounds.
    if (length == 0 || length > kCanvasAppIdLengthMax) return false;
    if (length == 1 && text[0] == '.') return false;
    for (size_t i = 0; i < length; i++) {
        // Testing i > 0 first keeps text[i - 1] inside the string. "v1.2" passes; "a..b" is
        // refused at i = 2.
        if (!is_name_char(text[i]) || (i > 0 && text[i] == '.' && text[i - 1] == '.')) return false;
    }
    return true;
}

// Relative, inside the program's folder: no "..", no backslash, no leading "/".
bool is_relative_path(const char* path) {
    // Slashes further in are allowed, so "icons/a.bin" passes and names a subfolder.
    return path[0] != '\0' && path[0] != '/' && strstr(path, "..") == nullptr && strchr(path, '\\') == nullptr;
}

// The result is a heap copy that the caller owns; null means the path was refused.
char* formatted(const char* format, const char* first, const char* second) {
    char buffer[kApiDisplayDrawPathMax + 1];
    int n = snprintf(buffer, sizeof(buffer), format, first, second);
    // snprintf returns the length the whole text would have had, so a value that reaches the
    // buffer size means it was cut. A path of 255 characters fits, one of 256 is refused.
    if (n < 0 || size_t(n) >= sizeof(buffer)) return nullptr;
    // A name that ends in "." meets the pattern's own dot ("kuvo/x." makes "x..bin").
    if (strstr(buffer, "..") != nullptr) return nullptr;
    return strdup(buffer);
}

// "app/name" (the part before the first "/" and the part after the last) into the pattern.
char* builtin_path(const char* value, const char* pattern) {
    const char* first = strchr(value, '/');
    const char* last = strrchr(value, '/');
    // If there is a first slash there is also a last one, so this single test covers both
    // pointers.
    if (first == nullptr) return nullptr;
    // For "kuvo/logo" the length is 4 and the file is "logo", which the image pattern turns into
    // "/ext/apps_assets/kuvo/images/logo.bin".
    const size_t app_length = size_t(first - value);
    const char* file = last + 1;
    if (!is_name(value, app_length) || !is_name(file, strlen(file))) return nullptr;
    // The name inside `value` is followed by a slash, not a terminator, so it needs its own copy
    // before it can be formatted.
    char app[kCanvasAppIdLengthMax + 1];
    memcpy(app, value, app_length);
    app[app_length] = '\0';
    return formatted(pattern, app, file);
}

// Exactly one of "path" (uploaded by this program) and the built-in key.
char* asset_path(const cJSON* object, const char* app_id, const char* builtin_key, const char* pattern) {
    const char* path = string_of(object, "path");
    const char* builtin = string_of(object, builtin_key);
    // The two tests are equal when neither key is given and when both are; either way the source
    // is unclear and the element is refused.
    if ((path == nullptr) == (builtin == nullptr)) return nullptr;
    if (builtin != nullptr) return builtin_path(builtin, pattern);
    if (!is_relative_path(path)) return nullptr;
    // The 16 extra bytes hold the upload folder and a slash, as app_id's size already counts a
    // terminator. The folder takes 11 of them; one longer than 15 would cut the program's name.
    char folder[sizeof(ApiDisplayDrawRequest::app_id) + 16];
    snprintf(folder, sizeof(folder), "%s/%s", kUploadFolder, app_id);
    return formatted("%s/%s", folder, path);
}

// "#RRGGBBAA": nine characters, the first ignored.
bool parse_color(const cJSON* object, Color* color) {
    *color = kOpaqueWhite;
    const char* text = string_of(object, "color");
    // A missing colour is no error: the white set above stays.
    if (text == nullptr) return true;
    if (strlen(text) != kColorTextLength) return false;
    char normalised[kColorTextLength + 1];
    // Ten bytes are copied so that the terminator comes along; the length test above guarantees
    // that they exist. A text such as "xFF0000FF" then reaches the colour parser as "#FF0000FF".
    memcpy(normalised, text, sizeof(normalised));
    normalised[0] = '#';
    return color_parse_hexa_string(normalised, color);
}

// The program's name is not needed here, but the parameter stays so that the function fits
// TypeParser. Text and font are both required.
bool parse_text(const cJSON* object, const char*, CanvasElement* element) {
    const char* text = string_of(object, "text");
    const char* font = string_of(object, "font");
    uint8_t font_value = 0;
    if (text == nullptr || strlen(text) > kCanvasTextLengthMax || font == nullptr || !look_up(kFonts, font, &font_value)) {
        return false;
    }
    element->font = GuiFont(font_value);
    if (!parse_color(object, &element->color)) return false;
    // A width that is given must be above 0, unlike the scroll rate below, where 0 is accepted.
    // Leaving either out keeps the value the element already had.
    if (const cJSON* width = number_of(object, "width")) {
        int64_t value = 0;
        if (width->valuedouble < DBL_EPSILON || !whole_number(width, 0, INT32_MAX, &value)) return false;
        element->width = uint32_t(value);
    }
    if (const cJSON* rate = number_of(object, "scroll_rate")) {
        int64_t value = 0;
        if (!whole_number(rate, 0, INT32_MAX, &value)) return false;
        element->scroll_rate = uint32_t(value);
    }
    // The copy is needed because the JSON tree is deleted before the request is used.
    element->text = strdup(text);
    return true;
}

bool parse_image(const cJSON* object, const char* app_id, CanvasElement* element) {
    // The path goes straight into the element, so the list's cleanup covers it even if a later
    // element fails.
    element->file_path = asset_path(object, app_id, "builtin_image", kBuiltinImagePattern);
    return element->file_path != nullptr;
}

bool parse_anim(const cJSON* object, const char* app_id, CanvasElement* element) {
    element->file_path = asset_path(object, app_id, "builtin_anim", kBuiltinAnimPattern);
    if (element->file_path == nullptr) return false;
    const char* section = string_of(object, "section");
    // The path is already held by the element at this point, so refusing here needs no free of its
    // own.
    if (section != nullptr && strlen(section) > kCanvasIdLengthMax) return false;
    element->section = strdup(section != nullptr ? section : kDefaultSection);
    // Just a JSON true sets a flag; 1 or "true" leaves it as it was, without an error.
    if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(object, "loop"))) element->flags |= AnimFilePlayFlagLoop;
    if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(object, "await_previous_end"))) {
        element->flags |= AnimFilePlayFlagFinishCurrent;
    }
    return true;
}

// The timestamp must be a string of digits; a JSON number counts as absent and is refused. cJSON
// holds numbers as doubles, which cannot represent every integer above 2^53.
bool parse_countdown(const cJSON* object, const char*, CanvasElement* element) {
    const char* timestamp = string_of(object, "timestamp");
    const char* direction = string_of(object, "direction");
    const char* hours = string_of(object, "show_hours");
    if (timestamp == nullptr || direction == nullptr || hours == nullptr) return false;
    if (!decimal_text(timestamp, &element->timestamp)) return false;
    // Unlike the table lookups, these two choices refuse no string: one that is not "time_since"
    // means time left, and one that is not "when_non_zero" shows the hours always.
    element->direction = strcmp(direction, "time_since") == 0 ? CountdownDirectionTimeSince : CountdownDirectionTimeLeft;
    element->hours = strcmp(hours, "when_non_zero") == 0 ? CountdownShowHourWhenNonZero : CountdownShowHourAlways;
    return parse_color(object, &element->color);
}

// One row per element type. The parse function runs after parse_common and returns false to refuse
// the whole request.
struct TypeParser {
    const char* name;
    CanvasElementType type;
    bool (*parse)(const cJSON* object, const char* app_id, CanvasElement* element);
};

constexpr TypeParser kTypes[] = {
    {"text", CanvasElementTypeText, parse_text},
    {"image", CanvasElementTypeImage, parse_image},
    {"anim", CanvasElementTypeAnimPlayer, parse_anim},
    {"countdown", CanvasElementTypeCountdown, parse_countdown},
};

// An absent coordinate succeeds and leaves `value` alone. 12.7 becomes 12, and 40000 is refused
// because it does not fit 16 bits.
bool parse_position(const cJSON* object, const char* key, int16_t* value) {
    const cJSON* item = number_of(object, key);
    if (item == nullptr) return true;
    int64_t whole = 0;
    if (!whole_number(item, INT16_MIN, INT16_MAX, &whole)) return false;
    *value = int16_t(whole);
    return true;
}

// Reads the fields that all element types share. On failure the element may be partly filled,
// which the caller's cleanup of the list takes care of.
bool parse_common(const cJSON* object, CanvasElement* element) {
    const char* id = string_of(object, "id");
    if (id == nullptr || strlen(id) > kCanvasIdLengthMax) return false;
    element->id = strdup(id);
    if (const cJSON* timeout = number_of(object, "timeout")) {
        int64_t value = 0;
        // A negative timeout is taken as 0 instead of being refused, so the range check is for the
        // upper end.
        if (timeout->valuedouble < 0) {
            value = 0;
        } else if (!whole_number(timeout, 0, UINT32_MAX, &value)) {
            return false;
        }
        element->timeout = uint32_t(value);
    }
    if (const char* until = string_of(object, "display_until")) {
        if (!decimal_text(until, &element->display_until)) return false;
    }
    // An element's end may be set by a timeout or by a time, not by both. Zero counts as unset: a
    // timeout of 0 with "100" passes, a timeout of 5 with "100" is refused.
    if (element->timeout != 0 && element->display_until > 0) return false;
    if (!parse_position(object, "x", &element->x) || !parse_position(object, "y", &element->y)) return false;
    uint8_t value = AlignDefault;
    if (const char* align = string_of(object, "align")) {
        if (!look_up(kAligns, align, &value)) return false;
    }
    element->align = Align(value);
    // The variable still holds the alignment here; without this reset, an element that names no
    // display would take the alignment's number as its display.
    value = GuiDisplayIdFront;
    if (const char* display = string_of(object, "display")) {
        if (!look_up(kDisplays, display, &value)) return false;
    }
    element->display = GuiDisplayId(value);
    return true;
}

bool api_display_draw_parse_element(const cJSON* object, const char* app_id, CanvasElements* elements) {
    // Appending comes before any check, so that strings stored by a parser that then fails already
    // belong to the list. parse_document has limited the number of elements beforehand.
    CanvasElement* element = canvas_elements_append(elements);
    if (!cJSON_IsObject(object) || !parse_common(object, element)) return false;
    const char* type = string_of(object, "type");
    if (type == nullptr) return false;
    for (const TypeParser& parser : kTypes) {
        if (strcmp(parser.name, type) != 0) continue;
        element->type = parser.type;
        return parser.parse(object, app_id, element);
    }
    return false;
}

// Returning false lets a caller set the error and leave in one statement. The message pointer is
// kept, not copied, so pass text that outlives the request, such as a literal.
bool fail(ApiDisplayDrawError* error, int status, const char* message) {
    *error = {status, message};
    return false;
}

// The order of the checks decides which error a client sees. A null root is allowed: it reads as
// having no app_id, so a body that is not a JSON object ends here with 400.
bool parse_document(const cJSON* root, ApiDisplayDrawRequest* request, ApiDisplayDrawError* error) {
    const char* app_id = string_of(root, "app_id");
    if (app_id == nullptr) return fail(error, 400, "Missing app_id");
    if (!api_display_is_app_name(app_id)) return fail(error, 400, "Bad Request");
    // This copy relies on the name check above, which limits the length to one less than the
    // array's size.
    strcpy(request->app_id, app_id);
    request->priority = kApiDisplayDefaultPriority;
    if (const cJSON* priority = number_of(root, "priority")) {
        const double whole = std::trunc(priority->valuedouble);
        // The fraction is dropped before comparing, so 0.9 becomes 0 and is refused while 100.9
        // becomes 100 and passes. The comparisons use the double, so huge values are refused
        // before the cast.
        if (!(whole >= 1)) return fail(error, 400, "Priority must be >= 1");
        if (whole > 100) return fail(error, 400, "Priority must be <= 100");
        request->priority = uint32_t(whole);
    }
    const cJSON* elements = cJSON_GetObjectItemCaseSensitive(root, "elements");
    if (!cJSON_IsArray(elements)) return fail(error, 400, "Missing or invalid elements array");
    // Counting first means that a list over the cap is refused before anything is allocated for
    // it.
    if (size_t(cJSON_GetArraySize(elements)) > kCanvasElementsMax) {
        return fail(error, 400, "Too many elements (at most 32)");
    }
    // From here on the request owns the list, and the failures below leave it for
    // api_display_draw_parse to free.
    request->elements = canvas_elements_alloc();
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, elements) {
        if (!api_display_draw_parse_element(element, request->app_id, request->elements)) {
            return fail(error, 400, "Bad Request");
        }
    }
    if (request->elements->count == 0) return fail(error, 400, "Elements array is empty");
    return true;
}

}  // namespace

static_assert(kCanvasElementsMax == 32, "the error text names the cap");

bool api_display_is_app_name(const char* name) { return is_name(name, strlen(name)); }

bool api_display_draw_parse(const char* body, size_t length, ApiDisplayDrawRequest* request,
                            ApiDisplayDrawError* error) {
    *request = ApiDisplayDrawRequest{};
    // The request was cleared first, so this early return leaves a null element list. Testing the
    // length here also spares parsing an oversized body.
    if (length > kApiDisplayDrawBodyMax) return fail(error, 413, "Request body too large");
    JsonDocumentError json_error = JsonDocumentErrorNone;
    cJSON* root = json_document_parse_object(body, length, &json_error);
    // Just this parser error gets its own status; after others the null root goes on to
    // parse_document.
    if (root == nullptr && json_error == JsonDocumentErrorTooLarge) {
        return fail(error, 413, "Request body too large");
    }
    const bool parsed = parse_document(root, request, error);
    // The tree can go on success and on failure alike, since the request holds copies and the
    // error texts are literals.
    cJSON_Delete(root);
    if (!parsed) {
        canvas_elements_free(request->elements);
        // Clearing the pointer keeps a caller from freeing the list a second time.
        request->elements = nullptr;
    }
    return parsed;
}
