// One network time update on the calling thread, and the short-lived thread the time service runs
// it on. The SNTP client checks the answer; this file bounds the whole update, turns the client's
// outcome into a TimeUpdateStatus and sets the RTC.
#include "sntp_update/sntp_time_update.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "dexi_hal/rtc.h"
#include "dexi_hal/version.h"
#include "net_engine/net_sntp.h"
#include "net_lwip/net_lwip_datagram.h"
#include "network/network.h"

namespace {

constexpr char kTag[] = "SntpTimeUpdate";
constexpr uint16_t kYearFirst = 2000;
constexpr uint16_t kYearLast = 2099;

struct UpdateStart {
    char server_address[kNetSntpHostMax + 16];
    SntpTimeUpdateCallback callback;
    void* context;
};

// The build record's date ("YYYY-MM-DD") at midnight UTC; 0 when the image has none.
uint64_t build_date_ms() {
    const Version* version = version_get();
    unsigned year = 0, month = 0, day = 0;
    if (version == nullptr || version_get_builddate(version) == nullptr ||
        sscanf(version_get_builddate(version), "%4u-%2u-%2u", &year, &month, &day) != 3) {
        return 0;
    }
    DateTimeMs date{};
    date.date_time.date.year = uint16_t(year);
    date.date_time.date.month = uint8_t(month);
    date.date_time.date.dayofmonth = uint8_t(day);
    return dexi_hal_rtc_datetime_to_timestamp_ms(&date);
}

TimeUpdateStatus finish(NetSntpClient* client, NetSntpState state) {
    switch (state) {
    case NetSntpStateTime:
        if (sntp_time_update_set_rtc(net_sntp_client_time_ms(client))) return SntpTimeUpdateStatusOk;
        dexi_log_print_format(DexiLogLevelError, kTag, "SNTP error: %s", "time outside 2000 to 2099");
        return SntpTimeUpdateStatusError;
    case NetSntpStateError:
        dexi_log_print_format(DexiLogLevelError, kTag, "SNTP error: %s", net_sntp_client_reason(client));
        return SntpTimeUpdateStatusError;
    case NetSntpStateNoAnswer:
    case NetSntpStatePending:
        dexi_log_print_format(DexiLogLevelWarn, kTag, "SNTP time update timeout");
        return SntpTimeUpdateStatusTimeout;
    }
    return SntpTimeUpdateStatusNone;
}

int32_t update_thread(void* context) {
    UpdateStart start = *static_cast<UpdateStart*>(context);
    free(context);
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Thread started");
    const TimeUpdateStatus status = sntp_time_update_run(start.server_address);
    network_deinit_current_thread();
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Stopping thread...");
    if (start.callback != nullptr) start.callback(status, start.context);
    return 0;
}

void update_thread_state_changed(DexiThread* thread, DexiThreadState state, void*) {
    if (state != DexiThreadStateStopped) return;
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Thread stopped");
    dexi_thread_free(thread);
}

}  // namespace

bool sntp_time_update_set_rtc(uint64_t time_ms) {
    const DateTimeMs exact = dexi_hal_rtc_timestamp_ms_to_datetime(time_ms);
    if (exact.date_time.date.year < kYearFirst || exact.date_time.date.year > kYearLast) return false;
    const uint64_t previous_ms = dexi_hal_rtc_get_timestamp_ms();
    dexi_hal_rtc_set_datetime(&exact);
    const DateTime& t = exact.date_time;
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Exact UTC time: %04hu-%02hhu-%02hhu %02hhu:%02hhu:%02hhu.%03hu",
                          t.date.year, t.date.month, t.date.dayofmonth, t.time.hour, t.time.minute, t.time.second,
                          exact.millis);
    const bool earlier = time_ms < previous_ms;
    const unsigned long long difference = earlier ? previous_ms - time_ms : time_ms - previous_ms;
    dexi_log_print_format(DexiLogLevelInfo, kTag, "RTC time adjusted by %c%llu.%03llu seconds", earlier ? '-' : '+',
                          difference / 1000, difference % 1000);
    return true;
}

TimeUpdateStatus sntp_time_update_run(const char* server_address) {
    dexi_check(server_address != nullptr);
    const NetDatagramTransport transport = net_lwip_datagram_transport();
    NetSntpClient* client = net_sntp_client_alloc(&transport);
    const uint32_t started = dexi_get_tick();
    NetSntpState state = net_sntp_client_request(client, server_address, dexi_hal_rtc_get_timestamp_ms(), build_date_ms());
    while (state == NetSntpStatePending) {
        const uint32_t elapsed = dexi_get_tick() - started;
        if (elapsed >= kSntpTimeUpdateLimitMs) break;
        const uint32_t left = kSntpTimeUpdateLimitMs - elapsed;
        state = net_sntp_client_poll(client, left < kSntpTimeUpdatePollMs ? left : kSntpTimeUpdatePollMs);
    }
    const TimeUpdateStatus status = finish(client, state);
    net_sntp_client_free(client);
    dexi_record_close(RECORD_NETWORK);
    return status;
}

void sntp_time_update_start(const char* server_address, SntpTimeUpdateCallback callback, void* context) {
    dexi_check(server_address != nullptr && strlen(server_address) < sizeof(UpdateStart::server_address));
    auto* start = static_cast<UpdateStart*>(calloc(1, sizeof(UpdateStart)));
    snprintf(start->server_address, sizeof start->server_address, "%s", server_address);
    start->callback = callback;
    start->context = context;
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Starting thread...");
    DexiThread* thread = dexi_thread_alloc_ex("SntpTimeUpdate", kSntpTimeUpdateStackSize, update_thread, start);
    dexi_thread_set_state_callback(thread, update_thread_state_changed);
    dexi_thread_start(thread);
}
