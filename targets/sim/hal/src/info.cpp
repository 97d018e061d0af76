// The board's flat property listing (device_info on the command line, the Bluetooth device
// information service). Keys are parts joined by the caller's separator; values are texts.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dexi/core/check.h"
#include "dexi/core/string.h"
#include "dexi_hal/version.h"

namespace {

// Builds each property as a pair of key and value texts and passes it to the caller's output
// function. The listing carries that function, its context, the separator and two strings that are
// reused for each entry. An entry takes two steps in a fixed order: a value function fills the
// value string, then the emit step builds the key and calls out. The firmware entries go first and
// the identity entries after them, and the final one carries the end mark.
struct Listing {
    DexiHalInfoOut out;
    char separator;
    void* context;
    DexiString* key;
    DexiString* value;
};

// Hands the current value on under the key made of `parts`.
void emit(Listing* listing, std::initializer_list<const char*> parts, bool last = false) {
    dexi_string_reset(listing->key);
    for (const char* part : parts) {
        // The separator goes in only once the key has text, so none leads or trails: with '.', the
        // parts "u5", "usb", "mac" become "u5.usb.mac".
        if (!dexi_string_empty(listing->key)) dexi_string_push_back(listing->key, listing->separator);
        dexi_string_cat_str(listing->key, part);
    }
    // Both texts live in the reused strings and are overwritten by the next entry, so the receiver
    // must copy what it wants to keep.
    listing->out(dexi_string_get_cstr(listing->key), dexi_string_get_cstr(listing->value), last, listing->context);
}

// A null text becomes an empty value, so its key is still listed.
void value_text(Listing* listing, const char* text) { dexi_string_set_str(listing->value, text ? text : ""); }
void value_int(Listing* listing, int number) { dexi_string_printf(listing->value, "%d", number); }
void value_timestamp(Listing* listing, uint32_t timestamp) {
    // The cast makes the argument match `%lu` whatever type `uint32_t` is on the platform.
    dexi_string_printf(listing->value, "%lu", static_cast<unsigned long>(timestamp));
}
void value_bool(Listing* listing, bool flag) { value_text(listing, flag ? "true" : "false"); }
void value_hex(Listing* listing, const uint8_t* bytes, size_t size) {
    // Missing data reads "null", which keeps it apart from a present block of size 0, whose value
    // is empty.
    if (bytes == nullptr) {
        value_text(listing, "null");
        return;
    }
    dexi_string_reset(listing->value);
    // Two lower-case digits per byte with no gaps: 0x0a, 0xff become "0aff".
    for (size_t i = 0; i < size; ++i) dexi_string_cat_printf(listing->value, "%02x", bytes[i]);
}

void list_firmware(Listing* l) {
    const Version* version = version_get();
    // The value must be set before the emit that follows it; swapping the two would send the
    // previous entry's value under this key.
    value_text(l, version_get_githash(version));
    emit(l, {"u5", "firmware", "commit"});
    value_text(l, version_get_gitbranch(version));
    emit(l, {"u5", "firmware", "branch"});
    value_bool(l, version_get_dirty_flag(version));
    // This key extends "commit", which has a value of its own, so the keys do not form a tree in
    // which only the leaves hold values.
    emit(l, {"u5", "firmware", "commit", "dirty"});
    value_text(l, version_get_version(version));
    emit(l, {"u5", "firmware", "version"});
    value_text(l, version_get_builddate(version));
    emit(l, {"u5", "firmware", "builddate"});
    value_int(l, version_get_target(version));
    emit(l, {"u5", "firmware", "target"});
    uint16_t major = 0, minor = 0;
    // Asks the function at the end of the file, which gives 0 for both numbers.
    dexi_hal_info_get_api_version(&major, &minor);
    value_int(l, major);
    emit(l, {"u5", "firmware", "api", "major"});
    value_int(l, minor);
    emit(l, {"u5", "firmware", "api", "minor"});
    value_text(l, version_get_firmware_origin(version));
    emit(l, {"u5", "firmware", "origin", "fork"});
    value_text(l, version_get_git_origin(version));
    emit(l, {"u5", "firmware", "origin", "git"});
}

void list_identity(Listing* l) {
    const uint8_t* mac = dexi_hal_version_get_usb_mac();
    // Six bytes joined by colons make a text of 17 characters. It is written straight to the value
    // string because the hex helper puts nothing between bytes.
    dexi_string_printf(l->value, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    emit(l, {"u5", "usb", "mac"});
    value_hex(l, dexi_hal_version_uid(), dexi_hal_version_uid_size());
    emit(l, {"u5", "hardware", "uid"});

    // Each OTP block starts with its validity. The fields after it are listed whatever the flag
    // says, so a reader has to look at the flag first.
    value_bool(l, dexi_hal_version_is_otp_valid(1));
    emit(l, {"u5", "otp1", "valid"});
    value_text(l, dexi_hal_version_get_model_code());
    emit(l, {"u5", "otp1", "model"});
    value_int(l, dexi_hal_version_get_hw_version());
    emit(l, {"u5", "otp1", "version"});
    value_int(l, dexi_hal_version_get_hw_target_otp());
    emit(l, {"u5", "otp1", "target"});
    value_int(l, dexi_hal_version_get_hw_body());
    emit(l, {"u5", "otp1", "body"});
    value_int(l, dexi_hal_version_get_hw_connect());
    emit(l, {"u5", "otp1", "connect"});
    value_text(l, dexi_hal_version_get_hw_version_code());
    emit(l, {"u5", "otp1", "version", "code"});
    value_timestamp(l, dexi_hal_version_get_hw_timestamp());
    emit(l, {"u5", "otp1", "timestamp"});

    value_bool(l, dexi_hal_version_is_otp_valid(2));
    emit(l, {"u5", "otp2", "valid"});
    value_int(l, dexi_hal_version_get_hw_color());
    emit(l, {"u5", "otp2", "color"});
    value_int(l, dexi_hal_version_get_hw_region());
    emit(l, {"u5", "otp2", "region"});
    value_timestamp(l, dexi_hal_version_get_hw_timestamp_qc());
    emit(l, {"u5", "otp2", "timestamp"});

    value_bool(l, dexi_hal_version_is_otp_valid(3));
    emit(l, {"u5", "otp3", "valid"});
    value_int(l, dexi_hal_version_get_sign_curve());
    emit(l, {"u5", "otp3", "curve"});
    value_hex(l, dexi_hal_version_get_sign_pubkey(), dexi_hal_version_get_sign_pubkey_size());
    emit(l, {"u5", "otp3", "pubkey"});

    value_bool(l, dexi_hal_version_is_otp_valid(4));
    emit(l, {"u5", "otp4", "valid"});
    // The length is the fixed UID size, while the hardware UID above takes its length from a call.
    value_hex(l, dexi_hal_version_get_otp_mcu_uid(), kDexiHalVersionUidSize);
    emit(l, {"u5", "otp4", "mcu", "uid"});
    value_hex(l, dexi_hal_version_get_otp1_signature(), dexi_hal_version_get_signature_size());
    emit(l, {"u5", "otp4", "otp1", "sig"});
    value_hex(l, dexi_hal_version_get_otp2_signature(), dexi_hal_version_get_signature_size());
    // The one entry marked as last. An entry added after it has to take over the mark, or the
    // receiver is told of the end too early.
    emit(l, {"u5", "otp4", "otp2", "sig"}, true);
}

}  // namespace

void dexi_hal_info_get(DexiHalInfoOut out, char separator, void* context) {
    dexi_check(out);
    // The two strings serve the whole listing and are freed once both groups are out.
    Listing listing{out, separator, context, dexi_string_alloc(), dexi_string_alloc()};
    list_firmware(&listing);
    list_identity(&listing);
    dexi_string_free(listing.key);
    dexi_string_free(listing.value);
}

void dexi_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    dexi_check(major && minor);
    *major = 0;
    *minor = 0;
}
