// The toolbox helpers that work on files, against the real storage service: JSON key-value files,
// file CRC-32 and digests, and the atomic rewrite they rely on.
#include <openssl/evp.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "kernel/exit_status.h"
#include "toolbox/crc32.h"
#include "toolbox/digest.h"
#include "toolbox/file_replace.h"
#include "toolbox/json_config.h"
#include "storage/tests/storage_fixture.h"

namespace {

using ToolboxFilesTest = StorageTest;

// Runs the file helpers on real storage through the fixture's run() and compares the files they
// leave with expected content. The JSON tests follow a config from open, through reads that may
// add defaults, to the free that saves it. The replace tests cover open readers, competing writers
// and leftover temporary files. Digests are compared with OpenSSL, and the file CRC with the
// buffer CRC over the same bytes. Some tests collect outcomes inside run() and judge them
// afterwards.
constexpr char kConfigPath[] = "/data/config.json";

TEST_F(ToolboxFilesTest, JsonConfigFillsDefaultsAndWritesThemOnFree) {
    run([](Storage* storage) {
        JsonConfig* cfg = json_config_alloc();
        // A missing file is reported but is no obstacle: the config can be used and is created
        // when freed.
        EXPECT_EQ(json_config_open(cfg, kConfigPath), JsonConfigStatusMissing);
        const int32_t volume_default = 7;
        int32_t volume = 0;
        // The default is handed to the caller and also stored in the tree, which is why "volume"
        // appears in the file below.
        EXPECT_EQ(json_config_read_int(cfg, "volume", &volume, &volume_default), JsonConfigStatusMissing);
        EXPECT_EQ(volume, 7);
        DexiString* name = dexi_string_alloc();
        // Without a default nothing is stored, so "name" must be absent from the saved file.
        EXPECT_EQ(json_config_read_str(cfg, "name", name, nullptr), JsonConfigStatusMissing);
        EXPECT_EQ(json_config_write_bool(cfg, "muted", true), JsonConfigStatusOk);
        // The save happens here, and its result is the status of the free.
        EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);

        EXPECT_TRUE(same_json(read_file(storage, kConfigPath), R"({"volume": 7, "muted": true})"))
            << read_file(storage, kConfigPath);
        EXPECT_FALSE(storage_file_exists(storage, "/data/config.json.tmp"));

        cfg = json_config_alloc();
        EXPECT_EQ(json_config_open(cfg, kConfigPath), JsonConfigStatusOk);
        // Cleared so that the 7 can only come from the file.
        volume = 0;
        EXPECT_EQ(json_config_read_int(cfg, "volume", &volume, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(volume, 7);
        float gain = 0.0f;
        const float gain_default = 0.5f;
        // A value of the wrong type counts as missing and is replaced by the default.
        EXPECT_EQ(json_config_write_str(cfg, "gain", "loud"), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_number(cfg, "gain", &gain, &gain_default), JsonConfigStatusMissing);
        EXPECT_FLOAT_EQ(gain, 0.5f);
        // "gain" is now the number 0.5 left by the previous read, so reading it as a string misses
        // in turn and "x" takes its place.
        EXPECT_EQ(json_config_read_str(cfg, "gain", name, "x"), JsonConfigStatusMissing);
        EXPECT_STREQ(dexi_string_get_cstr(name), "x");
        EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);
        dexi_string_free(name);
        EXPECT_TRUE(same_json(read_file(storage, kConfigPath),
                              R"({"volume": 7, "muted": true, "gain": "x"})"));
    });
}

TEST_F(ToolboxFilesTest, JsonConfigStartsEmptyOnTextThatIsNoObject) {
    // Builds an array of 16385 zeros (one plus 16 * 1024), about 32 KB of text: well-formed JSON
    // that must be refused all the same.
    std::string large_array = "{\"a\": [0";
    for (int i = 0; i < 16 * 1024; ++i) large_array += ",0";
    large_array += "]}";
    // The cases are plain text, an array at the top, an empty file, an object with text after it,
    // arrays nested 80 deep, and the large array.
    const std::string contents[] = {"not json", "[1, 2]", "", R"({"a": 1} xyz)",
                                    "{\"a\": " + std::string(80, '[') + std::string(80, ']') + "}",
                                    large_array};
    // The initial values are the opposite of what is expected, so an outcome that was never filled
    // in fails.
    struct Outcome {
        JsonConfigStatus opened = JsonConfigStatusOk;
        bool write_pending = false;
        JsonConfigStatus freed = JsonConfigStatusError;
        std::string file;
    };
    std::vector<Outcome> outcomes(std::size(contents));
    run([&](Storage* storage) {
        for (size_t i = 0; i < std::size(contents); ++i) {
            write_file(storage, kConfigPath, contents[i]);
            JsonConfig* cfg = json_config_alloc();
            outcomes[i].opened = json_config_open(cfg, kConfigPath);
            // Has to be read before the free on the next line, which ends the life of `cfg`.
            outcomes[i].write_pending = cfg->write_pending;
            outcomes[i].freed = json_config_free(cfg);
            outcomes[i].file = read_file(storage, kConfigPath);
        }
    });
    for (size_t i = 0; i < std::size(contents); ++i) {
        // Cut to 40 characters, or a failure would print the whole large array.
        SCOPED_TRACE(contents[i].substr(0, 40));
        EXPECT_EQ(outcomes[i].opened, JsonConfigStatusMissing);
        // Opening alone marks the config for writing, so freeing it replaces the refused text with
        // an empty object.
        EXPECT_TRUE(outcomes[i].write_pending);
        EXPECT_EQ(outcomes[i].freed, JsonConfigStatusOk);
        EXPECT_TRUE(same_json(outcomes[i].file, "{}")) << outcomes[i].file;
    }
}

// Ints follow the settings' rule: a number beyond 32 bits is no int (clamping would read another
// value). Of a key stored twice the first is read, and the rewrite keeps only that one.
TEST_F(ToolboxFilesTest, JsonConfigReadsIntsWithin32BitsAndWritesEachKeyOnce) {
    run([](Storage* storage) {
        // "big" is one above the highest 32-bit value and "small" one below the lowest, while
        // "max" is the highest itself and must still be read.
        write_file(storage, kConfigPath,
                   R"({"big": 2147483648, "small": -2147483649, "max": 2147483647, "n": 1, "n": 2})");
        JsonConfig* cfg = json_config_alloc();
        EXPECT_EQ(json_config_open(cfg, kConfigPath), JsonConfigStatusOk);
        const int32_t fallback = 7;
        int32_t value = 0;
        EXPECT_EQ(json_config_read_int(cfg, "big", &value, &fallback), JsonConfigStatusMissing);
        EXPECT_EQ(value, 7);
        value = 0;
        // With no default the output stays as it was and the stored number is kept, so "small" is
        // still -2147483649 in the final file; "big" became 7.
        EXPECT_EQ(json_config_read_int(cfg, "small", &value, nullptr), JsonConfigStatusMissing);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(json_config_read_int(cfg, "max", &value, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(value, INT32_MAX);
        EXPECT_EQ(json_config_read_int(cfg, "n", &value, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(value, 1);
        EXPECT_EQ(json_config_free(cfg), JsonConfigStatusOk);
        const std::string file = read_file(storage, kConfigPath);
        EXPECT_TRUE(same_json(file, R"({"big": 7, "small": -2147483649, "max": 2147483647, "n": 1})")) << file;
        // Searches the raw text for a second "n" after the first.
        EXPECT_EQ(file.find("\"n\"", file.find("\"n\"") + 1), std::string::npos) << file;
    });
}

TEST_F(ToolboxFilesTest, JsonConfigOneShotHelpers) {
    run([](Storage* storage) {
        // Each call opens the file, changes one key and saves, so the three keys must add up
        // rather than replace one another.
        EXPECT_EQ(json_config_write_single_int("/data/a.json", "n", 3), JsonConfigStatusOk);
        EXPECT_EQ(json_config_write_single_str("/data/a.json", "s", "t"), JsonConfigStatusOk);
        EXPECT_EQ(json_config_write_single_number("/data/a.json", "f", 2.5f), JsonConfigStatusOk);
        EXPECT_TRUE(same_json(read_file(storage, "/data/a.json"), R"({"n": 3, "s": "t", "f": 2.5})"));

        float value = 0.0f;
        EXPECT_EQ(json_config_read_single_number("/data/a.json", "f", &value, nullptr), JsonConfigStatusOk);
        EXPECT_FLOAT_EQ(value, 2.5f);

        // A path the storage refuses: the read gives its default, the write an error.
        const float fallback = 4.0f;
        // "/extra" begins with the letters of "/ext" but is not below that volume. `value` still
        // holds 2.5 from the read above, so the 4 has to come from the default.
        EXPECT_EQ(json_config_read_single_number("/extra/a.json", "f", &value, &fallback),
                  JsonConfigStatusError);
        EXPECT_FLOAT_EQ(value, 4.0f);
        EXPECT_EQ(json_config_write_single_int("/extra/a.json", "n", 1), JsonConfigStatusError);
    });
}

TEST_F(ToolboxFilesTest, FileReplaceSwapsContentAndCleansUp) {
    run([](Storage* storage) {
        write_file(storage, "/data/f.txt", "old");
        // The length is passed separately and leaves out the terminating zero.
        EXPECT_EQ(file_replace_contents(storage, "/data/f.txt", "new", 3), FileReplaceResultOk);
        EXPECT_EQ(read_file(storage, "/data/f.txt"), "new");
        EXPECT_FALSE(storage_file_exists(storage, "/data/f.txt.tmp"));

        // The backup volume is locked: nothing can be created there, and nothing is left behind.
        EXPECT_EQ(file_replace_contents(storage, "/bkp/f.txt", "new", 3), FileReplaceResultOpenError);
        EXPECT_FALSE(storage_file_exists(storage, "/bkp/f.txt.tmp"));
    });
}

// Names in the folder of the settings files, to see that no temporary file is left behind.
std::vector<std::string> names_in(Storage* storage, const char* folder) {
    std::vector<std::string> names;
    File* dir = storage_file_alloc(storage);
    char name[256];
    // A folder that cannot be opened gives an empty list.
    if (storage_dir_open(dir, folder)) {
        while (storage_dir_read(dir, nullptr, name, sizeof(name))) names.emplace_back(name);
    }
    storage_file_free(dir);
    return names;
}

TEST_F(ToolboxFilesTest, FileReplaceWaitsForAReaderButNotForEver) {
    run([](Storage* storage) {
        write_file(storage, "/ext/f.txt", "old");
        File* reader = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(reader, "/ext/f.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        {
            // The replace starts while the file is still open for reading and has to last until
            // the reader closes it, about 300 ms later. That delay must stay below
            // kFileReplaceReaderWaitMs, or the save would give up.
            AppThread closes_soon("reader", [&] {
                dexi_delay_ms(300);
                storage_file_close(reader);
            });
            EXPECT_EQ(file_replace_contents(storage, "/ext/f.txt", "new", 3), FileReplaceResultOk);
        }
        EXPECT_EQ(read_file(storage, "/ext/f.txt"), "new");

        // A reader that keeps the file: the save gives up and the file keeps what it held.
        ASSERT_TRUE(storage_file_open(reader, "/ext/f.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // The unsigned difference taken later stays right even if the millisecond counter wraps in
        // between.
        const uint32_t started = firmware_test_now_ms();
        EXPECT_EQ(file_replace_contents(storage, "/ext/f.txt", "newer", 5), FileReplaceResultRenameError);
        // Giving up any sooner would cut short the time a reader is granted.
        EXPECT_GE(firmware_test_now_ms() - started, kFileReplaceReaderWaitMs);
        storage_file_free(reader);
        EXPECT_EQ(read_file(storage, "/ext/f.txt"), "new");
        // The failed save must also have removed its temporary file.
        EXPECT_EQ(names_in(storage, "/ext"), std::vector<std::string>{"f.txt"});
    });
}

TEST_F(ToolboxFilesTest, FileReplaceGivesEveryWriterATemporaryFileOfItsOwn) {
    // Several requests each, so that the two writers take turns with the storage thread.
    const std::string first(100000, '1');
    const std::string second(100000, '2');
    run([&](Storage* storage) {
        // Something else already holds the first temporary name.
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/f.txt.tmp"));
        // Both start as errors, so a writer that never ran cannot pass. Each thread writes only
        // its own element.
        FileReplaceResult results[2] = {FileReplaceResultOpenError, FileReplaceResultOpenError};
        {
            AppThread one("one", [&] { results[0] = file_replace_contents(storage, "/ext/f.txt", first.data(), first.size()); });
            AppThread two("two", [&] { results[1] = file_replace_contents(storage, "/ext/f.txt", second.data(), second.size()); });
        }
        EXPECT_EQ(results[0], FileReplaceResultOk);
        EXPECT_EQ(results[1], FileReplaceResultOk);
        const std::string saved = read_file(storage, "/ext/f.txt");
        // Either writer may come last, but the file must be one text in full; a mixture or a cut
        // text equals neither.
        EXPECT_TRUE(saved == first || saved == second) << saved.size() << " bytes, from " << saved.substr(0, 1);
        // The directory holding the first temporary name belongs to somebody else, so the writers
        // must work around it and leave it there.
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/f.txt.tmp"));
        std::vector<std::string> names = names_in(storage, "/ext");
        // Sorted so that the comparison does not depend on the order in which the directory is
        // read.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"f.txt", "f.txt.tmp"}));
    });
}

// i * 31 alone would repeat every 256 bytes. Adding i / 256 shifts each stretch by one (byte 0 is
// 0, byte 256 is 1), so chunks that are swapped or read twice change the digest.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 256);
    return bytes;
}

// An independent reference: OpenSSL hashes the whole buffer at once, and the bytes are written as
// lower-case hexadecimal, high half first.
std::string host_digest(const EVP_MD* algorithm, const std::vector<uint8_t>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, algorithm, nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

TEST_F(ToolboxFilesTest, DigestsOfFilesAcrossChunkBoundaries) {
    // Sizes around the 512-byte and 32768-byte chunks, and an empty file.
    const size_t sizes[] = {0, 3, 512, 1500, 32768, 70001};
    // Defaults describe failure. An ASSERT inside the lambda leaves only the lambda, so the checks
    // after run() still catch outcomes that were not filled in.
    struct Outcome {
        bool md5_ok = false;
        bool sha256_ok = false;
        FS_Error error = FSE_INTERNAL;
        std::string md5;
        std::string sha256;
        bool left_open = true;
    };
    std::vector<Outcome> outcomes(std::size(sizes));
    run([&](Storage* storage) {
        // One handle serves all files and both digests, so each calculation has to leave it ready
        // for the next open.
        File* file = storage_file_alloc(storage);
        DexiString* text = dexi_string_alloc();
        for (size_t i = 0; i < std::size(sizes); ++i) {
            const std::vector<uint8_t> data = pattern(sizes[i]);
            ASSERT_TRUE(storage_simply_write_entire_file(storage, "/data/blob", data.data(), data.size()));
            Outcome& outcome = outcomes[i];
            outcome.md5_ok = md5_string_calc_file(file, "/data/blob", text, &outcome.error);
            // Copied at once, because the SHA-256 call reuses the same text.
            outcome.md5 = dexi_string_get_cstr(text);
            // The error output is optional; null is passed here.
            outcome.sha256_ok = sha256_string_calc_file(file, "/data/blob", text, nullptr);
            outcome.sha256 = dexi_string_get_cstr(text);
            outcome.left_open = storage_file_is_open(file);
        }
        dexi_string_free(text);
        storage_file_free(file);
    });
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::vector<uint8_t> data = pattern(sizes[i]);
        const Outcome& outcome = outcomes[i];
        EXPECT_TRUE(outcome.md5_ok);
        EXPECT_EQ(outcome.error, FSE_OK);
        EXPECT_EQ(outcome.md5, host_digest(EVP_md5(), data));
        EXPECT_TRUE(outcome.sha256_ok);
        EXPECT_EQ(outcome.sha256, host_digest(EVP_sha256(), data));
        EXPECT_FALSE(outcome.left_open);
    }
}

TEST_F(ToolboxFilesTest, DigestOfMissingFileFails) {
    run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        // Sized for SHA-256, the longer of the two, so it also holds the 16 bytes of an MD5.
        uint8_t digest[kSha256DigestSize];
        // Starts as FSE_OK so that FSE_NOT_EXIST must come from the call.
        FS_Error error = FSE_OK;
        EXPECT_FALSE(sha256_calc_file(file, "/data/none", digest, &error));
        EXPECT_EQ(error, FSE_NOT_EXIST);
        EXPECT_FALSE(md5_calc_file(file, "/data/none", digest, &error));
        // Neither failed call may leave the handle open.
        EXPECT_FALSE(storage_file_is_open(file));
        storage_file_free(file);
    });
}

TEST_F(ToolboxFilesTest, Crc32OfFileRewindsAndReportsProgress) {
    const std::vector<uint8_t> data = pattern(1500);
    run([&](Storage* storage) {
        ASSERT_TRUE(storage_simply_write_entire_file(storage, "/data/blob", data.data(), data.size()));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/data/blob", FSAM_READ, FSOM_OPEN_EXISTING));
        uint8_t scratch[100];
        storage_file_read(file, scratch, sizeof(scratch));  // not at the start: the CRC rewinds
        std::vector<int> progress;
        const uint32_t crc = crc32_calc_file(
            file, [](uint8_t percent, void* context) { static_cast<std::vector<int>*>(context)->push_back(percent); },
            &progress);
        EXPECT_EQ(crc, crc32_calc_buffer(0, data.data(), data.size()));
        // After 512 of 1500 bytes 34 percent is reported, after 1024 bytes 68. The last 476 bytes
        // do not fill a chunk and bring no report, so 100 is not to be expected.
        EXPECT_EQ(progress, (std::vector<int>{34, 68}));
        storage_file_free(file);
    });
}

TEST_F(ToolboxFilesTest, Crc32OfUnopenedFileStops) {
    EXPECT_EXIT(run([](Storage* storage) {
                    File* file = storage_file_alloc(storage);
                    // The handle is allocated but never opened, which must halt the firmware
                    // instead of returning a CRC.
                    crc32_calc_file(file, nullptr, nullptr);
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

}  // namespace
