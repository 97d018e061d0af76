// DexiState: subscribers see the current item at once and every change after it, in subscription
// order; changes in place are announced on release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi/core/state.h"
#include "firmware_test.h"
#include "kernel/exit_status.h"

namespace {

// Follows one brightness value through a DexiState and records each notification as text. Both
// subscribers write to the same journal, so it shows the order between them as well as the levels
// they saw. The item is changed once by copying in a new value and once in place between acquire
// and release.
struct Brightness {
    int level;
    bool automatic;
};

struct Subscriber {
    std::string name;
    std::vector<std::string>* journal;
};

void note_item(const void* item, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    const auto* brightness = static_cast<const Brightness*>(item);
    subscriber->journal->push_back(subscriber->name + ":" + std::to_string(brightness->level));
}

TEST(State, SubscribersSeeTheCurrentItemThenEveryChangeInOrder) {
    firmware_test_run([] {
        std::vector<std::string> journal;
        Subscriber first{"first", &journal};
        Subscriber second{"second", &journal};
        DexiState* state = dexi_state_alloc(sizeof(Brightness));
        Brightness brightness = {40, false};
        // Set before anyone subscribes, so the journal starts with the 40 delivered by the
        // subscriptions themselves.
        dexi_state_set(state, &brightness);

        DexiStateSub* first_sub = dexi_state_subscribe(state, note_item, &first);
        DexiStateSub* second_sub = dexi_state_subscribe(state, note_item, &second);
        brightness.level = 70;
        dexi_state_set(state, &brightness);

        // The pointer leads to the state's own item, so writing 90 changes it directly.
        // Subscribers hear of it when the release follows, which must pair with this acquire.
        auto* in_place = static_cast<Brightness*>(dexi_state_acquire(state));
        in_place->level = 90;
        dexi_state_release(state);

        dexi_state_unsubscribe(first_sub);
        brightness.level = 10;
        dexi_state_set(state, &brightness);

        // Two entries per level for 40, 70 and 90, then 10 for the second subscriber alone, as the
        // first had left by then.
        std::vector<std::string> expected = {"first:40",  "second:40", "first:70", "second:70",
                                             "first:90",  "second:90", "second:10"};
        EXPECT_EQ(journal, expected);

        Brightness copy = {};
        dexi_state_get(state, &copy);
        EXPECT_EQ(copy.level, 10);
        dexi_state_unsubscribe(second_sub);
        dexi_state_free(state);
    });
}

TEST(State, ReleaseWithoutAcquireStopsTheSystem) {
    EXPECT_EXIT(firmware_test_run([] { dexi_state_release(dexi_state_alloc(4)); }),
                testing::ExitedWithCode(kExitStatusHalt), "dexi_check failed");
}

}  // namespace
