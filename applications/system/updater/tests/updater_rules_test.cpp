// The updater's rules that are tables: the automatic-installation window, the directory document's
// offer, when a bundle's radio image is installed, and which pending co-processor records count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dexi/core/record.h"
#include "firmware_test.h"
#include "storage/storage.h"
#include "storage/tests/storage_service.h"
#include "updater/update_config.h"
#include "updater/update_directory.h"
#include "updater/updater_coprocessor_record.h"
#include "updater/updater.h"

namespace {

// Each test hands literal inputs to one updater function and compares its answer, with a table
// where many inputs share a rule. The window, directory and pending-record tests work on numbers
// and strings in memory. The radio image test alone enters firmware_test_run, because it needs the
// storage service and a file on the card. The builders between the tests assemble the JSON and the
// image header, so a change of format has to be made in them as well.
TEST(UpdaterWindow, WrapsMidnightWhenItEndsBeforeItStarts) {
    const struct {
        // All three count minutes from midnight: 1320 is 22:00 and 120 is 02:00. With 1320 to 120
        // the minute 1410 (23:30) is inside because it lies past the start, and 119 (01:59)
        // because it lies before the end.
        int32_t start, end, minute;
        bool inside;
    } cases[] = {
        {1320, 120, 23 * 60 + 30, true},   // 23:30 in 22:00-02:00
        {1320, 120, 1 * 60 + 59, true},    // 01:59
        {1320, 120, 2 * 60, false},        // 02:00, the end is exclusive
        {1320, 120, 21 * 60 + 59, false},  // 21:59
        {120, 300, 120, true},             // the default takes 02:00 to 04:59
        {120, 300, 299, true},
        {120, 300, 300, false},
        {120, 300, 119, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updater_window_contains(c.start, c.end, c.minute), c.inside)
            << c.start << "-" << c.end << " at " << c.minute;
    }
}

// Without the digest the "sha256" key is left out altogether, not written empty. The 64 letters
// match the length of a SHA-256 in hex. Arguments are pasted in unescaped, so they must hold no
// quotes or backslashes.
std::string file_entry(const char* target, const char* type, const char* url, bool with_digest = true) {
    std::string entry = std::string("{\"target\":\"") + target + "\",\"type\":\"" + type + "\",\"url\":\"" + url + "\"";
    if (with_digest) entry += ",\"sha256\":\"" + std::string(64, 'a') + "\"";
    return entry + "}";
}

// `files` is the inside of the array: entries already serialised and joined by commas, without
// brackets. The changelog is built from the version, so a test can tell whose notes were taken.
std::string version_entry(const char* version, const std::string& files) {
    return std::string("{\"version\":\"") + version + "\",\"changelog\":\"notes " + version + "\",\"files\":[" + files + "]}";
}

TEST(UpdateDirectory, TheLastQualifyingVersionOfTheChannelIsOffered) {
    // The other channel comes first and carries the higher number, so a reader that took the first
    // channel or the greatest version would offer 9.0.
    const std::string other_channel = "{\"id\":\"beta\",\"versions\":[" + version_entry("9.0", file_entry("f7", "update_tgz", "b")) + "]}";
    const std::string release = "{\"id\":\"release\",\"versions\":[" + version_entry("1.0", file_entry("f7", "update_tgz", "one")) + "," +
                                version_entry("1.1", file_entry("f7", "update_tgz", "two")) + "," +
                                version_entry("1.2", file_entry("f7", "other", "three") + "," + file_entry("f3", "update_tgz", "four")) +
                                "," + version_entry("1.3", file_entry("f7", "update_tgz", "five", false)) + "]}";
    const std::string document = "{\"channels\":[" + other_channel + "," + release + "]}";
    UpdateOffer offer;
    // Hardware target 7 has to match the files' "f7".
    ASSERT_TRUE(update_directory_parse(document.data(), document.size(), "release", 7, &offer));
    // 1.2 has files only of another type or target, 1.3 one without a digest: 1.1 is the last.
    EXPECT_EQ(offer.version, "1.1");
    EXPECT_EQ(offer.url, "two");
    EXPECT_EQ(offer.changelog, "notes 1.1");
    EXPECT_EQ(offer.id, "release");
    // Both refusals use the same valid document: one asks for a channel it does not list, the
    // other for target 5, which has no file in it.
    EXPECT_FALSE(update_directory_parse(document.data(), document.size(), "nightly", 7, &offer));
    EXPECT_FALSE(update_directory_parse(document.data(), document.size(), "release", 5, &offer));
}

// An RPS image whose header carries version bytes (build, security, minor, major at 12; patch,
// customer id, ROM id, chip id at 44).
void write_rps(Storage* storage, const char* path, uint8_t major) {
    uint8_t header[64] = {};
    // The values all differ, so a swapped field shows in the text. With major 1 they read
    // "ba.1.2.3.5.6.4": chip id and ROM id in hex, then major, minor, security, patch, customer id
    // and build.
    header[12] = 4, header[13] = 3, header[14] = 2, header[15] = major;
    header[44] = 5, header[45] = 6, header[46] = 0xA, header[47] = 0xB;
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    storage_file_write(file, header, sizeof header);
    storage_file_free(file);
}

TEST(UpdaterSessionConfig, ARadioImageIsInstalledOnlyWhenItsVersionDiffersFromTheRunningOne) {
    firmware_test_run([] {
        Storage* storage = storage_service_start();
        write_rps(storage, "/ext/radio.rps", 1);
        // Checked before the table, whose `running` strings are compared with this text.
        EXPECT_EQ(updater_rps_version_text(storage, "/ext/radio.rps"), "ba.1.2.3.5.6.4");
        UpdateManifest manifest;
        // The test writes no file at this path, yet each row expects the main firmware to be
        // updated.
        manifest.paths[UpdateManifestPathDfu] = "/ext/fw.bin";
        const struct {
            const char* what;
            const char* radio_path;
            const char* running;
            // An unknown version on either side counts as a difference, so an unreadable image
            // still asks for the update; only equal texts or an absent path give false.
            bool update;
        } cases[] = {
            {"no radio image", "", "ba.1.2.3.5.6.4", false},
            {"the running version", "/ext/radio.rps", "ba.1.2.3.5.6.4", false},
            {"another version", "/ext/radio.rps", "ba.2.2.3.5.6.4", true},
            {"a running version that could not be read", "/ext/radio.rps", "", true},
            {"an image that cannot be read", "/ext/missing.rps", "ba.1.2.3.5.6.4", true},
        };
        for (const auto& c : cases) {
            // The manifest is shared by the rows and this is the one path that changes between
            // them.
            manifest.paths[UpdateManifestPath917Radio] = c.radio_path;
            const UpdaterSessionConfig config = updater_session_config_compose(storage, manifest, c.running);
            EXPECT_EQ(config.do_update_917_radio_stack, c.update) << c.what;
            EXPECT_TRUE(config.do_update_u5_firmware);
            EXPECT_FALSE(config.do_update_917_firmware);
        }
        dexi_record_close(RECORD_STORAGE);
    });
}

// A record names only the stage's two images; anything else is refused as a whole, so no image
// of a broken record is uploaded.
TEST(UpdaterPendingRecord, OnlyTheStagesImagesAreTaken) {
    // The two-image row puts the application first to show that the record's order is kept. The
    // refused rows hold a path outside the stage, a missing digest, an empty list, an object in
    // place of the list, and text cut off before its closing brackets.
    const struct {
        const char* record;
        size_t images;  // 0: refused
        bool first_is_network;
    } cases[] = {
        {R"({"images":[{"file":"network.rps","kind":"network","sha256":"ab"}]})", 1, true},
        {R"({"images":[{"file":"application.rps","kind":"application","sha256":"ab"},)"
         R"({"file":"network.rps","kind":"network","sha256":"cd"}]})", 2, false},
        {R"({"images":[{"file":"network.rps","kind":"network","sha256":"ab"},)"
         R"({"file":"../../flash/orvex_sim","kind":"network","sha256":"cd"}]})", 0, false},
        {R"({"images":[{"file":"network.rps","kind":"network"}]})", 0, false},
        {R"({"images":[]})", 0, false},
        {R"({"images":{"file":"network.rps"}})", 0, false},
        {R"({"images":[{"file":"network.rps","kind":"network","sha256":"ab"})", 0, false},
    };
    for (const auto& c : cases) {
        std::vector<UpdaterPendingImage> images;
        const bool taken = updater_coprocessor_record_parse(c.record, strlen(c.record), &images);
        EXPECT_EQ(taken, c.images > 0) << c.record;
        // A refused record must leave the list empty even when its first entry was valid. The
        // assertion also ends the test before images[0] could be read from a list of the wrong
        // size.
        ASSERT_EQ(images.size(), c.images) << c.record;
        if (c.images > 0) EXPECT_EQ(images[0].is_network, c.first_is_network) << c.record;
    }
}

}  // namespace
