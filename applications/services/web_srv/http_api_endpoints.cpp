// "version", "status" and "name" below "/api". Status has a section per service that exists in
// this image (the power section only while the power service runs); each later service adds its
// own.
#include "web_srv/http_api_endpoints.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "device_name/device_name.h"
#include "dexi_hal/rtc.h"
#include "dexi_hal/usb_device.h"
#include "dexi_hal/version.h"
#include "power/power.h"
#include "sl_info/sl_info.h"
#include "toolbox/json_document.h"

namespace {

// The device-name service through its record; tests may put another table in its place.
const WebSrvDeviceName kRecordDeviceName = {
    [](DexiString* name) {
        // The record is open only for the length of the call, and each open is paired with its own
        // close.
        device_name_get(static_cast<DeviceName*>(dexi_record_open(RECORD_DEVICE_NAME)), name);
        dexi_record_close(RECORD_DEVICE_NAME);
    },
    [](const DexiString* name, DexiString* error) {
        // The service gets a copy to work on, so nothing it does can reach the caller's const
        // string. The copy is freed here once the call has returned.
        DexiString* copy = dexi_string_alloc_set(name);
        bool ok = device_name_set(static_cast<DeviceName*>(dexi_record_open(RECORD_DEVICE_NAME)), copy, error);
        dexi_record_close(RECORD_DEVICE_NAME);
        dexi_string_free(copy);
        return ok;
    },
};

// Never null: web_srv_set_device_name turns a null argument into the record table, so the name
// endpoint calls through this pointer without a check.
const WebSrvDeviceName* g_device_name = &kRecordDeviceName;

// A value of the co-processor's information store; null while the store is absent, has not heard
// from the co-processor yet, or lacks the key (the status never waits for it).
const char* sl_info_value(const char* key) {
    if (!dexi_record_exists(RECORD_SL_INFO)) return nullptr;
    const char* value = nullptr;
    const SlInfoStatus status = sl_info_get_value(static_cast<SlInfo*>(dexi_record_open(RECORD_SL_INFO)), key, &value);
    dexi_record_close(RECORD_SL_INFO);
    return status == SlInfoStatusOk ? value : nullptr;
}

// Starts with a comma, so it can only follow an earlier field of an object that is already open.
// The JSON string printer supplies the quotes around the value; the key is written as it stands.
void print_text_field(NetConn* c, const char* key, const char* value) {
    net_printf(c, ",\"%s\":", key);
    net_print_json_str(c, value, strlen(value));
}

// Prints from left to right straight into the send buffer. The serial number and the USB address
// always come first, which is why each later field can bring its own leading comma.
void print_device(NetConn* c, const ApiStatusCtx*) {
    net_printf(c, "{\"serial_number\":\"");
    const uint8_t* uid = dexi_hal_version_uid();
    // Two hex digits for each byte, so a byte of 10 becomes "0a" and the text is always twice as
    // long as the identifier.
    for (size_t i = 0; i < dexi_hal_version_uid_size(); ++i) net_printf(c, "%02x", uid[i]);
    uint8_t mac[6];
    dexi_hal_usb_device_get_mac_address(mac);
    net_printf(c, "\",\"usb_mac\":\"%02x:%02x:%02x:%02x:%02x:%02x\"", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    // A value that is not known leaves its field out altogether; clients have to cope with a
    // missing key rather than a null.
    if (const char* wifi_mac = sl_info_value("sl_wifi_mac")) print_text_field(c, "wifi_mac", wifi_mac);
    if (const char* ble_mac = sl_info_value("sl_ble_mac")) print_text_field(c, "ble_mac", ble_mac);
    // One invalid block makes the whole result false, and the blocks after it are then no longer
    // asked.
    bool otp_valid = true;
    for (uint8_t block = 1; block <= 4; ++block) otp_valid = otp_valid && dexi_hal_version_is_otp_valid(block);
    net_printf(c, ",\"otp_valid\":%s", otp_valid ? "true" : "false");
    // The model and time stamp are read from the version data only when all four blocks are valid;
    // otherwise both fields are missing and "otp_valid" tells why.
    if (otp_valid) {
        print_text_field(c, "otp_model", dexi_hal_version_get_model_code());
        net_printf(c, ",\"otp_timestamp\":%lu", static_cast<unsigned long>(dexi_hal_version_get_hw_timestamp()));
    }
    net_printf(c, "}");
}

void print_firmware(NetConn* c, const ApiStatusCtx*) {
    const Version* v = version_get();
    // An empty object keeps the whole status well-formed when there is no version data, because
    // the section's name has already been printed.
    if (v == nullptr) {
        net_printf(c, "{}");
        return;
    }
    net_printf(c, "{\"version\":");
    net_print_json_str(c, v->version, strlen(v->version));
    net_printf(c, ",\"target\":%u,\"branch\":", v->target);
    net_print_json_str(c, v->git_branch, strlen(v->git_branch));
    net_printf(c, ",\"build_date\":");
    net_print_json_str(c, v->build_date, strlen(v->build_date));
    net_printf(c, ",\"commit_hash\":\"%s%s\"", v->git_hash, v->build_is_dirty ? "-dirty" : "");
    if (const char* nwp = sl_info_value("sl_nwp_firmware")) print_text_field(c, "nwp_version", nwp);
    net_printf(c, "}");
}

// The charger reports a finished charge as a state of its own, not as charging: a full battery on
// USB is "charged", never "discharging".
const char* charge_state(const PowerInfo& info) {
    // Tested first, so a full battery is "charged" whatever is_charging says.
    if (info.is_full_charged) return "charged";
    return info.is_charging ? "charging" : "discharging";
}

bool power_exists() { return dexi_record_exists(RECORD_POWER); }

// Opens the power record without asking whether it exists. The status callback asks power_exists
// through section_exists before it prints this section, and any new caller must do the same.
void print_power(NetConn* c, const ApiStatusCtx*) {
    PowerInfo info{};
    power_get_info(static_cast<Power*>(dexi_record_open(RECORD_POWER)), &info);
    dexi_record_close(RECORD_POWER);
    net_printf(c, "{\"state\":\"%s\",\"battery_charge\":%u,\"battery_voltage\":%ld,\"battery_current\":%ld,"
               "\"usb_voltage\":%ld}",
               charge_state(info), static_cast<unsigned>(info.charge), static_cast<long>(info.voltage_battery),
               static_cast<long>(info.current_battery), static_cast<long>(info.voltage_usb));
}

void print_system(NetConn* c, const ApiStatusCtx* status) {
    DexiString* uptime = dexi_string_alloc();
    // Ticks divided by ticks per second give whole seconds, the fraction dropped: 90500 ticks at
    // 1000 per second are 90, shown as "00d 00h 01m 30s".
    http_api_format_uptime(dexi_get_tick() / dexi_kernel_get_tick_frequency(), uptime);
    net_printf(c, "{\"api_semver\":\"%u.%u.%u\",\"uptime\":\"%s\",\"boot_time\":%llu}", kApiSemverMajor,
               kApiSemverMinor, kApiSemverPatch, dexi_string_get_cstr(uptime),
               static_cast<unsigned long long>(status->boot_timestamp));
    dexi_string_free(uptime);
}

// One row serves both forms of the request: the name is the key in the full status and also the
// path that asks for this section alone.
struct StatusSection {
    const char* name;
    void (*print)(NetConn* c, const ApiStatusCtx* status);
    bool (*exists)();  // null: always in the image
};

// The order here is the order of the sections in the full reply.
const StatusSection kSections[] = {
    {"device", print_device, nullptr},
    {"firmware", print_firmware, nullptr},
    {"system", print_system, nullptr},
    {"power", print_power, power_exists},
};

// Whether a string of the JSON text holds the escape of a NUL ("\u0000"), which a parsed C string
// cannot show.
bool json_text_has_nul(NetStr text) {
    bool in_string = false;
    for (size_t i = 0; i < text.len; i++) {
        char ch = text.ptr[i];
        if (ch == '"') {
            in_string = !in_string;
        } else if (in_string && ch == '\\' && i + 1 < text.len) {
            if (text.ptr[i + 1] == 'u' && i + 5 < text.len && memcmp(text.ptr + i + 2, "0000", 4) == 0) return true;
            i++;  // the escaped character
        }
    }
    return false;
}

bool section_exists(const StatusSection& section) { return section.exists == nullptr || section.exists(); }

// A JSON reply whose body is printed piece by piece: it is built at the end of the send buffer,
// then moved behind its status line once its length is known.
void reply_json_built(NetConn* c, int status, const std::function<void()>& build) {
    // Earlier output may still wait in the send buffer, so the body begins at the present end and
    // not at zero.
    size_t start = c->send.len;
    build();
    // Copied out before the buffer is cut back, because the reply's status line and headers are
    // about to be written over the same bytes.
    std::string body(reinterpret_cast<const char*>(c->send.buf) + start, c->send.len - start);
    // Takes the loose body out of the buffer again. Without this it would go out ahead of its own
    // status line and then a second time behind it.
    c->send.len = start;
    // Passed through "%s" so that a percent sign in the body, for example in a device name, is not
    // read as a format.
    net_http_reply(c, status, HTTP_JSON_HEADERS, "%s", body.c_str());
}

}  // namespace

void web_srv_set_device_name(const WebSrvDeviceName* device_name) {
    g_device_name = device_name != nullptr ? device_name : &kRecordDeviceName;
}

// Each unit is cut to its range except the days, which grow freely. For 93784 seconds: 1 day, 26 %
// 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds, giving "01d 02h 03m 04s".
void http_api_format_uptime(uint32_t seconds, DexiString* out) {
    dexi_string_printf(out, "%02lud %02luh %02lum %02lus", static_cast<unsigned long>(seconds / 86400),
                       static_cast<unsigned long>(seconds / 3600 % 24), static_cast<unsigned long>(seconds / 60 % 60),
                       static_cast<unsigned long>(seconds % 60));
}

bool http_api_version_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    // Routing goes by plain prefix, so "versions" also arrives here, with "s" as the rest.
    // Returning false lets the search go on.
    if (!dexi_string_empty(path)) return false;
    // The number is written out here, while the system section and the version check use the
    // kApiSemver constants, so a new version touches both places.
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "{%s}\n", "\"api_semver\":\"12.0.0\"");
    return true;
}

