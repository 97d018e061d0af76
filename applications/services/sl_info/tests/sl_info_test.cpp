// The information store against the co-processor model, which sends its items 100 ms apart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "dexi/core/log.h"
#include "firmware_test.h"
#include "intercom/tests/intercom_fixture.h"
#include "sl_info/sl_info.h"

namespace {

using Item = std::tuple<std::string, std::string, bool>;

// Copies both texts into strings, so a collected list keeps what the store said at that moment and
// can be compared with a later one. `context` must point to a vector of Item.
void collect(const char* key, const char* value, bool is_last, void* context) {
    static_cast<std::vector<Item>*>(context)->emplace_back(key, value, is_last);
}

// Covers the gap between the first and the last item, where the store already holds a value but
// must refuse both kinds of read.
TEST(SlInfo, NothingIsReadableUntilTheLastItemArrived) {
    FirmwareTestOptions options;
    options.log_level = DexiLogLevelDebug;
    firmware_test_run([&] {
        CoprocessorConfig config;
        // 100,000 microseconds are 100 ms, which leaves a wide window between two items for the
        // checks below.
        config.info_item_interval_us = 100'000;
        start_link(config);
        sl_info_on_system_start();
        auto* sl_info = static_cast<SlInfo*>(dexi_record_open(RECORD_SL_INFO));

        // The firmware version is in, the other two are not.
        ASSERT_TRUE(wait_until([] { return coprocessor()->sent_count(IntercomChannelIdSlInfo) == 1; }));
        // The count tells what the model has sent, not what the store has taken in. 5 ms give the
        // store time for that and are short against the 100 ms until the second item.
        dexi_delay_ms(5);
        const char* value = nullptr;
        std::vector<Item> items;
        EXPECT_EQ(sl_info_get_value(sl_info, "sl_nwp_firmware", &value), SlInfoStatusNotReady);
        EXPECT_EQ(sl_info_get_values(sl_info, collect, &items), SlInfoStatusNotReady);
        // A refused read must not call back at all, not even with the item that is already in.
        EXPECT_TRUE(items.empty());

        ASSERT_TRUE(wait_until([] { return coprocessor()->sent_count(IntercomChannelIdSlInfo) == 3; }));
        dexi_delay_ms(5);
        ASSERT_EQ(sl_info_get_value(sl_info, "sl_nwp_firmware", &value), SlInfoStatusOk);
        EXPECT_STREQ(value, coprocessor_version_text(config.firmware_version).c_str());
        ASSERT_EQ(sl_info_get_value(sl_info, "sl_ble_mac", &value), SlInfoStatusOk);
        EXPECT_STREQ(value, config.ble_mac.c_str());
        // "sl_nwp" is only the beginning of a stored key, so this shows that a key has to match in
        // full.
        EXPECT_EQ(sl_info_get_value(sl_info, "sl_nwp", &value), SlInfoStatusNotFound);

        EXPECT_EQ(sl_info_get_values(sl_info, collect, &items), SlInfoStatusOk);
        // The order is that of arrival, and only the final item carries the last mark.
        EXPECT_EQ(items, (std::vector<Item>{{"sl_nwp_firmware", coprocessor_version_text(config.firmware_version), false},
                                            {"sl_wifi_mac", config.wifi_mac, false},
                                            {"sl_ble_mac", config.ble_mac, true}}));
        const std::string log = firmware_test_log();
        // The escape sequence between tag and text resets the terminal colour, so the search text
        // has to contain it.
        EXPECT_NE(log.find("[SlInfo] \x1b[0mWaiting for data..."), std::string::npos);
        EXPECT_NE(log.find("[SlInfo] \x1b[0mData ready"), std::string::npos);
    }, options);
}

// What the co-processor sends never stops the device: a message that is not an item, and an item
// of a new key after the last one, are dropped, and the store keeps what it had.
TEST(SlInfo, MessagesThatAreNotItemsAndNewKeysAfterTheLastAreDropped) {
    // The list taken before the two bad messages is the reference: the one taken after them must
    // equal it item for item.
    firmware_test_run([&] {
        start_link(CoprocessorConfig{});
        sl_info_on_system_start();
        auto* sl_info = static_cast<SlInfo*>(dexi_record_open(RECORD_SL_INFO));
        ASSERT_TRUE(wait_until([] { return coprocessor()->sent_count(IntercomChannelIdSlInfo) == 3; }));
        dexi_delay_ms(5);
        std::vector<Item> before;
        ASSERT_EQ(sl_info_get_values(sl_info, collect, &before), SlInfoStatusOk);

        // 5 bytes are not the 259 of an item, so sl_info_item_read returns false and no text is
        // read from it.
        coprocessor()->send_frame(IntercomChannelIdSlInfo, "short", 5);
        // The layout is 129 bytes of key, 129 of value and the last mark at 2 * 129 = 258. The
        // zero fill also ends both texts, as the copies below bring no terminator.
        std::vector<uint8_t> late(259, 0);
        std::memcpy(late.data(), "sl_extra", 8);
        std::memcpy(late.data() + 129, "9.9.9", 5);
        late[258] = 1;
        coprocessor()->send_frame(IntercomChannelIdSlInfo, late.data(), late.size());
        ASSERT_TRUE(wait_until([] { return firmware_test_log().find("Dropped an item after the last one: sl_extra") !=
                                           std::string::npos; }));
        // The short message was sent first, so its log line is expected to be there once the later
        // item's line has appeared.
        EXPECT_NE(firmware_test_log().find("Dropped a message of 5 bytes"), std::string::npos);
        std::vector<Item> after;
        ASSERT_EQ(sl_info_get_values(sl_info, collect, &after), SlInfoStatusOk);
        EXPECT_EQ(after, before);
    });
}

// A co-processor restarted under the running device (after a firmware upload) sends its items
// again: a new value of a known key replaces the old one, and a text read before stays valid.
TEST(SlInfo, KnownKeyAfterTheLastTakesItsNewValue) {
    firmware_test_run([&] {
        start_link(CoprocessorConfig{});
        sl_info_on_system_start();
        auto* sl_info = static_cast<SlInfo*>(dexi_record_open(RECORD_SL_INFO));
        ASSERT_TRUE(wait_until([] { return coprocessor()->sent_count(IntercomChannelIdSlInfo) == 3; }));
        dexi_delay_ms(5);
        const char* old_value = nullptr;
        ASSERT_EQ(sl_info_get_value(sl_info, "sl_nwp_firmware", &old_value), SlInfoStatusOk);
        // A copy of the characters, because comparing the pointer with itself later would prove
        // nothing.
        const std::string old_text = old_value;

        std::vector<uint8_t> again(259, 0);
        std::memcpy(again.data(), "sl_nwp_firmware", 15);
        std::memcpy(again.data() + 129, "b0.2.15.0.1.0.3", 15);
        // The last mark is set again although the store is already complete, and the item must
        // still be taken as an update.
        again[258] = 1;
        coprocessor()->send_frame(IntercomChannelIdSlInfo, again.data(), again.size());
        ASSERT_TRUE(wait_until([] { return firmware_test_log().find("sl_nwp_firmware is now b0.2.15.0.1.0.3") !=
                                           std::string::npos; }));
        const char* new_value = nullptr;
        ASSERT_EQ(sl_info_get_value(sl_info, "sl_nwp_firmware", &new_value), SlInfoStatusOk);
        EXPECT_STREQ(new_value, "b0.2.15.0.1.0.3");
        // The old pointer is read after the replacement and must still show the old characters, so
        // a new value may neither overwrite nor release the old text.
        EXPECT_EQ(old_text, old_value);
    });
}

}  // namespace
