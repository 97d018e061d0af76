// Board identity, the non-volatile block and the clock's start, on a fresh machine per scenario.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi_hal/flash.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/rtc.h"
#include "dexi_hal/version.h"
#include "firmware_test.h"
#include "models/backup_domain.h"
#include "models/otp.h"

namespace {

using Listing = std::vector<std::pair<std::string, std::string>>;

// Runs the property listing and collects it in order. *last_only_at_end becomes true when the
// `last` flag was set on the final item and on no other.
Listing listing_now(bool* last_only_at_end) {
    struct Collected {
        Listing items;
        std::vector<bool> last;
    } collected;
    dexi_hal_info_get(
        [](const char* key, const char* value, bool last, void* context) {
            // The lambda captures nothing and reaches the collection through the context pointer
            // passed along with it.
            auto* c = static_cast<Collected*>(context);
            c->items.emplace_back(key, value);
            c->last.push_back(last);
        },
        '_', &collected);
    *last_only_at_end = true;
    // The flag must equal "this is the final index": with 31 items it has to be false for 0 to 29
    // and true for 30. A missing flag at the end fails just as an early one does.
    for (size_t i = 0; i < collected.last.size(); ++i) {
        *last_only_at_end = *last_only_at_end && collected.last[i] == (i + 1 == collected.last.size());
    }
    return collected.items;
}

// Returns the first match. A missing key gives a marker text, so a failed comparison shows that
// the key was absent and not that its value was wrong.
std::string value_of(const Listing& listing, const std::string& key) {
    for (const auto& [k, v] : listing) {
        if (k == key) return v;
    }
    return "<absent>";
}

// An OTP image with OTP1 (model "KVB-0001", 1.F7.B2.C3, MAC 02:11:22:33:44:55) and OTP2, where
// OTP2's index byte is `otp2_index`.
std::vector<uint8_t> image_with_blocks(uint8_t otp2_index) {
    // 0x200 bytes are four blocks of 0x80. What is not overwritten below stays 0xFF, so OTP3 and
    // OTP4 read as erased.
    std::vector<uint8_t> image(0x200, 0xFF);
    // After the 4-byte header comes the timestamp, low byte first: 00 00 7A 69 is 0x697A0000.
    const uint8_t otp1[] = {0x13, 0x37, 1, 1, 0x00, 0x00, 0x7A, 0x69, 0x02, 0x11, 0x22, 0x33, 0x44,
                            0x55, 'K',  'V', 'B', '-', '0', '0', '0', '1', 1, 7, 2, 3};
    // Timestamp 0x10, colour 1 and region 5. The region is non-zero so that a reading of 0 shows
    // the block was refused.
    const uint8_t otp2[] = {0x13, 0x37, otp2_index, 1, 0x10, 0x00, 0x00, 0x00, 1, 5};
    std::copy(std::begin(otp1), std::end(otp1), image.begin());
    std::copy(std::begin(otp2), std::end(otp2), image.begin() + 0x80);
    return image;
}

TEST(BoardIdentity, ABlankPartReportsUnknownAndAMacMadeFromTheUniqueId) {
    // Sets up the blank part; each test in this suite sets its own image first, so none depends on
    // what ran before.
    otp_set_image(nullptr, 0);
    Listing listing;
    bool last_ok = false;
    std::string model, code, uid_hex;
    uint8_t target = 0, mac[6] = {};
    // Results are copied into locals while the firmware runs and are compared after the run has
    // ended.
    firmware_test_run([&] {
        dexi_hal_version_init();
        model = dexi_hal_version_get_model_code();
        code = dexi_hal_version_get_hw_version_code();
        target = dexi_hal_version_get_hw_target();
        std::copy_n(dexi_hal_version_get_usb_mac(), 6, mac);
        EXPECT_EQ(dexi_hal_version_get_sign_pubkey(), nullptr);
        EXPECT_EQ(dexi_hal_version_get_hw_timestamp(), 0u);
        // 0 and 5 are the nearest numbers outside the valid range of 1 to 4.
        EXPECT_FALSE(dexi_hal_version_is_otp_valid(0));
        EXPECT_FALSE(dexi_hal_version_is_otp_valid(5));
        listing = listing_now(&last_ok);
    });
    EXPECT_EQ(model, "Unknown");
    EXPECT_EQ(code, "Unknown");
    // With no OTP1 the target comes from the firmware's own version record.
    EXPECT_EQ(target, version_get_target(version_get()));
    // The part's id at 0x0BFA0700 is 31 00 3A 00 13 51 34 36 ...: word 0 is 0x003A0031, word 1 0x36345113.
    const uint8_t expected_mac[6] = {0x02, 0x4B, 0x56, 0x3A, 0x31, 0x34};
    EXPECT_TRUE(std::equal(mac, mac + 6, expected_mac));
    EXPECT_TRUE(last_ok);
    EXPECT_EQ(listing.front().first, "u5_firmware_commit");
    EXPECT_EQ(listing.back().first, "u5_otp4_otp2_sig");
    // Pins the number of properties: adding or removing one means changing this count, and
    // possibly the first and last keys above.
    EXPECT_EQ(listing.size(), 31u);
    EXPECT_EQ(value_of(listing, "u5_usb_mac"), "02:4b:56:3a:31:34");
    // The id's bytes from the last (at 0x0BFA070B) to the first.
    EXPECT_EQ(value_of(listing, "u5_hardware_uid"), "3638333036345113003a0031");
    EXPECT_EQ(value_of(listing, "u5_otp1_valid"), "false");
    EXPECT_EQ(value_of(listing, "u5_otp1_model"), "Unknown");
    // The listing writes a missing key as the text "null", where the getter returned a null
    // pointer.
    EXPECT_EQ(value_of(listing, "u5_otp3_pubkey"), "null");
    EXPECT_EQ(value_of(listing, "u5_firmware_api_major"), "0");
    EXPECT_EQ(value_of(listing, "u5_firmware_commit_dirty"), version_get_dirty_flag(version_get()) ? "true" : "false");
    EXPECT_NE(firmware_test_log().find("OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty"), std::string::npos);
}

TEST(BoardIdentity, ValidBlocksGiveTheirFieldsAndAWrongIndexByteMakesABlockInvalid) {
    const std::vector<uint8_t> image = image_with_blocks(3);  // OTP2 claims to be block 3
    otp_set_image(image.data(), image.size());
    Listing listing;
    bool last_ok = false;
    firmware_test_run([&] {
        dexi_hal_version_init();
        listing = listing_now(&last_ok);
    });
    // The listing holds its own strings, so the blank image can be put back before the checks.
    otp_set_image(nullptr, 0);
    EXPECT_EQ(value_of(listing, "u5_otp1_valid"), "true");
    EXPECT_EQ(value_of(listing, "u5_otp1_model"), "KVB-0001");
    EXPECT_EQ(value_of(listing, "u5_otp1_version_code"), "1.F7.B2.C3");
    EXPECT_EQ(value_of(listing, "u5_otp1_target"), "7");
    EXPECT_EQ(value_of(listing, "u5_otp1_timestamp"), "1769603072");  // 0x697A0000
    EXPECT_EQ(value_of(listing, "u5_usb_mac"), "02:11:22:33:44:55");
    EXPECT_EQ(value_of(listing, "u5_otp2_valid"), "false");
    // The image holds region 5, yet 0 is reported: fields of an invalid block are not passed on.
    EXPECT_EQ(value_of(listing, "u5_otp2_region"), "0");
    EXPECT_NE(firmware_test_log().find("OTP1: valid, OTP2: empty"), std::string::npos);
}

TEST(BoardIdentity, OtpBytesAreProgrammedOnce) {
    otp_set_image(nullptr, 0);
    firmware_test_run([] {
        const uint8_t data[] = {0x13, 0x37, 2, 1, 0xAA};
        EXPECT_TRUE(dexi_hal_flash_otp_program(DexiHalOtpBlockOtp2, data, sizeof data));
        // Even the identical bytes are refused the second time, so the call is not a harmless
        // repeat.
        EXPECT_FALSE(dexi_hal_flash_otp_program(DexiHalOtpBlockOtp2, data, sizeof data));
        // There is no block 5, so the call must fail rather than write past the last block.
        EXPECT_FALSE(dexi_hal_flash_otp_program(static_cast<DexiHalFlashOtpBlock>(5), data, sizeof data));
        uint8_t block[kDexiHalOtpBlockSize];
        ASSERT_TRUE(dexi_hal_flash_otp_read(DexiHalOtpBlockOtp2, block));
        EXPECT_EQ(block[4], 0xAA);
        // Five bytes were programmed, offsets 0 to 4; the next one must still be erased.
        EXPECT_EQ(block[5], 0xFF);
    });
    otp_set_image(nullptr, 0);
}

// Init is called three times: on the first start, after a reset with power kept, and after a power
// loss. Only the last may clear what was set.
TEST(NonVolatileBlock, PowerLossOfTheBackupDomainReinitialisesIt) {
    backup_domain_set_folder("");
    firmware_test_run([] {
        dexi_hal_nvm_init_early();
        dexi_hal_nvm_set_flag(DexiHalNvmFlagDebug);
        dexi_hal_nvm_set_flag(DexiHalNvmFlagRebootIntoShippingMode);
        dexi_hal_nvm_set_boot_mode(DexiHalNvmBootModeUpdate);
        dexi_hal_nvm_init_early();  // a reset with the battery in place keeps everything
        EXPECT_TRUE(dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug));
        EXPECT_EQ(dexi_hal_nvm_get_boot_mode(), DexiHalNvmBootModeUpdate);

        // The loss alone is not checked; the defaults are expected once init has run again.
        backup_domain_power_loss();
        dexi_hal_nvm_init_early();
        // Goes through every flag, not just the two set above. The cast to int in the message
        // prints the flag as a number instead of a character.
        for (uint8_t flag = 0; flag < DexiHalNvmFlagCount; ++flag) {
            EXPECT_FALSE(dexi_hal_nvm_is_flag_set(static_cast<DexiHalNvmFlag>(flag))) << int(flag);
        }
        EXPECT_EQ(dexi_hal_nvm_get_boot_mode(), DexiHalNvmBootModeNormal);
        uint8_t block[kBackupSramSize];
        backup_domain_read_sram(block);
        // Assembles the first word low byte first. The top byte is widened to uint32_t before the
        // shift, because as an int a value of 0x80 or more would reach the sign bit.
        EXPECT_EQ(block[0] | block[1] << 8 | block[2] << 16 | uint32_t{block[3]} << 24, kDexiHalNvmMagic);
        EXPECT_FALSE(dexi_hal_nvm_is_flag_set(static_cast<DexiHalNvmFlag>(40)));
        dexi_hal_nvm_reset_flag(DexiHalNvmFlagDebug);
    });
}

