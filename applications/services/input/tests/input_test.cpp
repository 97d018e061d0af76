// The input service in virtual time, fed by the co-processor model's key relay: key events by how
// long a key is held, the mode switch, the wheel, malformed messages, and the "input" command.
#include <gtest/gtest.h>

#include <cstdlib>

#include <functional>
#include <string>
#include <vector>

#include "cli/tests/cli_session.h"
#include "dexi/core/pubsub.h"
#include "firmware_test.h"
#include "input/input.h"
#include "intercom/tests/intercom_fixture.h"
#include "kernel/machine.h"

namespace {

// Runs the input service in virtual time and compares the key events a subscriber hears with the
// expected ones. Each scenario runs inside firmware_test_run: start_input brings up the link and
// the service, the co-processor model or an interrupt then drives keys, and a delay lets the
// service publish before the listener's record is checked. The command tests go through
// with_session, which puts a command-line session on top of the same setup.
struct Heard {
    uint32_t at_ms;
    InputEvent event;
};

struct Listener {
    std::vector<Heard> heard;
};

// Stamps the event with the tick at delivery and copies it, because a publisher may pass a local
// variable, as input_cli_send does.
void listen(const void* message, void* context) {
    static_cast<Listener*>(context)->heard.push_back({dexi_get_tick(), *static_cast<const InputEvent*>(message)});
}

// The link and the input service up, with `listener` subscribed to the key events.
Input* start_input(Listener* listener) {
    start_link();
    start_service("InputSrv", 1024, input_srv);
    auto* input = static_cast<Input*>(dexi_record_open(RECORD_INPUT));
    // The subscription lasts until the run ends, so the listener has to outlive every delay in the
    // scenario.
    dexi_pubsub_subscribe(static_cast<DexiPubSub*>(dexi_record_open(RECORD_INPUT_EVENTS)), listen, listener);
    // No key may be relayed before the model reports the input channel as ready, or a case could
    // lose its first event.
    EXPECT_TRUE(wait_until([] { return coprocessor()->device_ready(IntercomChannelIdInput); }));
    // The co-processor's own start-up frames (one announcement per channel it serves) are on the
    // line before any key it relays, so timings are measured from a quiet link.
    dexi_delay_ms(20);
    return input;
}

// The state is a single byte, so the buffer it is read into must be exactly that size.
uint8_t switch_position(Input* input) {
    uint8_t position;
    dexi_state_get(input_get_switch_pos(input), &position);
    return position;
}

struct Expected {
    InputKey key;
    InputType type;
    uint32_t after_ms;  // since the first event
};

// Gives one line per event, such as "InputKeyOk InputTypeLong @1300 #1", so a failed check shows
// the whole sequence and not just the entry that differed.
std::string describe(const std::vector<Heard>& heard) {
    std::string text;
    for (const Heard& h : heard) {
        text += std::string(input_get_key_name(h.event.key)) + " " + input_get_type_name(h.event.type) + " @" +
                std::to_string(h.at_ms) + " #" + std::to_string(h.event.sequence_number) + "\n";
    }
    return text;
}

// Times are compared relative to the first event heard, which cancels the delay of the link. The
// size check makes each table row the complete list, so an extra event fails as surely as a
// missing one.
TEST(Input, KeyEventsFollowWhatTheCoprocessorRelays) {
    const struct {
        const char* name;
        std::function<void(Coprocessor&)> act;
        std::vector<Expected> events;
        uint8_t switch_position;
    } cases[] = {
        {"Ok held 700 ms",
         [](Coprocessor& peer) {
             // The timer passes 300, 450 and 600 ms, giving one Long and two Repeats; the next
             // Repeat would come at 750, after the release. Since the Long was published, there is
             // no Short.
             peer.press_button(CoprocessorButton::Ok);
             dexi_delay_ms(700);
             peer.release_button(CoprocessorButton::Ok);
         },
         {{InputKeyOk, InputTypePress, 0},
          {InputKeyOk, InputTypeLong, 300},
          {InputKeyOk, InputTypeRepeat, 450},
          {InputKeyOk, InputTypeRepeat, 600},
          {InputKeyOk, InputTypeRelease, 700}},
         kInputSwitchPositionUnknown},
        {"Back pressed 200 ms",
         [](Coprocessor& peer) {
             // At 200 ms the timer has counted once, at 150, and the Long at 300 is still ahead,
             // so the release publishes Short and then Release.
             peer.press_button(CoprocessorButton::Back);
             dexi_delay_ms(200);
             peer.release_button(CoprocessorButton::Back);
         },
         {{InputKeyBack, InputTypePress, 0}, {InputKeyBack, InputTypeShort, 200}, {InputKeyBack, InputTypeRelease, 200}},
         kInputSwitchPositionUnknown},
        {"an encoder message of step +3 is one step up",
         [](Coprocessor& peer) { peer.send_input_message({2, 0, 3, 0}); },
         {{InputKeyUp, InputTypePress, 0}, {InputKeyUp, InputTypeShort, 0}, {InputKeyUp, InputTypeRelease, 0}},
         kInputSwitchPositionUnknown},
        {"an encoder message of step 0 counts as down",
         [](Coprocessor& peer) { peer.send_input_message({2, 0, 0, 0}); },
         {{InputKeyDown, InputTypePress, 0}, {InputKeyDown, InputTypeShort, 0}, {InputKeyDown, InputTypeRelease, 0}},
         kInputSwitchPositionUnknown},
        {"an encoder message of step -300 is one step down",
         [](Coprocessor& peer) { peer.send_input_message({2, 0, 0xd4, 0xfe}); },
         {{InputKeyDown, InputTypePress, 0}, {InputKeyDown, InputTypeShort, 0}, {InputKeyDown, InputTypeRelease, 0}},
         kInputSwitchPositionUnknown},
        {"switch to position 2",
         [](Coprocessor& peer) { peer.set_switch_position(2); },
         {{InputKeyOff, InputTypePress, 0}, {InputKeyOff, InputTypeShort, 0}, {InputKeyOff, InputTypeRelease, 0}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        firmware_test_run([&] {
            Listener listener;
            Input* input = start_input(&listener);
            c.act(*coprocessor());
            // Waits for more than three timer periods after the action, so a timer left running
            // after the release would publish extra events and break the size check.
            dexi_delay_ms(500);

            // Has to stop the scenario on a mismatch, as the loop indexes both lists by the same
            // counter. It leaves only this lambda, so the remaining cases still run.
            ASSERT_EQ(listener.heard.size(), c.events.size()) << describe(listener.heard);
            for (size_t i = 0; i < c.events.size(); ++i) {
                const Heard& heard = listener.heard[i];
                EXPECT_EQ(heard.event.key, c.events[i].key) << describe(listener.heard);
                EXPECT_EQ(heard.event.type, c.events[i].type) << describe(listener.heard);
                // A relayed release crosses the link a frame slot apart from the press: within 1 ms.
                EXPECT_NEAR(heard.at_ms - listener.heard[0].at_ms, c.events[i].after_ms, 1) << describe(listener.heard);
                EXPECT_EQ(heard.event.sequence_source, 0);
                EXPECT_EQ(heard.event.sequence_number, listener.heard[0].event.sequence_number);
            }
            // Zero is the number carried by events from the "send" command, so a key from the
            // hardware must not use it.
            EXPECT_NE(listener.heard[0].event.sequence_number, 0u);
            EXPECT_EQ(switch_position(input), c.switch_position);
        });
    }
}

// Overlaps two keys: Start goes down, the switch moves to position 4 (4 + 7 = 11,
// InputKeySettings), then Start comes up. If Start has number n, Settings takes n + 1, and Start's
// late Short and Release must still carry n.
TEST(Input, EveryPressHasItsOwnSequenceNumber) {
    firmware_test_run([&] {
        Listener listener;
        start_input(&listener);
        coprocessor()->press_button(CoprocessorButton::Start);
        coprocessor()->set_switch_position(4);
        dexi_delay_ms(50);
        coprocessor()->release_button(CoprocessorButton::Start);
        dexi_delay_ms(50);

        ASSERT_EQ(listener.heard.size(), 6u) << describe(listener.heard);
        const uint32_t start_press = listener.heard[0].event.sequence_number;
        for (const Heard& heard : listener.heard) {
            EXPECT_EQ(heard.event.sequence_number, start_press + (heard.event.key == InputKeySettings ? 1 : 0))
                << describe(listener.heard);
        }
    });
}

// A turn of the wheel reaches applications step by step, whatever its size: each step is a key
// of its own, and no turn is no key.
TEST(Input, EveryStepOfAWheelTurnIsAKeyOfItsOwn) {
    const struct {
        int16_t steps;
        InputKey key;
    } cases[] = {{-3, InputKeyDown}, {4, InputKeyUp}, {1, InputKeyUp}, {0, InputKeyUp}};
    for (const auto& c : cases) {
        SCOPED_TRACE("wheel " + std::to_string(c.steps));
        firmware_test_run([&] {
            Listener listener;
            start_input(&listener);
            // The decoder makes one key of a message whatever its step count, so a turn of -3 can
            // give three keys only as three messages. A turn of 0 must send none, since a zero
            // step would decode as down.
            coprocessor()->turn_wheel(c.steps);
            dexi_delay_ms(200);

            const size_t steps = static_cast<size_t>(std::abs(c.steps));
            ASSERT_EQ(listener.heard.size(), 3 * steps) << describe(listener.heard);
            // Events come in threes: index 7 is in step 7 / 3 = 2 and has type 7 % 3 = 1, a Short
            // numbered two above the first.
            for (size_t i = 0; i < listener.heard.size(); ++i) {
                const InputType types[] = {InputTypePress, InputTypeShort, InputTypeRelease};
                EXPECT_EQ(listener.heard[i].event.key, c.key) << describe(listener.heard);
                EXPECT_EQ(listener.heard[i].event.type, types[i % 3]) << describe(listener.heard);
                EXPECT_EQ(listener.heard[i].event.sequence_number, listener.heard[0].event.sequence_number + i / 3)
                    << describe(listener.heard);
            }
        });
    }
}

TEST(Input, MalformedMessagesAreDroppedWithoutTouchingOtherKeys) {
    firmware_test_run([&] {
        Listener listener;
        Input* input = start_input(&listener);
        const std::vector<std::vector<uint8_t>> malformed = {
            {0, 0, 0},           // too short
            {0, 0, 0, 0, 0},     // too long
            {0, 0, 3, 0},        // no such button
            {0, 0, 0, 2},        // no such action
            {1, 0, 5, 0},        // switch position beyond the switch: would be another key's release
            {1, 0, 255, 0},
            {3, 0, 0, 0},        // no such device
        };
        // The decoder is given no size, so the first two messages have to be refused before it is
        // called; the other five have the right length and fail on their values.
        for (const auto& message : malformed) coprocessor()->send_input_message(message);
        // A valid step after the bad messages shows that the service still works, and its three
        // events must be the only ones heard.
        coprocessor()->turn_wheel(1);
        dexi_delay_ms(100);

        ASSERT_EQ(listener.heard.size(), 3u) << describe(listener.heard);
        for (const Heard& heard : listener.heard) EXPECT_EQ(heard.event.key, InputKeyUp);
        // Positions 5 and 255 were refused, so neither may have been stored as the switch
        // position.
        EXPECT_EQ(switch_position(input), kInputSwitchPositionUnknown);
        size_t dropped = 0;
        const std::string log = firmware_test_log();
        // Counts the log lines that report a drop, moving one character past each match so the
        // search ends. There must be one for each malformed message, so none vanishes silently.
        for (size_t at = log.find("[Input] \x1b[0mDropped"); at != std::string::npos; at = log.find("[Input] \x1b[0mDropped", at + 1)) {
            ++dropped;
        }
        EXPECT_EQ(dropped, malformed.size()) << log;
    });
}

// A key held while its release is lost ends with Release alone (no Short: the press did not
// complete), and nothing of it follows.
TEST(Input, AHeldKeyWhoseReleaseIsLostIsReleased) {
    // The times follow from the 1000 ms hold. A failed link releases the key at once. A lost
    // release waits for the 10 s limit, seen only when the 150 ms timer counts: 66 periods make
    // 9900, still short, and 67 make 10050. The second press comes 200 ms after the lost release,
    // hence 1200.
    const struct {
        const char* name;
        std::function<void(Coprocessor&)> lose_release;
        uint32_t released_after_ms;  // since the press
        const char* why;
    } cases[] = {
        {"the link fails on a corrupt frame",
         [](Coprocessor& peer) {
             // The fault applies to the next frame sent, so it has to be armed before the release.
             peer.corrupt_next_frame();
             peer.release_button(CoprocessorButton::Ok);
         },
         1000, "the co-processor link failed"},
        {"the release frame is dropped",
         [](Coprocessor& peer) {
             peer.drop_next_frame();
             peer.release_button(CoprocessorButton::Ok);
         },
         10050, "no release from the co-processor"},
        {"the co-processor falls silent for good while the key is held",
         [](Coprocessor& peer) {
             peer.set_silent(true);
             peer.release_button(CoprocessorButton::Ok);
         },
         10050, "no release from the co-processor"},
        {"a short silence swallows the release; the next press ends the old one",
         [](Coprocessor& peer) {
             peer.set_silent(true);
             peer.release_button(CoprocessorButton::Ok);
             dexi_delay_ms(200);
             peer.set_silent(false);
             // This press must first end the old one with a Release under the old sequence number,
             // then start its own.
             peer.press_button(CoprocessorButton::Ok);
             dexi_delay_ms(50);
             peer.release_button(CoprocessorButton::Ok);
         },
         1200, "pressed again without a release"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        firmware_test_run([&] {
            Listener listener;
            start_input(&listener);
            coprocessor()->press_button(CoprocessorButton::Ok);
            // Holds the key well past 300 ms, so the Long is already out when the release is lost.
            dexi_delay_ms(1000);
            c.lose_release(*coprocessor());
            // Reaches 13 s after the press, beyond the 10050 ms release, with time left for any
            // stray event to show.
            dexi_delay_ms(12000);

            ASSERT_FALSE(listener.heard.empty());
            const uint32_t pressed_at = listener.heard[0].at_ms;
            const uint32_t first = listener.heard[0].event.sequence_number;
            std::vector<Heard> ending;
            // Keeps Press, Long and Release of the first press. Repeats are left out because their
            // number depends on how long the case holds the key, and a second press is left out by
            // its different sequence number.
            for (const Heard& heard : listener.heard) {
                if (heard.event.sequence_number == first && heard.event.type != InputTypeRepeat) ending.push_back(heard);
            }
            ASSERT_EQ(ending.size(), 3u) << describe(listener.heard);
            EXPECT_EQ(ending[1].event.type, InputTypeLong) << describe(listener.heard);
            EXPECT_EQ(ending[2].event.type, InputTypeRelease) << describe(listener.heard);
            EXPECT_NEAR(ending[2].at_ms - pressed_at, c.released_after_ms, 2) << describe(listener.heard);
            // Looks at the Repeats too, which the filtered list omits: none may follow the
            // Release, so the key's timer must have stopped.
            for (const Heard& heard : listener.heard) {
                if (heard.event.sequence_number != first) continue;
                EXPECT_LE(heard.at_ms, ending[2].at_ms) << describe(listener.heard);
            }
            // The logged reason shows that the key ended by the path the case is about, which the
            // timing alone would not prove.
            EXPECT_NE(firmware_test_log().find(std::string("InputKeyOk released: ") + c.why), std::string::npos)
                << firmware_test_log();
        });
    }
}

constexpr int kTestIrq = 200;

void toggle_start_from_interrupt(void* context) { input_key_toggle(static_cast<Input*>(context), InputKeyStart); }

// The toggle is called from an interrupt handler while the test thread sits in its delay. Press
// and release come together, long before the Long, so the result is Press, Short and Release.
TEST(Input, KeysCanBeDrivenFromAnInterrupt) {
    firmware_test_run([&] {
        Listener listener;
        Input* input = start_input(&listener);
        machine_irq_register(kTestIrq, "TEST", toggle_start_from_interrupt, input);
        machine_schedule_in(5000, [] { machine_irq_raise(kTestIrq); });
        dexi_delay_ms(20);

        ASSERT_EQ(listener.heard.size(), 3u) << describe(listener.heard);
        EXPECT_EQ(listener.heard[0].event.type, InputTypePress);
        EXPECT_EQ(listener.heard[1].event.type, InputTypeShort);
        EXPECT_EQ(listener.heard[2].event.type, InputTypeRelease);
    });
}

// ---- The "input" command -------------------------------------------------------------------------

const std::string kPrompt = "\r\n>: ";
// Must match input_cli_usage byte for byte; puts adds the line feed after each carriage return.
const std::string kUsage =
    "Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input events\r\n\tsend <key> <type> - Inject input\r\n";

void with_session(const std::function<void(CliSession&, Listener&)>& scenario) {
    firmware_test_run([&] {
        Listener listener;
        start_input(&listener);
        CliRegistry* registry = cli_registry_alloc();
        // The context is null because input_cli ignores it and opens the event record by itself.
        cli_registry_add_command(registry, "input", CliCommandFlagParallelSafe, input_cli, nullptr);
        {
            // The inner block ends the session before the registry it works with is freed.
            CliSession session(registry);
            scenario(session, listener);
        }
        cli_registry_free(registry);
    });
}

// Names must match in full, so "Short" and "Ok" are refused although InputTypeShort and InputKeyOk
// exist. Nothing is published unless both names are found, so a half-right command leaves the
// listener empty.
TEST(InputCommand, AnythingButDumpOrAGoodSendPrintsTheUsage) {
    with_session([](CliSession& session, Listener& listener) {
        for (const std::string line : {"input", "input bogus", "input send InputKeyOk", "input send InputKeyOk Short",
                                       "input send Ok InputTypeShort"}) {
            EXPECT_EQ(session.type(line + "\r"), line + "\r\n" + kUsage + kPrompt);
        }
        EXPECT_TRUE(listener.heard.empty());
    });
}

TEST(InputCommand, SendPublishesOneEventByName) {
    with_session([](CliSession& session, Listener& listener) {
        // A successful send prints nothing of its own: only the echoed line and the next prompt
        // come back.
        EXPECT_EQ(session.type("input send InputKeyApps InputTypeLong\r"), "input send InputKeyApps InputTypeLong\r\n" + kPrompt);
        ASSERT_EQ(listener.heard.size(), 1u);
        EXPECT_EQ(listener.heard[0].event.key, InputKeyApps);
        EXPECT_EQ(listener.heard[0].event.type, InputTypeLong);
        // The command publishes straight to the subscribers from a zeroed event, so the number
        // stays 0 and no Press or Release is added around the Long.
        EXPECT_EQ(listener.heard[0].event.sequence_number, 0u);
    });
}

TEST(InputCommand, DumpPrintsTheRelayedKeysUntilCtrlC) {
    with_session([](CliSession& session, Listener&) {
        // No prompt follows, because the command keeps running until it sees Ctrl+C.
        EXPECT_EQ(session.type("input dump\r"), "input dump\r\nPress CTRL+C to stop\r\n");
        coprocessor()->turn_wheel(-1);
        coprocessor()->press_button(CoprocessorButton::Ok);
        // 400 ms lies between the Long at 300 and the first Repeat at 450, so the dump shows
        // Press, Long and Release for Ok.
        dexi_delay_ms(400);
        coprocessor()->release_button(CoprocessorButton::Ok);
        EXPECT_EQ(drain(session.client()),
                  "key: InputKeyDown type: InputTypePress\r\n"
                  "key: InputKeyDown type: InputTypeShort\r\n"
                  "key: InputKeyDown type: InputTypeRelease\r\n"
                  "key: InputKeyOk type: InputTypePress\r\n"
                  "key: InputKeyOk type: InputTypeLong\r\n"
                  "key: InputKeyOk type: InputTypeRelease\r\n");
        EXPECT_EQ(session.type("\x03"), kPrompt);
        // The dump has unsubscribed by now, so a further key must print nothing into the session.
        coprocessor()->turn_wheel(1);
        EXPECT_EQ(drain(session.client()), "");
    });
}

}  // namespace
