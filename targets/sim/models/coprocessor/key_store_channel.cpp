// The co-processor's key store on channel 7. Its OpenSSL work is host work of the model: it runs
// on the host heap whichever thread delivers the frame, and its answers go out after the
// computing time on the device clock.
#include "models/coprocessor/key_store_channel.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "kernel/machine.h"
#include "models/coprocessor/key_store_fault_script.h"
#include "models/log_port.h"
#include "models/otp.h"

// Owns its key and frees it, so it is shared by pointer and must not be copied. The certificates
// are DER, indexed by slot: the key belongs to the one in slot 1. An identity without key and
// certificates is valid and stands for a store that can only answer with errors.
struct KeyStoreIdentity {
    EVP_PKEY* key = nullptr;
    std::vector<uint8_t> certs[2];
    ~KeyStoreIdentity() { EVP_PKEY_free(key); }
};

namespace {

// Message types, the first little-endian word of each message. A successful answer carries its
// request's type plus one.
constexpr int32_t kSignRequest = 0;
constexpr int32_t kSignResponse = 1;
constexpr int32_t kCertRequest = 2;
constexpr int32_t kCertResponse = 3;
constexpr int32_t kError = -1;
// Type in bytes 0..3, data size in bytes 4..7, slot in byte 8. Bytes 9..11 are not read in a
// request and are zero in an answer.
constexpr size_t kHeaderSize = 12;
// Bounds both the payload of a request and a certificate read from a folder.
constexpr size_t kDataMax = 800;
// The only slot that signs; certificates can be read from slots 0 and 1.
constexpr uint8_t kKeySlot = 1;

std::string& folder_setting() {
    // Never deleted, so the setting stays usable while other static objects are destroyed at exit.
    static auto* folder = new std::string;
    return *folder;
}

// The identity set by key_store_provision(). It lives outside the channel, and a channel that has
// yet to choose prefers it to the folder.
std::shared_ptr<KeyStoreIdentity>& provisioned() {
    static auto* identity = new std::shared_ptr<KeyStoreIdentity>;
    return *identity;
}

void model_note(const std::string& text) {
    const std::string line = "!! Co-processor model: key store " + text + "\r\n";
    log_port_write(line.data(), line.size());
}

uint32_t get_u32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

// A missing file reads as an empty one; callers notice when the content does not parse.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A certificate file in DER or PEM, as DER.
std::vector<uint8_t> certificate_der(const std::vector<uint8_t>& bytes) {
    // The content decides the format, not the file's extension: PEM is tried first, then DER. The
    // BIO reads from the vector in place, so the bytes must outlive it.
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
        // d2i_X509 moves the pointer it is given, so it gets a copy.
        const uint8_t* p = bytes.data();
        cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    }
    if (cert == nullptr) return {};
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, which is why it is released
    // with OPENSSL_free below.
    const int length = i2d_X509(cert, &der);
    std::vector<uint8_t> out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

std::vector<uint8_t> read_certificate(const std::string& folder, const std::string& name) {
    for (const char* extension : {".der", ".pem"}) {
        const std::string path = folder + "/" + name + extension;
        // The first file that exists settles it: a .der file that cannot be parsed is not made up
        // for by a .pem beside it.
        if (std::filesystem::exists(path)) return certificate_der(read_file(path));
    }
    return {};
}

// The caller owns the key that is returned; it is null when the file is missing or holds no PEM
// private key.
EVP_PKEY* read_key(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

bool key_matches(EVP_PKEY* key, const std::vector<uint8_t>& der) {
    const uint8_t* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // Compares the certificate's public key with the key, so a pair from two different identities
    // is caught before anything is signed with it.
    const bool matches = cert != nullptr && X509_check_private_key(cert, key) == 1;
    X509_free(cert);
    return matches;
}

// Returns an identity only when it is complete, matching and small enough to send. Otherwise it
// names the first problem found and returns null, and the partly read identity frees its own key.
std::shared_ptr<KeyStoreIdentity> read_identity(const std::string& folder, std::string* problem) {
    auto identity = std::make_shared<KeyStoreIdentity>();
    identity->certs[0] = read_certificate(folder, "cert_slot0");
    identity->certs[1] = read_certificate(folder, "cert_slot1");
    identity->key = read_key(folder + "/key_slot1.pem");
    if (identity->certs[0].empty() || identity->certs[1].empty()) {
        *problem = "no readable cert_slot0 and cert_slot1 (.der or .pem) in " + folder;
    } else if (identity->key == nullptr) {
        *problem = "no readable key_slot1.pem in " + folder;
    } else if (!key_matches(identity->key, identity->certs[1])) {
        *problem = "key_slot1.pem does not belong to cert_slot1 in " + folder;
    } else if (identity->certs[0].size() > kDataMax || identity->certs[1].size() > kDataMax) {
        *problem = "a certificate over 800 bytes in " + folder;
    } else {
        return identity;
    }
    return nullptr;
}

std::string board_serial() {
    uint8_t uid[kOtpUidSize];
    otp_read(kOtpUidAddress, uid, sizeof uid);
    char text[2 * kOtpUidSize + 1];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one needs the extra byte in the buffer.
    for (size_t i = 0; i < kOtpUidSize; ++i) std::snprintf(text + 2 * i, 3, "%02x", uid[i]);
    return text;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The extension texts are resolved against these two certificates: "hash" needs the subject's
    // public key and "keyid" the issuer's key identifier.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // The certificate takes a copy, so the extension is still freed here.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A development identity: a fresh P-256 key and its certificate, named after the board's serial,
// issued by the repository's development device CA (slot 0).
std::shared_ptr<KeyStoreIdentity> make_development_identity(std::string* problem) {
    const std::string keys = ORVEX_DEVELOPMENT_KEYS_DIR;
    EVP_PKEY* ca_key = read_key(keys + "/device_ca.key.pem");
    const std::vector<uint8_t> ca_der = certificate_der(read_file(keys + "/device_ca.crt.pem"));
    if (ca_key == nullptr || ca_der.empty()) {
        // One of the two may have been read; freeing a null key does nothing.
        EVP_PKEY_free(ca_key);
        *problem = "cannot read the development device CA in " + keys;
        return nullptr;
    }
    const uint8_t* p = ca_der.data();
    X509* ca = d2i_X509(nullptr, &p, static_cast<long>(ca_der.size()));

    auto identity = std::make_shared<KeyStoreIdentity>();
    identity->key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that has extensions.
    X509_set_version(cert, 2);
    uint8_t serial_bytes[16];
    RAND_bytes(serial_bytes, sizeof serial_bytes);
    // Clears the top bit, so the serial number fits 16 bytes as a positive DER integer without a
    // leading zero byte.
    serial_bytes[0] &= 0x7F;
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
    BN_free(serial);
    // Valid from before any clock the board starts with, as long as the CA.
    ASN1_TIME_set_string(X509_getm_notBefore(cert), "20240101000000Z");
    X509_set1_notAfter(cert, X509_get0_notAfter(ca));
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Development only"), -1, -1, 0);
    const std::string common_name = board_serial();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                               -1, 0);
    // Must equal the CA's subject name, as a verifier uses it to find the issuer.
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    // Has to come before the extensions, because the subject key identifier is a hash of this key.
    X509_set_pubkey(cert, identity->key);
    add_extension(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, ca, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, ca, NID_ext_key_usage, "clientAuth");
    add_extension(cert, ca, NID_subject_key_identifier, "hash");
    add_extension(cert, ca, NID_authority_key_identifier, "keyid");
    // The signature covers all the fields set above, so nothing in the certificate may change
    // after this.
    X509_sign(cert, ca_key, EVP_sha256());

    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    identity->certs[1].assign(der, der + length);
    // The issuer goes in slot 0 and the certificate for the signing key in slot 1, the same layout
    // read_identity() expects in a folder.
    identity->certs[0] = ca_der;
    OPENSSL_free(der);
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    return identity;
}

bool save_identity(const KeyStoreIdentity& identity, const std::string& folder) {
    std::error_code error;
    // A failure is not looked at here: without the folder the writes below fail and the result is
    // false.
    std::filesystem::create_directories(folder, error);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, identity.key, nullptr, nullptr, 0, nullptr, nullptr);
    char* pem = nullptr;
    const long pem_size = BIO_get_mem_data(bio, &pem);
    // The PEM text belongs to the BIO, so it is copied before the BIO is freed.
    const std::vector<uint8_t> key_pem(pem, pem + pem_size);
    BIO_free(bio);
    // The key last: a folder without it is made again as a whole.
    return write_file(folder + "/cert_slot0.der", identity.certs[0]) &&
           write_file(folder + "/cert_slot1.der", identity.certs[1]) && write_file(folder + "/key_slot1.pem", key_pem);
}

// Signs the bytes as given without hashing them, so the requester must send a finished digest. An
// empty result means failure.
std::vector<uint8_t> sign_digest(EVP_PKEY* key, const uint8_t* digest, size_t size) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    std::vector<uint8_t> signature(EVP_PKEY_get_size(key));
    size_t length = signature.size();
    const bool ok = context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
                    EVP_PKEY_sign(context, signature.data(), &length, digest, size) == 1;
    EVP_PKEY_CTX_free(context);
    if (!ok) return {};
    // The first size is only the maximum. An ECDSA signature in DER varies in length from one to
    // the next, so the unused tail is cut off.
    signature.resize(length);
    return signature;
}

}  // namespace

