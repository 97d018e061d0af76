// The ".anim" animation file, byte by byte (little-endian): a 36-byte header, a chunk of named
// sections, and a chunk of stored frames, each a 4-byte frame header and its data (raw, or
// run-length coded in blocks of one RGB888 pixel or one Gray4 byte).
//
// Shared by the firmware's loader, the asset converter and the fuzz target, so it holds only
// plain data and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kAnimFileHeaderSize = 36;
constexpr size_t kAnimFileSectionFixedSize = 13;  // start, end, frame_offs, duration_override
constexpr size_t kAnimFileFrameHeaderSize = 4;
constexpr char kAnimFileSignature[8] = {'b', 'i', 'c', 'y', 'c', 'l', 'e', '0'};
constexpr const char* kAnimFileDefaultSection = "default";

enum AnimFileColorFormat : uint8_t {
    AnimFileColorFormatRgb888 = 0,
    AnimFileColorFormatGray4 = 1,
};

enum AnimFileFrameEncoding : uint8_t {
    AnimFileFrameEncodingRaw = 0,
    AnimFileFrameEncodingRle = 1,
};

struct AnimFileHeader {
    char signature[8];
    uint8_t flags;
    uint8_t width;
    uint8_t height;
    uint8_t color_format;
    uint8_t fps;
    uint16_t max_encoded_length;
    uint8_t unused;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t file_frame_count;
    uint32_t display_frame_count;
};

struct AnimFileSection {
    uint32_t start;
    uint32_t end;  // inclusive
    uint32_t frame_offs;
    uint8_t duration_override;
    const char* name;  // inside the sections chunk
};

struct AnimFileFrameHeader {
    uint8_t encoding;
    uint8_t duration;
    uint16_t encoded_length;
};

// Little-endian field access.
inline uint16_t anim_file_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t anim_file_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void anim_file_header_decode(const uint8_t bytes[kAnimFileHeaderSize], AnimFileHeader* header);
void anim_file_header_encode(const AnimFileHeader& header, uint8_t bytes[kAnimFileHeaderSize]);
void anim_file_frame_header_decode(const uint8_t bytes[kAnimFileFrameHeaderSize], AnimFileFrameHeader* header);

// Why a file does not open, in the order the checks run. Ok when it does.
enum class AnimFileProblem : uint8_t {
    Ok,
    Signature,
    ColorFormat,
    Flags,
    NoSections,
    NoDisplayFrames,
    FileSize,
    NoFrameRate,
    EmptyPicture,
    OddGray4Pixels,
    SectionsUnterminated,
    SectionList,        // more entries than counted, or an entry cut short
    DefaultSection,     // section 0 is not "default" over the whole animation
    SectionRange,       // a section outside the animation or not starting at a frame header
    FrameLayout,        // a frame header or its data runs past the frames chunk
    RawFrameLength,     // a raw frame whose data is not exactly one picture
    RleFrameLength,     // a run-length frame longer than the largest the header announces
    FrameData,          // while playing: a frame that cannot be read or does not decode to one picture
};
const char* anim_file_problem_text(AnimFileProblem problem);

// The header checks that need nothing but the header and the file's size.
AnimFileProblem anim_file_check_header(const AnimFileHeader& header, uint64_t file_size);

// Bytes of one decoded picture in the file's own format (RGB888: 3 per pixel; Gray4: 1 per two).
size_t anim_file_frame_size(const AnimFileHeader& header);

// Visits the sections in chunk order; false when the chunk holds more entries than
// `section_count` or an entry is cut short. The visitor may stop the walk by returning false.
using AnimFileSectionVisitor = bool (*)(const AnimFileSection& section, uint32_t index, void* context);
bool anim_file_walk_sections(const uint8_t* chunk, size_t length, uint32_t section_count,
                             AnimFileSectionVisitor visitor, void* context);

// Expands Gray4 (two pixels a byte, the first in the high nibble) into RGB888 (level g gives
// g × 16 in each channel).
void anim_file_expand_gray4(const uint8_t* packed, size_t pixels, uint8_t* rgb);
