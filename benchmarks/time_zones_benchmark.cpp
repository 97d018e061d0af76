// The time-zone engine's cost: instructions per offset lookup (a zone and a moment spread over
// the table's hundred years) and per compilation of the zone list, and the table's size.
// Run through benchmarks/time_zones_benchmark.sh for the instruction counts (callgrind); alone it
// prints host times.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "time_zones/datetime.h"
#include "time_zones/tzutil.h"
#include "time_zones/utz.h"

namespace {

constexpr int kLookups = 10000;
constexpr int kLists = 100;

struct Moment {
    utz_zone_t zone;
    DateTime at;
};

std::vector<Moment> moments() {
    std::vector<utz_zone_t> zones;
    for (const char* name = utz_next_zone_name(nullptr); name; name = utz_next_zone_name(name)) {
        utz_zone_t zone{};
        utz_get_zone_by_name(name, &zone);
        zones.push_back(zone);
    }
    std::vector<Moment> result;
    uint64_t timestamp = 946684800;  // 2000
    for (int i = 0; i < kLookups; ++i) {
        timestamp += 315569;  // about 3.65 days: ten thousand steps cover a hundred years
        result.push_back({zones[static_cast<size_t>(i) % zones.size()], datetime_timestamp_to_datetime(timestamp)});
    }
    return result;
}

void measure(const char* name, int count, const std::function<void()>& run) {
    run();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    run();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name);
    if (RUNNING_ON_VALGRIND) return;
    const auto start = std::chrono::steady_clock::now();
    run();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-22s %10.1f ns each (%d)\n", name, ns / count, count);
}

}  // namespace

int main() {
    const std::vector<Moment> all = moments();
    volatile int32_t sink = 0;
    measure("offset_lookup", kLookups, [&] {
        for (const Moment& moment : all) {
            utz_offset_t offset{};
            utz_get_current_offset(&moment.zone, &moment.at, &offset);
            sink = sink + offset.hours;
        }
    });
    const DateTime at = datetime_timestamp_to_datetime(1767225600);
    measure("zone_list", kLists, [&] {
        for (int i = 0; i < kLists; ++i) {
            TzutilTzInfoList list = tzutil_compile_zone_list(&at);
            sink = sink + static_cast<int32_t>(list.count);
            tzutil_info_list_free(&list);
        }
    });
    if (!RUNNING_ON_VALGRIND) {
        std::printf("table: %zu bytes, %zu zones, tzdata %s\n", utz_table_size(), utz_zone_count(), kUtzTzdataVersion);
    }
    return 0;
}
