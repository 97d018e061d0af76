// "device_info": the product name, the board's property listing, and the co-processor's store.
#include <cstdio>

#include "board_cli/board_cli.h"
#include "dexi/core/record.h"
#include "dexi_hal/version.h"
#include "sl_info/sl_info.h"

namespace {

constexpr char kProductName[] = "KUVO Bar";

void print_property(const char* key, const char* value, bool, void*) { printf("%-30s: %s\r\n", key, value); }

}  // namespace

void board_cli_device_info(PipeSide*, DexiString*, void*) {
    print_property("name", kProductName, false, nullptr);
    dexi_hal_info_get(print_property, '_', nullptr);
    // The store answers once the co-processor has reported; a store that never appeared counts
    // as an error rather than a wait.
    SlInfoStatus status = SlInfoStatusNotReady;
    if (dexi_record_exists(RECORD_SL_INFO)) {
        auto* sl_info = static_cast<SlInfo*>(dexi_record_open(RECORD_SL_INFO));
        status = sl_info_get_values(sl_info, print_property, nullptr);
        dexi_record_close(RECORD_SL_INFO);
    }
    print_property("sl_intercom_status", status == SlInfoStatusOk ? "ok" : "error", true, nullptr);
}