// One run covers three cases: default date after a power loss, time kept over a second init, and
// milliseconds kept by a set and read.
TEST(RealTimeClock, FirstBootSetsTheDefaultDateAndLaterBootsKeepTheTime) {
    backup_domain_set_folder("");
    DateTimeMs first{}, later{}, half{};
    firmware_test_run([&] {
        backup_domain_power_loss();
        dexi_hal_rtc_init();
        first = dexi_hal_rtc_get_datetime();
        // Months later than the default date, so a second init that wrongly set the default again
        // would be noticed.
        DateTimeMs noon = dexi_hal_rtc_timestamp_ms_to_datetime(1780000000000ull);
        dexi_hal_rtc_set_datetime(&noon);
        dexi_hal_rtc_init();  // a later boot
        later = dexi_hal_rtc_get_datetime();
        DateTimeMs midnight_and_a_half = first;
        // Starts from the default midnight and changes just the milliseconds, so the expected
        // result is second 0 and 500 ms.
        midnight_and_a_half.millis = 500;
        dexi_hal_rtc_set_datetime(&midnight_and_a_half);
        half = dexi_hal_rtc_get_datetime();
    });
    EXPECT_EQ(first.date_time.date.year, 2026);
    EXPECT_EQ(first.date_time.date.month, 1);
    EXPECT_EQ(first.date_time.date.dayofmonth, 1);
    EXPECT_EQ(first.date_time.date.dayofweek, 4);  // a Thursday
    EXPECT_EQ(first.date_time.time.hour, 0);
    // Compared in whole seconds, as the clock may have moved on by some milliseconds between
    // setting and reading.
    EXPECT_EQ(dexi_hal_rtc_datetime_to_timestamp_ms(&later) / 1000, 1780000000ull);
    // The half second must come back as it was set, neither dropped nor rounded up into the
    // seconds.
    EXPECT_EQ(half.millis, 500);
    EXPECT_EQ(half.date_time.time.second, 0);
}

}  // namespace