KeyStoreChannel::KeyStoreChannel() : CoprocessorChannel(kId) {}
KeyStoreChannel::~KeyStoreChannel() = default;

// Answers still being computed are lost with the reset; the identity is in its flash, and a fault
// armed for the next answer stays armed (a script's "0:" items strike the first request).
void KeyStoreChannel::on_reset() { ++generation_; }

// Chosen on first use and then kept for the life of the channel, across resets: the provisioned
// identity first, then the one in the folder, then a new one. The result always refers to an
// object, if need be an empty one.
const KeyStoreIdentity& KeyStoreChannel::identity() {
    if (identity_) return *identity_;
    MachineHostHeapScope host_heap;
    std::string problem;
    if (provisioned()) {
        identity_ = provisioned();
    } else if (const std::string& folder = folder_setting(); !folder.empty()) {
        // The key file alone decides whether the folder counts as filled. Without it nothing is
        // read and no problem is reported.
        if (std::filesystem::exists(folder + "/key_slot1.pem")) identity_ = read_identity(folder, &problem);
        if (!identity_) {
            if (!problem.empty()) model_note(problem + "; making a new development identity");
            identity_ = make_development_identity(&problem);
            // The new identity replaces files of the same names, also when the old ones were there
            // but unusable. If saving fails it still serves this channel, but the folder cannot
            // give it back later.
            if (identity_ && !save_identity(*identity_, folder)) model_note("cannot save its identity in " + folder);
        }
    } else {
        identity_ = make_development_identity(&problem);
    }
    if (!identity_) {
        model_note(problem);
        // An empty identity makes each certificate or sign request end in an error answer, and
        // keeps later requests from trying and reporting again.
        identity_ = std::make_shared<KeyStoreIdentity>();
    }
    return *identity_;
}

