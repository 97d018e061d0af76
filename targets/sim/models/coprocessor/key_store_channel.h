// Channel 7: the co-processor's key store. It holds the device's TLS identity (certificate slots
// 0 and 1 in DER, the private key of key slot 1 that never leaves it) and answers, after a short
// computing time, each request of 12-byte header (type, a signed 32-bit command: 0 sign, 2 get
// certificate; data size, 32 bits; key slot, one byte; three bytes of padding; little-endian) and
// data with one message of the same form: 1 with the signature (ECDSA, DER) of the digest it was
// sent, 3 with the certificate, or -1 for anything it cannot do.
//
// The identity: provisioned from a folder (key_store_provision), or a development one kept in the
// key store's folder (key_store_set_folder), made at first power-up from the development CA of
// the repository and named after the board's serial (the 24 hex digits of the unique id); with
// neither, a development identity made in memory for the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "models/coprocessor/coprocessor.h"

struct KeyStoreIdentity;

class KeyStoreChannel : public CoprocessorChannel {
public:
    static constexpr uint8_t kId = 7;
    static constexpr MachineTime kSignTimeUs = 20'000;
    static constexpr MachineTime kCertTimeUs = 2'000;
    static constexpr MachineTime kLateDefaultUs = 300'000;
    KeyStoreChannel();
    ~KeyStoreChannel() override;

    void on_reset() override;
    void on_frame(const uint8_t* data, size_t size) override;

    // Faults, each for the next answer only: it comes `delay_us` late, or it is an error (-1).
    void answer_next_late(MachineTime delay_us = kLateDefaultUs);
    void answer_next_with_error();

    size_t signatures() const { return signatures_; }
    // The DER certificate of a slot (0 the CA, 1 the device), empty if it has none.
    std::vector<uint8_t> certificate(uint8_t slot);

private:
    void answer(int32_t type, uint8_t slot, std::vector<uint8_t> data, MachineTime after_us);
    const KeyStoreIdentity& identity();

    std::shared_ptr<KeyStoreIdentity> identity_;
    uint64_t generation_ = 0;
    MachineTime late_us_ = 0;
    bool error_next_ = false;
    size_t signatures_ = 0;
};

// Where the development identity lives (read at first use, made when missing).
void key_store_set_folder(const std::string& folder);
// Uses the identity in `folder` instead: "cert_slot0" and "cert_slot1" (".der" or ".pem") and
// "key_slot1.pem"; false, with what is wrong, when it cannot be read or the key does not belong to
// the slot 1 certificate.
bool key_store_provision(const std::string& folder, std::string* problem);
// Key store faults at device times, items "<ms>:late [MS]" (the next answer comes that much later,
// 300 ms by default) and "<ms>:error" (the next answer is an error) separated by "," or ";".
// Returns an empty text when the script is valid, else what is wrong.
std::string key_store_schedule_faults(const std::string& script);
// The attached co-processor's key store, or null.
KeyStoreChannel* key_store();
