// The device name service. Saves replace the file in one step (temporary file, then rename), so a
// reset in the middle of a save leaves the old name or the new one. Only a missing, empty or
// unacceptable stored name is replaced by the default; a file that merely could not be read this
// time is left alone.
#include "device_name/device_name.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/mutex.h"
#include "dexi/core/record.h"
#include "storage/storage.h"
#include "toolbox/file_replace.h"

namespace {

// Keeps one short text in a file on storage and hands it out on request, with no cached copy: a
// get goes back to the file, and an accepted set rewrites it. A get that finds nothing usable
// answers with the default and may write it, so reading can also save. Get and set hold the same
// mutex across their storage work, and set also publishes under it, so announcements follow the
// order of the saves. Start-up creates the mutex and channel, publishes the record, then does a
// first get.
constexpr const char* kTag = "Name";
constexpr char kSettingsDir[] = "/ext/apps_data/settings";
// Together with letters, digits and the space this admits printable ASCII except the backquote and
// the tilde.
constexpr char kAllowedPunctuation[] = "!()-_=+;:,.?'|@#$%^&*[]{}/\\\"<>";
// Must stay larger than kDeviceNameMaxLength: at most 20 bytes are read into 24 zeroed ones, so a
// terminator always follows the text.
constexpr size_t kReadBufferSize = 24;

enum class StoredName {
    Ok,
    Missing,      // absent, empty or breaking the rules: the default takes its place
    Unreadable,   // there, but could not be read now: left as it is
};

bool is_allowed(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Zero has to go before the strchr below, which would find the list's own terminator and
    // accept it. Bytes from 0x80 up go too, so no multi-byte UTF-8 character passes.
    if (byte == 0 || byte >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return true;
    return std::strchr(kAllowedPunctuation, c) != nullptr;
}

void set_error(DexiString* error, const char* text) {
    if (error != nullptr) dexi_string_set_str(error, text);
}

}  // namespace

struct DeviceName {
    DexiMutex* lock;
    DexiPubSub* on_change;
};

namespace {

// Only Ok leaves a usable `name`: it is untouched when nothing was read, but holds the rejected
// text when validation fails, so the caller must overwrite it.
StoredName read_stored(Storage* storage, DexiString* name) {
    if (!storage_file_exists(storage, kDeviceNamePath)) return StoredName::Missing;
    File* file = storage_file_alloc(storage);
    StoredName result = StoredName::Ok;
    char text[kReadBufferSize] = {};
    if (!storage_file_open(file, kDeviceNamePath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Unable to open file config");
        result = StoredName::Unreadable;
    } else if (storage_file_size(file) == 0) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "File is empty");
        result = StoredName::Missing;
    } else {
        // A longer file is cut, not refused: 26 bytes give min(26, 20) = 20 wanted, and the first
        // 20 are judged as the name. A 4-byte file wants 4, so a count other than 4 is a failed
        // read.
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(storage_file_size(file), kDeviceNameMaxLength));
        if (storage_file_read(file, text, kDeviceNameMaxLength) != wanted) {
            dexi_log_print_format(DexiLogLevelWarn, kTag, "Unable to read name from file");
            result = StoredName::Unreadable;
        } else {
            dexi_string_set_str(name, text);
            if (!device_name_validate(name, nullptr)) {
                dexi_log_print_format(DexiLogLevelWarn, kTag, "Disallowed device name in storage");
                result = StoredName::Missing;
            }
        }
    }
    storage_file_free(file);
    return result;
}

bool save(Storage* storage, const DexiString* name) {
    // Parent first, since each call creates one level.
    if (!storage_simply_mkdir(storage, "/ext/apps_data") || !storage_simply_mkdir(storage, kSettingsDir)) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Unable to create settings dir");
        return false;
    }
    switch (file_replace_contents(storage, kDeviceNamePath, dexi_string_get_cstr(name), dexi_string_size(name))) {
    case FileReplaceResultOk:
        return true;
    case FileReplaceResultOpenError:
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Unable to create name file");
        return false;
    default:
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Unable to write name");
        return false;
    }
}

}  // namespace