// Runs once, when http_handler_add puts the status handler into the root's list. The time is kept
// from then on and not read again for each request.
void* http_api_status_alloc(void) {
    auto* status = static_cast<ApiStatusCtx*>(calloc(1, sizeof(ApiStatusCtx)));
    status->boot_timestamp = dexi_hal_rtc_get_timestamp();
    return status;
}

void http_api_status_free(void* ctx) { free(ctx); }

bool http_api_status_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void* ctx) {
    auto* status = static_cast<ApiStatusCtx*>(ctx);
    // Stays null for the full status; otherwise it points into the constant table, so it remains
    // valid after the loop.
    const StatusSection* only = nullptr;
    if (!dexi_string_empty(path)) {
        for (const StatusSection& section : kSections) {
            // An unknown name and a section whose service is absent end the same way: nothing is
            // chosen and the request is declined.
            if (dexi_string_equal_str(path, section.name) && section_exists(section)) only = &section;
        }
        if (only == nullptr) return false;  // the static files get their chance (and say 404)
    }
    // Capturing by reference works because the builder runs before reply_json_built returns.
    reply_json_built(c, 200, [&] {
        // A section asked for by name is sent as the bare object, without its name around it.
        if (only != nullptr) {
            only->print(c, status);
            net_printf(c, "\n");
            return;
        }
        // The first section printed opens the object with "{" and later ones put a comma instead.
        // Device, firmware and system are always present, so the closing brace always has a
        // partner.
        const char* separator = "{";
        for (const StatusSection& section : kSections) {
            if (!section_exists(section)) continue;
            net_printf(c, "%s\"%s\":", separator, section.name);
            section.print(c, status);
            separator = ",";
        }
        net_printf(c, "}\n");
    });
    return true;
}

