// The bundle trust rules: a manifest signed by the development key verifies, and every change of
// its bytes, a signature by another key or none at all is refused; the file list takes only safe
// names with digest texts; every path the manifest names must be listed.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update_bundle/bundle_check.h"

namespace {

// A file that cannot be opened gives empty text, not an error; load_private then finds no key in
// it and returns null, which the signature test's ASSERT_NE catches.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The memory BIO reads `pem` in place, so `pem` has to outlive it. Text without a readable private
// key gives null; otherwise the caller owns the key and releases it with EVP_PKEY_free.
EVP_PKEY* load_private(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// Signs with SHA-256 in two calls: the first, with a null buffer, only reports how many bytes a
// signature may need; the second fills the buffer and sets `size` to what it used.
std::vector<unsigned char> sign(EVP_PKEY* key, const std::string& data) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t size = 0;
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::vector<unsigned char> signature(size);
    EVP_DigestSign(context, signature.data(), &size, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // A DER-encoded ECDSA signature, such as one by the P-256 key below, varies in length; without
    // this cut, unused zero bytes would count as part of the signature.
    signature.resize(size);
    EVP_MD_CTX_free(context);
    return signature;
}

std::string public_pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    // `data` points into the BIO's own buffer and has no terminating zero, so the text is copied
    // by length before BIO_free releases that buffer.
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(size));
    BIO_free(bio);
    return pem;
}

const std::string kDigest(64, 'a');
// Built from kDigest at start-up, so kDigest has to stay defined above it. The line break inside
// the raw string belongs to the signed bytes.
const std::string kManifest = R"({"version":1,"target":1,"updater_stage":"stage.bin","updater_dfu":"fw.bin",
"updater_stage_crc32":305419896,"files":{"stage.bin":")" + kDigest + R"(","fw.bin":")" + kDigest + R"("}})";

TEST(BundleSignature, DevelopmentKeyVerifiesItsOwnSignatureAndRefusesEveryAlteration) {
    EVP_PKEY* development = load_private(read_text(ORVEX_UPDATE_KEYS_DIR "/update_signing.key.pem"));
    ASSERT_NE(development, nullptr);
    EVP_PKEY* other = EVP_EC_gen("P-256");
    const std::vector<unsigned char> good = sign(development, kManifest);
    const std::vector<unsigned char> foreign = sign(other, kManifest);
    std::string changed = kManifest;
    // The searched text is ten characters long with its digit at offset 9, so `1` becomes `2`:
    // still valid JSON of the same length, which leaves only the signature to give the change
    // away.
    changed[changed.find("\"target\":1") + 9] = '2';
    std::vector<unsigned char> flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;

    struct Case {
        const char* what;
        std::string data;
        std::vector<unsigned char> signature;
        std::string key;
        bool verifies;
    };
    // Each row after the first replaces just one of the three inputs of the row that verifies, so
    // a wrong result points at that input.
    const Case cases[] = {
        {"signed by the development key", kManifest, good, kUpdateDevelopmentPublicKey, true},
        {"a changed byte of the manifest", changed, good, kUpdateDevelopmentPublicKey, false},
        {"a changed byte of the signature", kManifest, flipped, kUpdateDevelopmentPublicKey, false},
        {"signed by another key", kManifest, foreign, kUpdateDevelopmentPublicKey, false},
        {"checked against the other key", kManifest, good, public_pem_of(other), false},
        {"no signature", kManifest, {}, kUpdateDevelopmentPublicKey, false},
        {"a key setting that is no key", kManifest, good, "not a key", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bundle_signature_verify(c.data.data(), c.data.size(), c.signature.data(), c.signature.size(),
                                          c.key.c_str()),
                  c.verifies)
            << c.what;
    }
    EVP_PKEY_free(development);
    EVP_PKEY_free(other);
}

TEST(BundleManifest, ReadsFieldsAndFileListAsWritten) {
    UpdateManifestData manifest;
    ASSERT_TRUE(bundle_manifest_parse(kManifest.data(), kManifest.size(), &manifest));
    EXPECT_EQ(manifest.version, 1u);
    EXPECT_EQ(manifest.target, 1u);
    EXPECT_EQ(manifest.updater_stage_crc32, 305419896u);
    EXPECT_EQ(manifest.updater_stage, "stage.bin");
    // kManifest does not name updater_resources, so the field stays empty, and the check below
    // still answers Ok: an empty name needs no entry in the list.
    EXPECT_EQ(manifest.updater_resources, "");
    ASSERT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(bundle_manifest_check_named_files(manifest), BundleCheckResult::Ok);
}

TEST(BundleManifest, RefusesUnsafeOrMalformedFileLists) {
    const std::string digest = "\"" + kDigest + "\"";
    // The last row is well-formed JSON of 2118 bytes, so only its size can get it refused. In the
    // backslash row the raw string passes on JSON's escape for a single backslash.
    const struct {
        const char* what;
        std::string text;
        bool parses;
    } cases[] = {
        {"no file list (reads as empty)", R"({"version":1})", true},
        {"a mistyped version reads as 0", R"({"version":"1"})", true},
        {"not an object", "[1]", false},
        {"not JSON", "{", false},
        {"files not an object", R"({"files":[]})", false},
        {"a parent component", R"({"files":{"../x":)" + digest + "}}", false},
        {"an absolute name", R"({"files":{"/x":)" + digest + "}}", false},
        {"a backslash", R"({"files":{"a\\b":)" + digest + "}}", false},
        {"an empty component", R"({"files":{"a//b":)" + digest + "}}", false},
        {"upper-case digest", R"({"files":{"x":")" + std::string(64, 'A') + "\"}}", false},
        {"short digest", R"({"files":{"x":"abc"}})", false},
        {"a name twice", R"({"files":{"x":)" + digest + R"(,"x":)" + digest + "}}", false},
        {"larger than the boot path reads", R"({"update_name":")" + std::string(2100, 'n') + "\"}", false},
    };
    for (const auto& c : cases) {
        UpdateManifestData manifest;
        EXPECT_EQ(bundle_manifest_parse(c.text.data(), c.text.size(), &manifest), c.parses) << c.what;
    }
}

TEST(BundleManifest, EveryNamedPathMustBeListed) {
    const std::string text = R"({"version":1,"updater_stage":"stage.bin","updater_resources":"res.tar","files":{"stage.bin":")" +
                             kDigest + R"("}})";
    UpdateManifestData manifest;
    ASSERT_TRUE(bundle_manifest_parse(text.data(), text.size(), &manifest));
    // Parsing accepted this manifest although res.tar is not listed: comparing the named paths
    // with the list is a separate step that callers must run as well.
    EXPECT_EQ(bundle_manifest_check_named_files(manifest), BundleCheckResult::FileUnlisted);
    // This name is both unsafe and unlisted; the expected ManifestInvalid fixes that an unsafe
    // name is reported as such and not as a missing entry.
    manifest.updater_resources = "../res.tar";
    EXPECT_EQ(bundle_manifest_check_named_files(manifest), BundleCheckResult::ManifestInvalid);
}

// The expected text is the well-known SHA-256 of "abc", so feeding "ab" and then "c" has to give
// the same digest as one piece would.
TEST(BundleSha256, MatchesTheKnownDigestOverPieces) {
    BundleSha256 digest;
    digest.update("ab", 2);
    digest.update("c", 1);
    EXPECT_EQ(digest.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
