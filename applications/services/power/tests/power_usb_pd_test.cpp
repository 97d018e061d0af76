// The Power Delivery sink against the source model on the cable, with the power service around
// it: contracts, Type-C currents, CC lines, capability positions, the PPS keep-alive, hard resets,
// the source's other messages, and the capability parser on crafted messages.
#include <gtest/gtest.h>

#include <string>

#include "dexi/core/kernel.h"
#include "firmware_test.h"
#include "power/power_usb_pd_message.h"
#include "power_fixture.h"

namespace {

// Runs the firmware's power service against a modelled USB source and checks the outcome from
// several sides: the service's own report, the charger's input limit, the source's message trace
// and the firmware log. A typical case boots a board with a chosen source, waits kNegotiatedMs for
// the first contract, then disturbs the source or asks for another voltage and waits again before
// checking. The waits matter, since negotiation runs on while the test sleeps. The
// PowerUsbPdMessage cases at the end need no board and call the parser and the request builders
// directly.
constexpr uint32_t kNegotiatedMs = 3000;  // the sink starts at the first update; VBUS cycles once

// Everything but the USB source keeps the board's default configuration.
PowerBoardConfig with_usb(const UsbSourceConfig& usb) {
    PowerBoardConfig config;
    config.usb = usb;
    return config;
}

// Reads the limit from the charger model rather than from the power service, so a test sees what
// was really set in the charger and not just what the service reports.
uint32_t input_limit() { return with_models([] { return power_board_charger().input_limit_ma(); }); }

// One scenario per process: each case boots its own machine.
struct ContractCase {
    const char* name;
    std::vector<PdOffer> offers;
    uint32_t voltage_mv;
    // Expected both as the contract's current and as the charger's input limit.
    uint32_t current_ma;
    // One-based place of the chosen offer in the source's list, so 9 V in the list 5 V, 9 V is 2.
    uint8_t position;
};

class PowerUsbPdContract : public testing::TestWithParam<ContractCase> {};

// NineAtTwoAmperes shows the order of preference: 9 V at 2 A (18 W) wins over 5 V at 3 A (15 W),
// and also over 15 V at 3 A, which is listed but not taken. FiveOnly shows the fallback when there
// is no 9 V offer.
TEST_P(PowerUsbPdContract, EndsAtNineVoltsWhenOfferedAndTheInputLimitFollows) {
    const ContractCase& c = GetParam();
    firmware_test_run([&] {
        Power* power = start_power(with_usb(pd_source(c.offers)));
        dexi_delay_ms(kNegotiatedMs);
        const PowerPdInfo info = pd_info_of(power);
        EXPECT_EQ(info.voltage_set, c.voltage_mv);
        EXPECT_EQ(info.current_max, c.current_ma);
        EXPECT_EQ(info.cap_id, c.position);
        // Offers that are not chosen still count, so the 15 V one is part of the expected 3.
        EXPECT_EQ(info.cap_number, c.offers.size());
        EXPECT_EQ(input_limit(), c.current_ma);
        // Measured on the source's side: a sink that only recorded 9 V without a completed request
        // would fail here.
        EXPECT_EQ(with_models([] { return power_board_usb().vbus_mv(); }), c.voltage_mv);
        EXPECT_EQ(info_of(power).charge_ilim_usb, c.current_ma);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PowerUsbPdContract,
    testing::Values(ContractCase{"FiveAndNine", {fixed_offer(5000, 3000), fixed_offer(9000, 3000)}, 9000, 3000, 2},
                    ContractCase{"FiveOnly", {fixed_offer(5000, 2000)}, 5000, 2000, 1},
                    ContractCase{"NineAtTwoAmperes",
                                 {fixed_offer(5000, 3000), fixed_offer(9000, 2000), fixed_offer(15000, 3000)},
                                 9000, 2000, 2}),
    [](const testing::TestParamInfo<ContractCase>& case_info) { return std::string(case_info.param.name); });

// The parameter is the source's Rp level, the pull-up on the CC line by which a plain Type-C port
// tells its current.
class PowerUsbPdTypeC : public testing::TestWithParam<uint8_t> {};

TEST_P(PowerUsbPdTypeC, APlainPortGivesItsCurrentAndIsAskedNothing) {
    // Indexed by Rp level in mA: 1 gives 500, 2 gives 1500, 3 gives 3000. Entry 0 only fills the
    // place of level 0, which is not among the tested values.
    const uint32_t currents[] = {0, 500, 1500, 3000};
    const uint8_t level = GetParam();
    firmware_test_run([&] {
        UsbSourceConfig usb;
        usb.rp_level = level;
        Power* power = start_power(with_usb(usb));
        dexi_delay_ms(kNegotiatedMs);
        const PowerPdInfo info = pd_info_of(power);
        EXPECT_EQ(info.cc_line, 1);
        EXPECT_EQ(info.passive_mode_current, currents[level]);
        EXPECT_EQ(info.cap_number, 0);
        EXPECT_EQ(info.voltage_set, 5000u);
        EXPECT_EQ(input_limit(), currents[level]);
        // Without advertised capabilities there is nothing to request, so the sink must stay
        // silent and live with the Type-C current alone.
        EXPECT_EQ(count_in(source_trace(), "Request"), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(RpLevels, PowerUsbPdTypeC, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<uint8_t>& case_info) { return "Level" + std::to_string(case_info.param); });

// Walks one connection through a flipped plug, an invalid state, recovery and a turn of the plug.
// cc_line reports 1 or 2 for the active line and 0 for none.
TEST(PowerUsbPd, CcLines) {
    firmware_test_run([] {
        UsbSourceConfig usb;
        usb.rp_level = 2;
        usb.flipped = true;
        Power* power = start_power(with_usb(usb));
        dexi_delay_ms(kNegotiatedMs);
        EXPECT_EQ(pd_info_of(power).cc_line, 2);
        EXPECT_EQ(pd_info_of(power).passive_mode_current, 1500u);

        // Both lines showing a level is no attachment at all.
        with_models([] { power_board_usb().set_both_lines_active(true); });
        dexi_delay_ms(1000);
        EXPECT_EQ(pd_info_of(power).cc_line, 0);
        // The limit falls from 1500 mA to the 500 mA default instead of keeping the last current
        // read from a line.
        EXPECT_EQ(pd_info_of(power).passive_mode_current, 500u);
        EXPECT_EQ(input_limit(), 500u);

        with_models([] { power_board_usb().set_both_lines_active(false); });
        dexi_delay_ms(1000);
        EXPECT_EQ(pd_info_of(power).cc_line, 2);
        with_models([] { power_board_usb().flip(); });
        dexi_delay_ms(1000);
        EXPECT_EQ(pd_info_of(power).cc_line, 1);
    });
}

// A request names an offer by its place in the source's full list. The sink leaves the variable
// supply out of its own table, so the table index and the position drift apart: 9 V is the second
// entry kept but position 3. Asking for index + 1 = 2 would request the variable supply instead.
TEST(PowerUsbPd, PositionsAreKeptAroundAVariableSupply) {
    firmware_test_run([] {
        PdOffer variable{};
        variable.variable = true;
        variable.min_mv = 5000;
        variable.max_mv = 12000;
        variable.max_ma = 2000;
        Power* power = start_power(with_usb(pd_source({fixed_offer(5000, 3000), variable, fixed_offer(9000, 2500)})));
        dexi_delay_ms(kNegotiatedMs);
        const PowerPdInfo info = pd_info_of(power);
        // An assertion rather than an expectation, because the next checks read cap[0] and cap[1].
        ASSERT_EQ(info.cap_number, 2);
        EXPECT_EQ(info.cap[0].pdo_id, 1);
        EXPECT_EQ(info.cap[1].pdo_id, 3);
        EXPECT_EQ(info.cap_id, 3);
        EXPECT_EQ(info.current_max, 2500u);
        // The source's view of the same contract, which shows that position 3 really went over the
        // cable.
        EXPECT_EQ(with_models([] { return power_board_usb().contract_position(); }), 3);
    });
}

// A programmable supply gives up its contract when requests stop coming, so the sink must repeat
// its request while on PPS. A fixed contract has no such limit, and the repeats must end with it.
TEST(PowerUsbPd, TheProgrammableSupplyIsKeptAliveUntilAFixedRequest) {
    firmware_test_run([] {
        Power* power = start_power(
            with_usb(pd_source({fixed_offer(5000, 3000), fixed_offer(9000, 3000), pps_offer(3300, 11000, 3000)})));
        dexi_delay_ms(kNegotiatedMs);
        const size_t requests_before = count_in(source_trace(), "snk Request");
        // 7 V matches neither fixed offer but lies within 3.3 to 11 V, so only the programmable
        // offer at position 3 can serve it.
        power_set_pd_mode(power, 7000);
        dexi_delay_ms(25000);
        // Three requests in 25 s: the one for 7 V and two repeats. Counting from requests_before
        // leaves out those of the first negotiation.
        EXPECT_EQ(count_in(source_trace(), "snk Request"), requests_before + 3) << source_trace();
        EXPECT_EQ(pd_info_of(power).voltage_set, 7000u);
        EXPECT_EQ(pd_info_of(power).cap_id, 3);
        EXPECT_EQ(count_in(firmware_test_log(), "USB PD Mode: 7.000V"), 1u);  // keep-alive PS_RDY unreported
        EXPECT_EQ(count_in(source_trace(), "PPS time-out"), 0u);

        // 9 V also lies within the programmable range, so the voltage alone does not tell which
        // offer was taken; the silence checked below does.
        power_set_pd_mode(power, 9000);
        dexi_delay_ms(100);
        // Counted only after the 100 ms wait, so that the request for 9 V itself is already
        // included.
        const size_t requests_after_fixed = count_in(source_trace(), "snk Request");
        // Longer than the 25 s in which two repeats were seen, so a keep-alive left running would
        // show up.
        dexi_delay_ms(30000);
        EXPECT_EQ(count_in(source_trace(), "snk Request"), requests_after_fixed);
        EXPECT_EQ(pd_info_of(power).voltage_set, 9000u);
    });
}

// The sink negotiates anew after a hard reset, but a source that keeps resetting must not hold it
// in an endless loop. After the third reset it gives up on contracts and draws the Type-C current
// at 5 V.
TEST(PowerUsbPd, TheThirdHardResetGivesPassiveModeUntilTheCableIsPluggedAgain) {
    firmware_test_run([] {
        Power* power = start_power(with_usb(pd_source({fixed_offer(5000, 3000), fixed_offer(9000, 3000)})));
        dexi_delay_ms(kNegotiatedMs);
        for (int reset = 0; reset < 3; reset++) {
            with_models([] { power_board_usb().send_hard_reset(); });
            // Gives the sink time to deal with each reset before the next one, so that three
            // separate resets are counted.
            dexi_delay_ms(2200);
        }
        EXPECT_EQ(count_in(firmware_test_log(), "HRST"), 3u);
        EXPECT_NE(firmware_test_log().find("Fallback to passive mode"), std::string::npos);
        PowerPdInfo info = pd_info_of(power);
        // The old capabilities must be gone, or a later voltage request could refer to offers that
        // no longer stand.
        EXPECT_EQ(info.cap_number, 0);
        EXPECT_EQ(info.voltage_set, 5000u);
        EXPECT_EQ(input_limit(), 3000u);  // the source's Type-C current
        EXPECT_EQ(with_models([] { return power_board_usb().contract_position(); }), 0);

        // Passive mode is tied to the connection: the same offers on a newly plugged cable lead to
        // 9 V again.
        with_models([] { power_board_usb().unplug(); });
        dexi_delay_ms(1000);
        with_models([] { power_board_usb().plug(pd_source({fixed_offer(5000, 3000), fixed_offer(9000, 3000)})); });
        dexi_delay_ms(2000);
        EXPECT_EQ(pd_info_of(power).voltage_set, 9000u);
    });
}

TEST(PowerUsbPd, GetSinkCapIsAnsweredWithFiveAndNineVolts) {
    firmware_test_run([] {
        start_power(with_usb(pd_source({fixed_offer(5000, 3000), fixed_offer(9000, 3000)})));
        dexi_delay_ms(kNegotiatedMs);
        with_models([] { power_board_usb().send_get_sink_cap(); });
        dexi_delay_ms(100);
        // Both objects are fixed supplies, with voltage in 50 mV units from bit 10 and current in
        // 10 mA units from bit 0. 0x0401912C holds 100 and 300, which is 5 V at 3 A; 0x0402D12C
        // holds 180 and 300, which is 9 V at 3 A.
        EXPECT_EQ(with_models([] { return power_board_usb().sink_capabilities(); }),
                  (std::vector<uint32_t>{0x0401912C, 0x0402D12C}));
    });
}

struct RevisionCase {
    // The code carried in the message header, not the revision's number: 1 stands for 2.0 and 2
    // for 3.0.
    uint8_t revision;
    const char* answer;
};

class PowerUsbPdUnsupported : public testing::TestWithParam<RevisionCase> {};

// Sends one message from each of the three classes, extended, control and data, as each must be
// refused and logged under its own class.
TEST_P(PowerUsbPdUnsupported, MessagesAreRefusedAsTheSourcesRevisionAllows) {
    const RevisionCase& r = GetParam();
    firmware_test_run([&] {
        start_power(with_usb(pd_source({fixed_offer(5000, 3000), fixed_offer(9000, 3000)}, r.revision)));
        dexi_delay_ms(kNegotiatedMs);
        with_models([] { power_board_usb().send_extended(2); });
        // The pauses let each refusal go out before the next message arrives, so that three
        // messages give three answers.
        dexi_delay_ms(100);
        with_models([] { power_board_usb().send_control(5); });  // Ping
        dexi_delay_ms(100);
        with_models([] { power_board_usb().send_data(15, 0xFF008001); });  // Vendor_Defined
        dexi_delay_ms(100);
        EXPECT_EQ(count_in(source_trace(), r.answer), 3u) << source_trace();
        const std::string log = firmware_test_log();
        EXPECT_NE(log.find("Unsupported ext msg 2"), std::string::npos);
        EXPECT_NE(log.find("Unsupported control msg 5"), std::string::npos);
        EXPECT_NE(log.find("Unsupported data msg 15"), std::string::npos);
    });
}

// Not_Supported from revision 3.0 on; Reject for a revision 2.0 source.
INSTANTIATE_TEST_SUITE_P(Revisions, PowerUsbPdUnsupported,
                         testing::Values(RevisionCase{2, "snk Not_Supported"}, RevisionCase{1, "snk Reject"}),
                         [](const testing::TestParamInfo<RevisionCase>& case_info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // dot of the revision is dropped.
                             return case_info.param.revision == 2 ? std::string("Revision30") : std::string("Revision20");
                         });

// Reject and Wait both leave the 9 V contract standing, but Reject ends the attempt while Wait
// means the sink should ask again by itself.
TEST(PowerUsbPd, RejectKeepsTheContractAndWaitIsRetried) {
    firmware_test_run([] {
        Power* power = start_power(
            with_usb(pd_source({fixed_offer(5000, 3000), fixed_offer(9000, 3000), pps_offer(3300, 11000, 3000)})));
        dexi_delay_ms(kNegotiatedMs);
        with_models([] { power_board_usb().answer_requests(PdRequestAnswer::Reject); });
        power_set_pd_mode(power, 7000);
        dexi_delay_ms(500);
        EXPECT_EQ(pd_info_of(power).voltage_set, 9000u);
        EXPECT_EQ(with_models([] { return power_board_usb().contract_mv(); }), 9000u);
        EXPECT_NE(firmware_test_log().find("Request rejected"), std::string::npos);
        // Reject must be handled as an answer to the request, not fall through to the refusal of
        // unknown messages.
        EXPECT_EQ(firmware_test_log().find("Unsupported control msg"), std::string::npos);

        // Two requests are answered with Wait and the next is accepted, so 7 V within 500 ms
        // proves that the sink retried twice on its own.
        with_models([] { power_board_usb().answer_requests(PdRequestAnswer::Wait, 2); });
        power_set_pd_mode(power, 7000);
        dexi_delay_ms(500);
        EXPECT_EQ(pd_info_of(power).voltage_set, 7000u);
        EXPECT_EQ(count_in(source_trace(), "src Wait"), 2u);
    });
}

TEST(PowerUsbPd, ASoftResetIsAcceptedAndNegotiationStartsAgain) {
    firmware_test_run([] {
        Power* power = start_power(with_usb(pd_source({fixed_offer(5000, 3000), fixed_offer(9000, 3000)})));
        dexi_delay_ms(kNegotiatedMs);
        with_models([] { power_board_usb().send_soft_reset(); });
        dexi_delay_ms(500);
        const std::string trace = source_trace();
        const size_t soft_reset = trace.find("src Soft_Reset");
        ASSERT_NE(soft_reset, std::string::npos);
        // The search starts at the Soft_Reset, so messages of the first negotiation cannot match.
        // Number 0 shows that the sink restarted its message counter.
        EXPECT_NE(trace.find("snk Accept #0", soft_reset), std::string::npos) << trace;
        EXPECT_NE(trace.find("src Source_Capabilities #1", soft_reset), std::string::npos) << trace;
        EXPECT_EQ(pd_info_of(power).voltage_set, 9000u);
        // The voltage is 9 V before and after, so only the second log line proves that a new
        // contract was made.
        EXPECT_EQ(count_in(firmware_test_log(), "USB PD Mode: 9.000V"), 2u);
    });
}

// A sender repeats a message when the GoodCRC got lost. The sink must acknowledge the repeat, or
// the sender would go on trying, but must not process the same message twice.
TEST(PowerUsbPd, ARepeatedMessageIdIsAcknowledgedButNotActedOn) {
    firmware_test_run([] {
        start_power(with_usb(pd_source({fixed_offer(5000, 3000), fixed_offer(9000, 3000)})));
        dexi_delay_ms(kNegotiatedMs);
        const size_t good_crcs = count_in(source_trace(), "snk GoodCRC");
        with_models([] { power_board_usb().repeat_last_message(); });  // the PS_RDY of 9 V again
        dexi_delay_ms(100);
        EXPECT_EQ(count_in(source_trace(), "snk GoodCRC"), good_crcs + 1);
        // A second line here would mean that the repeated PS_RDY was taken for a new one.
        EXPECT_EQ(count_in(firmware_test_log(), "USB PD Mode: 9.000V"), 1u);
    });
}

TEST(PowerUsbPd, ADamagedFrameIsLoggedAndIgnored) {
    firmware_test_run([] {
        Power* power = start_power(with_usb(pd_source({fixed_offer(5000, 3000), fixed_offer(9000, 3000)})));
        dexi_delay_ms(kNegotiatedMs);
        with_models([] { power_board_usb().send_damaged_frame(); });
        dexi_delay_ms(100);
        EXPECT_NE(firmware_test_log().find("Rx error"), std::string::npos);
        EXPECT_EQ(pd_info_of(power).voltage_set, 9000u);
    });
}

// Builds a raw Source_Capabilities message, low byte first. `claimed` goes into the header's
// three-bit object count independently of `objects`, so a test can make the two disagree.
std::vector<uint8_t> source_capabilities(const std::vector<uint32_t>& objects, size_t claimed) {
    // Type 1 in the low bits, data role at bit 5, revision 3.0 at bit 6, source role at bit 8 and
    // the count at bit 12. Five claimed objects give 0x51A1, sent as A1 51.
    const uint16_t header = static_cast<uint16_t>(1 | 1u << 5 | 2u << 6 | 1u << 8 | (claimed & 7) << 12);
    std::vector<uint8_t> bytes{static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
    for (uint32_t object : objects) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(object >> shift));
    }
    return bytes;
}

TEST(PowerUsbPdMessage, CapabilitiesFromCraftedMessages) {
    const uint32_t fixed_5v_3a = 0x0401912C;
    // The top two bits give the kind of supply, 2 being variable. The rest reads 240 and 100 in 50
    // mV units and 200 in 10 mA units: 12 V at most, 5 V at least, 2 A.
    const uint32_t variable = 2u << 30 | 240u << 20 | 100u << 10 | 200u;
    const uint32_t fixed_9v_huge = 180u << 10 | 0x3ff;  // current above 3 A is taken as 3 A
    // Programmable supplies use other units: 110 and 33 in 100 mV are 11 V and 3.3 V, and 61 in 50
    // mA is 3050 mA.
    const uint32_t pps = 3u << 30 | 110u << 17 | 33u << 8 | 61u;  // 61 units: taken as 3 A
    const uint32_t battery = 1u << 30 | 0x12345;
    PowerUsbPdCapability caps{};
    const auto message = source_capabilities({fixed_5v_3a, variable, fixed_9v_huge, pps, battery}, 5);
    pd_parse_source_capabilities(message.data(), message.size(), &caps);
    // Of five objects the variable and the battery supply are skipped, while the others keep
    // positions 1, 3 and 4.
    ASSERT_EQ(caps.cap_number, 3);
    EXPECT_EQ(caps.cap[0].pdo_id, 1);
    EXPECT_EQ(caps.cap[0].voltage_max, 5000u);
    EXPECT_EQ(caps.cap[0].current_max, 3000u);
    EXPECT_EQ(caps.cap[1].pdo_id, 3);
    EXPECT_EQ(caps.cap[1].voltage_min, 9000u);
    EXPECT_EQ(caps.cap[1].current_max, 3000u);
    EXPECT_TRUE(caps.cap[1].is_fixed);
    EXPECT_EQ(caps.cap[2].pdo_id, 4);
    EXPECT_FALSE(caps.cap[2].is_fixed);
    EXPECT_EQ(caps.cap[2].voltage_min, 3300u);
    EXPECT_EQ(caps.cap[2].voltage_max, 11000u);
    EXPECT_EQ(caps.cap[2].current_max, 3000u);

    // A header that claims more objects than arrived keeps only the whole ones.
    const auto short_message = source_capabilities({fixed_5v_3a}, 4);
    // The message is 2 header bytes and one object of 4; without its last byte the object is
    // incomplete and must be dropped. `caps` still holds three entries from before, so the parser
    // also has to reset the count.
    pd_parse_source_capabilities(short_message.data(), short_message.size() - 1, &caps);
    EXPECT_EQ(caps.cap_number, 0);
    pd_parse_source_capabilities(short_message.data(), short_message.size(), &caps);
    EXPECT_EQ(caps.cap_number, 1);
    // One byte is not even a whole header, so the object count must not be read from it.
    pd_parse_source_capabilities(short_message.data(), 1, &caps);
    EXPECT_EQ(caps.cap_number, 0);
}

TEST(PowerUsbPdMessage, RequestObjects) {
    // The position sits at bit 28. 2500 mA in 10 mA units is 250, given twice: as the operating
    // and as the maximum current.
    EXPECT_EQ(pd_request_object_fixed(3, 2500), 3u << 28 | 3u << 24 | 250u << 10 | 250u);
    // A programmable request carries a voltage too: 7000 mV in 20 mV units is 350, and 3000 mA in
    // 50 mA units is 60.
    EXPECT_EQ(pd_request_object_programmable(4, 7000, 3000), 4u << 28 | 3u << 24 | 350u << 9 | 60u);
}

}  // namespace
