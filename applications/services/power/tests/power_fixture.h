// Scenes for the power service: the board's power models attached, the service running in
// virtual time, and what it publishes heard by the test. Call from inside firmware_test_run.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "models/power/power_board.h"
#include "power/power.h"

// What the service published while the listener lived: it stops listening when it goes, so an
// event published after a scenario returned never reaches a dead listener.
struct PowerHeard {
    PowerHeard() = default;
    PowerHeard(const PowerHeard&) = delete;
    PowerHeard& operator=(const PowerHeard&) = delete;
    ~PowerHeard() {
        if (subscription != nullptr) dexi_pubsub_unsubscribe(pubsub, subscription);
    }

    std::vector<PowerEventType> events;
    DexiPubSub* pubsub = nullptr;
    DexiPubSubSubscription* subscription = nullptr;
    size_t count(PowerEventType type) const {
        size_t n = 0;
        for (PowerEventType event : events) n += event == type;
        return n;
    }
};

inline void power_fixture_listen(const void* message, void* context) {
    static_cast<PowerHeard*>(context)->events.push_back(static_cast<const PowerEvent*>(message)->type);
}

// Attaches fresh models and starts the service as the image does; `heard` (optional) hears its
// events from the start.
inline Power* start_power(const PowerBoardConfig& config = {}, PowerHeard* heard = nullptr) {
    power_board_attach(config);
    DexiThread* thread = dexi_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
    dexi_thread_start(thread);
    auto* power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    if (heard != nullptr) {
        heard->pubsub = power_get_pubsub(power);
        heard->subscription = dexi_pubsub_subscribe(heard->pubsub, power_fixture_listen, heard);
    }
    return power;
}

// Runs `act` on the models under their lock.
template <typename Act>
auto with_models(Act act) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    return act();
}

inline PowerInfo info_of(Power* power) {
    PowerInfo info{};
    power_get_info(power, &info);
    return info;
}

inline PowerPdInfo pd_info_of(Power* power) {
    PowerPdInfo info{};
    power_get_pd_info(power, &info);
    return info;
}

// A Power Delivery source offering `offers` ("5V@3A" style is the simulator's; here plain structs).
inline UsbSourceConfig pd_source(std::vector<PdOffer> offers, uint8_t revision = 2) {
    UsbSourceConfig usb;
    usb.rp_level = 3;
    usb.offers = std::move(offers);
    usb.spec_revision = revision;
    return usb;
}

inline PdOffer fixed_offer(uint32_t mv, uint32_t ma) {
    PdOffer offer;
    offer.min_mv = offer.max_mv = mv;
    offer.max_ma = ma;
    return offer;
}
inline PdOffer pps_offer(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    PdOffer offer{};
    offer.programmable = true;
    offer.min_mv = min_mv;
    offer.max_mv = max_mv;
    offer.max_ma = ma;
    return offer;
}

// The source's side of the cable as text, one message per line.
inline std::string source_trace() {
    return with_models([] {
        std::string text;
        for (const PdTraceEntry& entry : power_board_usb().trace()) {
            text += std::to_string(entry.at_us / 1000) + (entry.from_source ? " src " : " snk ") + entry.text + "\n";
        }
        return text;
    });
}

inline size_t count_in(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}