std::vector<uint8_t> KeyStoreChannel::certificate(uint8_t slot) {
    if (slot > 1) return {};
    return identity().certs[slot];
}

// Holds for one answer. A second call before that answer replaces the delay instead of adding to
// it.
void KeyStoreChannel::answer_next_late(MachineTime delay_us) { late_us_ = delay_us; }
void KeyStoreChannel::answer_next_with_error() { error_next_ = true; }

void KeyStoreChannel::on_frame(const uint8_t* data, size_t size) {
    // The size is tested first, so the length field is read only from a complete header. The frame
    // must match it exactly: 32 bytes of payload make a frame of 44.
    if (size < kHeaderSize || size != kHeaderSize + get_u32(data + 4) || get_u32(data + 4) > kDataMax) {
        // The slot is echoed when the header is there; a shorter frame has none to echo, so the
        // answer says 0.
        return answer(kError, size >= kHeaderSize ? data[8] : 0, {}, kCertTimeUs);
    }
    const auto type = static_cast<int32_t>(get_u32(data));
    const uint8_t slot = data[8];
    const uint8_t* payload = data + kHeaderSize;
    const size_t payload_size = size - kHeaderSize;
    // The first well-formed frame may read files or make a key here. The device sees none of that
    // in the answer's delay, which comes from the fixed times below.
    const KeyStoreIdentity& id = identity();
    if (type == kCertRequest && slot <= 1 && !id.certs[slot].empty()) {
        return answer(kCertResponse, slot, id.certs[slot], kCertTimeUs);
    }
    if (type == kSignRequest && slot == kKeySlot && id.key != nullptr && payload_size > 0) {
        MachineHostHeapScope host_heap;
        std::vector<uint8_t> signature = sign_digest(id.key, payload, payload_size);
        if (!signature.empty()) {
            // Counts signatures made, even one that an armed error then keeps from being sent.
            ++signatures_;
            return answer(kSignResponse, slot, std::move(signature), kSignTimeUs);
        }
    }
    // Everything else ends here: an unknown type, a slot that cannot serve the request, an empty
    // digest, a missing identity or a failed signature.
    answer(kError, slot, {}, kCertTimeUs);
}

