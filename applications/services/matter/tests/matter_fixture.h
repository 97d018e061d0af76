// Scenes with the Matter service: the storage service on a card of the test's own, the link with
// the board's co-processor model (its Matter stack on channel 8), and the service as the table
// starts it, in virtual time. Call the helpers from inside a scenario (StorageTest::run).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "intercom/tests/intercom_fixture.h"
#include "matter/matter.h"
#include "models/coprocessor/matter_channel.h"
#include "storage/tests/storage_fixture.h"

class MatterTest : public StorageTest {
protected:
    // Starts the link and the service (prepare the model's Matter stack in `prepare`) and waits for
    // the record, which exists once the initialization is answered or has timed out.
    static MatterSrv* start_matter(const std::function<void(MatterChannel&)>& prepare = [](MatterChannel&) {}) {
        start_link({}, [&](Coprocessor& peer) {
            prepare(*dynamic_cast<MatterChannel*>(peer.channel(MatterChannel::kId)));
        });
        start_service("MatterSrv", 4096, matter_srv);
        return static_cast<MatterSrv*>(dexi_record_open(RECORD_MATTER));
    }

    static MatterChannel& model() { return *coprocessor_matter(); }

    // Every event the service publishes, in order, as "switch on", "switch off" or "status N".
    struct EventLog {
        explicit EventLog(MatterSrv* matter) : matter(matter) {
            subscription = dexi_pubsub_subscribe(matter_get_pubsub(matter), on_event, this);
        }
        ~EventLog() { dexi_pubsub_unsubscribe(matter_get_pubsub(matter), subscription); }
        static void on_event(const void* message, void* context) {
            const auto* event = static_cast<const MatterEvent*>(message);
            static_cast<EventLog*>(context)->events.push_back(
                event->type == MatterEventTypeSwitchState
                    ? std::string("switch ") + (event->switch_state.value ? "on" : "off")
                    : "status " + std::to_string(event->commissioning.status));
        }
        MatterSrv* matter;
        DexiPubSubSubscription* subscription;
        std::vector<std::string> events;
    };
};
