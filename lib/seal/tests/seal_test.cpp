// Sealed bytes open only on the board that sealed them, under the label they were sealed for, and
// only unchanged; the list of protected files names them whatever the letter case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/device_key.h"
#include "seal/seal.h"

namespace {

// Seals and opens byte buffers and compares the results as text. `sealed` and `opened` size the
// buffers around `seal_data` and `seal_open`, so the tests work with plain strings. The board's
// key is shared state that stays as the last `device_key_set` left it. The first test therefore
// runs its refused cases while the sealing key is still set, which leaves the edited bytes or the
// label as the one cause of each refusal, and changes the key last.
const uint8_t kBoard[kDeviceKeySize] = {1, 2, 3};
// Differs from kBoard in the third byte alone, so a near match of keys has to be refused too.
const uint8_t kOtherBoard[kDeviceKeySize] = {1, 2, 4};
const char kLabel[] = "/ext/apps_data/web_server/access.json";

std::vector<uint8_t> sealed(const std::string& plain, const char* label = kLabel) {
    std::vector<uint8_t> out(plain.size() + kSealOverhead);
    EXPECT_TRUE(seal_data(label, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), out.data()));
    return out;
}

// The plain text, or "(no)" when the bytes do not open.
std::string opened(const std::vector<uint8_t>& bytes, const char* label = kLabel) {
    // As large as the sealed input, which is more than enough: the text is kSealOverhead bytes
    // shorter.
    std::vector<uint8_t> out(bytes.size());
    size_t size = 0;
    if (!seal_open(label, bytes.data(), bytes.size(), out.data(), &size)) return "(no)";
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

TEST(Seal, OpensOnlyOnItsBoardUnderItsLabelAndUnchanged) {
    device_key_set(kBoard);
    const std::string plain = R"({"access_key":"2468","access_mode":2})";
    const std::vector<uint8_t> bytes = sealed(plain);
    EXPECT_TRUE(seal_is_sealed(bytes.data(), bytes.size()));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("2468"), std::string::npos);
    EXPECT_EQ(opened(bytes), plain);
    EXPECT_NE(sealed(plain), bytes) << "every seal takes a fresh nonce";
    // An empty text seals to exactly kSealOverhead bytes and must open as "", which is distinct
    // from the "(no)" of a refusal.
    EXPECT_EQ(opened(sealed("")), "");

    std::vector<uint8_t> flipped = bytes;
    // Index 3 after the header and the nonce, so neither of those is touched and one flipped bit
    // in the rest must be enough for a refusal.
    flipped[kSealHeaderSize + kSealNonceSize + 3] ^= 1;
    std::vector<uint8_t> other_version = bytes;
    other_version[4] = 2;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* label;
    } refused[] = {
        {"a changed byte", flipped, kLabel},
        {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), kLabel},
        {"shorter than a seal", std::vector<uint8_t>(bytes.begin(), bytes.begin() + kSealOverhead - 1), kLabel},
        {"another format version", other_version, kLabel},
        {"another file's name", bytes, "/ext/apps_data/wifi/wifi.json"},
    };
    for (const Case& c : refused) EXPECT_EQ(opened(c.bytes, c.label), "(no)") << c.name;

    device_key_set(kOtherBoard);
    EXPECT_EQ(opened(bytes), "(no)") << "another board";
}

TEST(Seal, ProtectedFiles) {
    EXPECT_TRUE(seal_path_is_protected("/ext/apps_data/web_server/access.json"));
    EXPECT_TRUE(seal_path_is_protected("/EXT/apps_data/Web_Server/ACCESS.json"));
    EXPECT_FALSE(seal_path_is_protected("/data/access.json")) << "only full paths name a file";
    // The whole path has to match: a protected name with a suffix is another file.
    EXPECT_FALSE(seal_path_is_protected("/ext/apps_data/web_server/access.json.tmp"));
}

}  // namespace