void KeyStoreChannel::answer(int32_t type, uint8_t slot, std::vector<uint8_t> data, MachineTime after_us) {
    // An armed error replaces whatever was to be sent but keeps its slot and computing time, so a
    // failed signature takes as long as a good one.
    if (error_next_) {
        error_next_ = false;
        type = kError;
        data.clear();
    }
    // Applies to error answers too, so a late fault and an error armed together both fall on the
    // same answer.
    after_us += late_us_;
    late_us_ = 0;
    std::vector<uint8_t> message(kHeaderSize + data.size());
    const auto raw_type = static_cast<uint32_t>(type);
    const auto data_size = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) {
        // Little-endian whatever the host's byte order: a size of 800 is sent as 20 03 00 00 in
        // hex, and the error type -1 as four FF bytes.
        message[i] = static_cast<uint8_t>(raw_type >> (8 * i));
        message[4 + i] = static_cast<uint8_t>(data_size >> (8 * i));
    }
    message[8] = slot;
    if (!data.empty()) std::memcpy(message.data() + kHeaderSize, data.data(), data.size());
    // Remembers the link this answer belongs to. A reset in the meantime raises the channel's
    // number, and the comparison below then drops the answer.
    const uint64_t generation = generation_;
    coprocessor().schedule_in(after_us, [this, generation, message = std::move(message)] {
        if (generation == generation_) send(message.data(), message.size());
    });
}

// Takes effect only if set before the channel first needs its identity; later changes do not reach
// an identity already chosen.
void key_store_set_folder(const std::string& folder) { folder_setting() = folder; }

bool key_store_provision(const std::string& folder, std::string* problem) {
    MachineHostHeapScope host_heap;
    // Overwrites the earlier provisioned identity even when reading fails, which leaves none. A
    // channel that has already chosen keeps its own.
    provisioned() = read_identity(folder, problem);
    return provisioned() != nullptr;
}

KeyStoreChannel* key_store() {
    Coprocessor* attached = coprocessor();
    // Null without a co-processor, and also when channel 7 is missing or served by another kind of
    // channel.
    return attached ? dynamic_cast<KeyStoreChannel*>(attached->channel(KeyStoreChannel::kId)) : nullptr;
}

std::string key_store_schedule_faults(const std::string& script) {
    std::vector<KeyStoreFaultStep> steps;
    // The whole script is parsed before anything is scheduled, so a mistake in its last item
    // leaves no faults behind.
    const std::string problem = key_store_fault_script_parse(script, &steps);
    if (!problem.empty()) return problem;
    for (const KeyStoreFaultStep& step : steps) {
        // Each step is copied into its callback, because the list is gone by the time it runs.
        machine_schedule_at(step.when_us, [step] {
            std::lock_guard<std::recursive_mutex> guard(uart_lock());
            // Looked up when the fault strikes, not when it is scheduled, so the script can be
            // given before the co-processor is attached. A fault that finds no store passes
            // without effect.
            KeyStoreChannel* store = key_store();
            if (store == nullptr) return;
            if (step.fault == KeyStoreFault::Late) store->answer_next_late(step.delay_us);
            if (step.fault == KeyStoreFault::Error) store->answer_next_with_error();
        });
    }
    return "";
}