// Checks run in a fixed order, length, then characters, then all spaces, and stop at the first
// failure. Length counts bytes. `error` is left untouched when the name is accepted.
bool device_name_validate(DexiString* name, DexiString* error) {
    dexi_check(name != nullptr);
    const size_t length = dexi_string_size(name);
    if (length == 0) {
        set_error(error, "Name is empty");
        return false;
    }
    if (length > kDeviceNameMaxLength) {
        if (error != nullptr) dexi_string_printf(error, "Name exceeds %d characters", static_cast<int>(kDeviceNameMaxLength));
        return false;
    }
    bool only_spaces = true;
    for (size_t i = 0; i < length; ++i) {
        const char c = dexi_string_get_char(name, i);
        if (!is_allowed(c)) {
            // Prints a single byte, so for a two-byte character such as 0xC3 0xA9 the message ends
            // in 0xC3 alone.
            if (error != nullptr) dexi_string_printf(error, "Disallowed character: %c", c);
            return false;
        }
        if (c != ' ') only_spaces = false;
    }
    if (only_spaces) {
        set_error(error, "Name can't consist of only spaces");
        return false;
    }
    return true;
}

void device_name_get(DeviceName* device_name, DexiString* name) {
    dexi_check(device_name != nullptr && name != nullptr);
    // Held from the read through a possible save of the default, so that save can't overwrite a
    // name set in between.
    DexiMutexLock guard(device_name->lock);
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    const StoredName stored = read_stored(storage, name);
    if (stored != StoredName::Ok) {
        dexi_string_set_str(name, kDeviceNameDefault);
        // An unreadable file yields the default for this call only; a later get may return the
        // stored name again.
        if (stored == StoredName::Missing) {
            dexi_log_print_format(DexiLogLevelInfo, kTag, "Default name used");
            // A failed save doesn't fail the get: the caller still has the default, and the next
            // get that finds the name missing tries again.
            if (!save(storage, name)) dexi_log_print_format(DexiLogLevelError, kTag, "Failed to save name");
        }
    }
    dexi_record_close(RECORD_STORAGE);
}

bool device_name_set(DeviceName* device_name, DexiString* name, DexiString* error) {
    dexi_check(device_name != nullptr && name != nullptr);
    DexiMutexLock guard(device_name->lock);
    // Comes before storage is touched, so a rejected name leaves the file as it was and `error`
    // already holds the reason.
    if (!device_name_validate(name, error)) return false;
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    const bool saved = save(storage, name);
    dexi_record_close(RECORD_STORAGE);
    if (!saved) {
        set_error(error, "Failed to save name");
        return false;
    }
    dexi_log_print_format(DexiLogLevelInfo, kTag, "New name: %s", dexi_string_get_cstr(name));
    // Sent only after the save succeeded. The message is the caller's own string, so a subscriber
    // that keeps the text must copy it.
    dexi_pubsub_publish(device_name->on_change, name);
    return true;
}

DexiPubSub* device_name_get_pubsub(DeviceName* device_name) {
    dexi_check(device_name != nullptr);
    return device_name->on_change;
}

void device_name_startup(void) {
    auto* device_name = static_cast<DeviceName*>(malloc(sizeof(DeviceName)));
    device_name->lock = dexi_mutex_alloc(DexiMutexTypeNormal);
    device_name->on_change = dexi_pubsub_alloc();
    // The lock and channel must exist by now, because other threads can open the record from here
    // on.
    dexi_record_create(RECORD_DEVICE_NAME, device_name);
    DexiString* name = dexi_string_alloc();
    device_name_get(device_name, name);
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Device name: %s", dexi_string_get_cstr(name));
    dexi_string_free(name);
}