bool http_api_name_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;
    DexiString* name = dexi_string_alloc();
    if (method == HttpMethodGet) {
        g_device_name->get(name);
        reply_json_built(c, 200, [&] {
            net_printf(c, "{\"name\":");
            net_print_json_str(c, dexi_string_get_cstr(name), dexi_string_size(name));
            net_printf(c, "}\n");
        });
    } else if (method == HttpMethodPost) {
        cJSON* body = json_document_parse_object(hm->body.ptr, hm->body.len, nullptr);
        const cJSON* field = cJSON_GetObjectItemCaseSensitive(body, "name");
        if (!cJSON_IsString(field)) {
            http_reply_error(c, 400, "Bad Request");
        } else if (json_text_has_nul(hm->body)) {
            // The parsed text ends at the NUL; the name as sent breaks the naming rules.
            static constexpr char kNul[] = "Disallowed character: \0";
            reply_json_built(c, 400, [&] {
                net_printf(c, "{\"error\":");
                net_print_json_str(c, kNul, sizeof(kNul) - 1);
                net_printf(c, "}\n");
            });
        } else {
            DexiString* error = dexi_string_alloc();
            dexi_string_set_str(name, field->valuestring);
            if (g_device_name->set(name, error)) {
                http_reply_ok(c);
            } else {
                // The service's reasons are plain text, but a name may be quoted in them.
                reply_json_built(c, 400, [&] {
                    net_printf(c, "{\"error\":");
                    net_print_json_str(c, dexi_string_get_cstr(error), dexi_string_size(error));
                    net_printf(c, "}\n");
                });
            }
            dexi_string_free(error);
        }
        cJSON_Delete(body);
    } else {
        http_reply_error(c, 405, "Method Not Allowed");
    }
    dexi_string_free(name);
    return true;
}
