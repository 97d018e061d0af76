// Secrets at rest: authenticated encryption (AES-256-GCM) under a key derived (HKDF-SHA256) from
// the board's device-unique key, which the HAL hands out and the card never holds. Sealed bytes
// open only on the board that sealed them and only under the label they were sealed for (a file's
// path), and any change to them is detected.
//
// Sealed layout: "SEAL" (4), format version 1 (1), nonce (12, random per seal), ciphertext (as
// long as the plain bytes), tag (16).
//
// The protected files are listed once (protected_paths.cpp): the JSON settings layer seals every
// file of the list when it writes it, and reads a sealed file or (the form before sealing) a plain
// one. The same place lists the files that outside file access may not touch.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSealNonceSize = 12;
constexpr size_t kSealTagSize = 16;
constexpr size_t kSealHeaderSize = 5;
constexpr size_t kSealOverhead = kSealHeaderSize + kSealNonceSize + kSealTagSize;

#ifdef __cplusplus
extern "C" {
#endif

// True when `data` starts like sealed bytes (it may still fail to open).
bool seal_is_sealed(const uint8_t* data, size_t size);
// Seals `size` bytes into `out` (size + kSealOverhead bytes, not overlapping `plain`). False when
// the crypto library fails.
bool seal_data(const char* label, const uint8_t* plain, size_t size, uint8_t* out);
// Opens sealed bytes into `out` (at least size - kSealOverhead bytes, not overlapping `sealed`) and
// gives the plain size.
// False, with `out` wiped, for bytes of another board or label, changed or cut bytes.
bool seal_open(const char* label, const uint8_t* sealed, size_t size, uint8_t* out, size_t* plain_size);
// Whether the file at this full path (as "/ext/...", letter case ignored) holds secrets.
bool seal_path_is_protected(const char* path);
// Whether outside file access (HTTP, console transfers) must leave this full path alone: a
// protected file, a file of secrets or trust, or anything below a folder of them.
bool seal_path_is_out_of_reach(const char* path);
// Also true for a folder that holds such a file (removing or moving it would take the file along).
bool seal_path_holds_out_of_reach(const char* path);

#ifdef __cplusplus
}
#endif
