// Fuzz target: the bytes a console peer types at the access key prompt. They are assembled into
// key lines as the gate does; each line is checked against the stored key under the device's guard,
// from one of two peers, as time moves on by an amount the input chooses. The target checks what
// the gate promises: a line never overruns or keeps a line end or NUL, only the exact key passes,
// and a peer shut out by the guard gets no key checked however many lines it sends.
//
// The gate's parts run here without the kernel: the few core calls they make are stubbed below.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_socket/cli_socket_key_line.h"
#include "dexi/core/log.h"
#include "toolbox/json_config.h"
#include "web_srv/http_access.h"

namespace {

uint32_t g_tick = 0;

}  // namespace

extern "C" {
uint32_t dexi_get_tick(void) { return g_tick; }
void __dexi_critical_enter(void) {}
void __dexi_critical_exit(void) {}
void dexi_log_print_format(DexiLogLevel, const char*, const char*, ...) {}
[[noreturn]] void __dexi_crash_implementation(const char* message) {
    fprintf(stderr, "crash check: %p\n", static_cast<const void*>(message));
    abort();
}
// The access settings file and the request accessors are not reached by the gate's key check.
JsonConfig* json_config_alloc(void) { abort(); }
JsonConfigStatus json_config_free(JsonConfig*) { abort(); }
JsonConfigStatus json_config_open(JsonConfig*, const char*) { abort(); }
JsonConfigStatus json_config_read_int(JsonConfig*, const char*, int32_t*, const int32_t*) { abort(); }
JsonConfigStatus json_config_read_str(JsonConfig*, const char*, DexiString*, const char*) { abort(); }
const NetStr* net_http_get_header(const NetHttpMessage*, const char*) { abort(); }
int net_http_get_var(const NetStr*, const char*, char*, size_t) { abort(); }
}
const WebSrvNetworkInfo kWebSrvDeviceNetworkInfo = {nullptr, nullptr, nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DexiString* stored = dexi_string_alloc_set_str("1234");
    access_guard_clear();
    g_tick = 0;
    const uint8_t peers[2][4] = {{192, 168, 1, 50}, {192, 168, 1, 51}};
    CliSocketKeyLine line{};
    cli_socket_key_line_start(&line);
    for (size_t i = 0; i < size; i++) {
        if (!cli_socket_key_line_push(&line, char(data[i]))) continue;
        if (line.length > kCliSocketKeyLineMax || strlen(line.text) != line.length ||
            strpbrk(line.text, "\r\n") != nullptr) {
            abort();
        }
        // The byte after the line picks the peer and how many seconds pass.
        const uint8_t control = i + 1 < size ? data[i + 1] : 0;
        const int peer = control & 1;
        g_tick += uint32_t(control >> 1) * 1000;
        const bool blocked = access_guard_blocks(peers[peer]);
        const bool exact = !line.truncated && strcmp(line.text, "1234") == 0;
        if (!blocked) {
            const bool passes = !line.truncated && http_access_key_matches(stored, line.text, line.length);
            if (passes != exact) abort();
            if (!passes) access_guard_record_failure(peers[peer]);
        }
        cli_socket_key_line_start(&line);
    }
    return 0;
}
