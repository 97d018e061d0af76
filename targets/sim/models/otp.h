// The microcontroller's one-time-programmable area and its unique id, as bytes by address from
// 0x0BFA0000: the four identity block slots (128 bytes each from 0x0BFA0000, 0x80 apart) and the
// 96-bit unique id at 0x0BFA0700.
//
// The content comes from a file holding that image (a shorter file leaves the rest erased, 0xFF;
// a file that does not reach the unique id leaves the part's own id in place). Programming turns
// erased bytes into data and writes the whole image back to the file; a byte that is not erased
// cannot be programmed again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kOtpBaseAddress = 0x0BFA0000;
constexpr uint32_t kOtpUidAddress = 0x0BFA0700;
constexpr size_t kOtpUidSize = 12;
constexpr size_t kOtpImageSize = kOtpUidAddress - kOtpBaseAddress + kOtpUidSize;

// Loads the image from `path` (blank when the file does not exist) and keeps writing to it.
void otp_set_file(const std::string& path);
// Tests: an image in memory only (null or 0 bytes: a blank part), no file.
void otp_set_image(const uint8_t* data, size_t size);
// Bytes from `address`; outside the area reads as erased.
void otp_read(uint32_t address, uint8_t* out, size_t size);
// False, with nothing written, when any target byte is outside the identity blocks or not erased.
bool otp_program(uint32_t address, const uint8_t* data, size_t size);
