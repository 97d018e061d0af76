// Encoding, decoding and the structural checks of the ".anim" format.
#include "anim_file/anim_file_format.h"

#include <cstring>

namespace {

// Low byte first, whatever the processor's own byte order: 0x1234 is stored as 34 12.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Indexed by the numeric value of AnimFileProblem, so the texts must stay in the enum's order,
// with one for each value. FileSize is 6 and picks the seventh text.
constexpr const char* kProblemTexts[] = {
    "ok",
    "wrong signature",
    "unknown colour format",
    "flags are not 0",
    "no sections",
    "no display frames",
    "file size does not match the header",
    "frame rate is 0",
    "empty picture",
    "odd pixel count in Gray4",
    "section list is not terminated",
    "section list does not match its count",
    "section 0 is not \"default\" over the whole animation",
    "section outside the animation",
    "frame runs past the frames chunk",
    "raw frame is not one picture long",
    "run-length frame longer than the header allows",
    "frame does not decode to one picture",
};

}  // namespace

// Copies field by field because the file's layout has no padding while the struct may have some.
// Nothing is validated here; anim_file_check_header does that afterwards.
void anim_file_header_decode(const uint8_t bytes[kAnimFileHeaderSize], AnimFileHeader* header) {
    std::memcpy(header->signature, bytes, sizeof(header->signature));
    header->flags = bytes[8];
    header->width = bytes[9];
    header->height = bytes[10];
    header->color_format = bytes[11];
    header->fps = bytes[12];
    // The field sits at an odd offset, so it is put together from single bytes instead of being
    // read as a 16-bit value.
    header->max_encoded_length = anim_file_le16(bytes + 13);
    header->unused = bytes[15];
    header->sections_chunk_length = anim_file_le32(bytes + 16);
    header->frames_chunk_length = anim_file_le32(bytes + 20);
    header->section_count = anim_file_le32(bytes + 24);
    header->file_frame_count = anim_file_le32(bytes + 28);
    header->display_frame_count = anim_file_le32(bytes + 32);
}

// Mirrors the decoder offset by offset, so a layout change must be made in both. The unused byte
// is carried over too, which makes decoding and re-encoding give back the same 36 bytes.
void anim_file_header_encode(const AnimFileHeader& header, uint8_t bytes[kAnimFileHeaderSize]) {
    std::memcpy(bytes, header.signature, sizeof(header.signature));
    bytes[8] = header.flags;
    bytes[9] = header.width;
    bytes[10] = header.height;
    bytes[11] = header.color_format;
    bytes[12] = header.fps;
    put16(bytes + 13, header.max_encoded_length);
    bytes[15] = header.unused;
    put32(bytes + 16, header.sections_chunk_length);
    put32(bytes + 20, header.frames_chunk_length);
    put32(bytes + 24, header.section_count);
    put32(bytes + 28, header.file_frame_count);
    put32(bytes + 32, header.display_frame_count);
}

void anim_file_frame_header_decode(const uint8_t bytes[kAnimFileFrameHeaderSize], AnimFileFrameHeader* header) {
    header->encoding = bytes[0];
    header->duration = bytes[1];
    // Counts the data only; check_frames adds the 4 header bytes itself to reach the next frame.
    header->encoded_length = anim_file_le16(bytes + 2);
}

// There is no range check, so the argument must be one of the declared values.
const char* anim_file_problem_text(AnimFileProblem problem) {
    return kProblemTexts[static_cast<size_t>(problem)];
}

// The Gray4 division drops a remainder: 3 × 3 pixels would give 4 bytes and lose the ninth pixel,
// which is why the header check refuses odd counts.
size_t anim_file_frame_size(const AnimFileHeader& header) {
    const size_t pixels = static_cast<size_t>(header.width) * header.height;
    return header.color_format == AnimFileColorFormatGray4 ? pixels / 2 : pixels * 3;
}

AnimFileProblem anim_file_check_header(const AnimFileHeader& header, uint64_t file_size) {
    if (std::memcmp(header.signature, kAnimFileSignature, sizeof(kAnimFileSignature)) != 0) {
        return AnimFileProblem::Signature;
    }
    // Leaves just the values 0 and 1, which lets the loader cast the byte to the enum later.
    if (header.color_format > AnimFileColorFormatGray4) return AnimFileProblem::ColorFormat;
    if (header.flags != 0) return AnimFileProblem::Flags;
    if (header.section_count == 0) return AnimFileProblem::NoSections;
    if (header.display_frame_count == 0) return AnimFileProblem::NoDisplayFrames;
    const uint64_t expected = kAnimFileHeaderSize + static_cast<uint64_t>(header.sections_chunk_length) +
                              header.frames_chunk_length;
    // The match is exact, so trailing bytes are refused as well as a truncated file. Sections of
    // 21 bytes and frames of 1028 require a file of 36 + 21 + 1028 = 1085 bytes.
    if (file_size != expected) return AnimFileProblem::FileSize;
    // Beyond the format's own list: a file the player could not time or whose pictures do not fill
    // whole bytes would divide by zero or read past its buffers.
    if (header.fps == 0) return AnimFileProblem::NoFrameRate;
    if (header.width == 0 || header.height == 0) return AnimFileProblem::EmptyPicture;
    if (header.color_format == AnimFileColorFormatGray4 && (header.width * header.height) % 2 != 0) {
        return AnimFileProblem::OddGray4Pixels;
    }
    return AnimFileProblem::Ok;
}

bool anim_file_walk_sections(const uint8_t* chunk, size_t length, uint32_t section_count,
                             AnimFileSectionVisitor visitor, void* context) {
    size_t position = 0;
    uint32_t index = 0;
    // The smallest entry is the 13 fixed bytes and the terminator of an empty name. A shorter
    // remainder ends the walk and is ignored. The position never passes the length, so the
    // subtraction cannot wrap.
    while (length - position >= kAnimFileSectionFixedSize + 1) {
        // Tested only when another entry begins, so surplus entries fail, while a chunk with fewer
        // than announced ends with true.
        if (index >= section_count) return false;
        const uint8_t* entry = chunk + position;
        const char* name = reinterpret_cast<const char*>(entry + kAnimFileSectionFixedSize);
        const size_t room = length - position - kAnimFileSectionFixedSize;
        // The search is limited to the bytes left in the chunk, so a missing terminator cannot
        // lead past its end.
        const size_t name_length = strnlen(name, room);
        if (name_length == room) return false;  // no terminator inside the chunk
        // The name points into the chunk and is valid only as long as the chunk is.
        const AnimFileSection section{anim_file_le32(entry), anim_file_le32(entry + 4), anim_file_le32(entry + 8),
                                      entry[12], name};
        // An early stop is not an error, so a visitor has to report its verdict through the
        // context.
        if (!visitor(section, index, context)) return true;
        // An entry named "default" takes 13 + 7 + 1 = 21 bytes. Entries are therefore not aligned,
        // which the bytewise field reads allow for.
        position += kAnimFileSectionFixedSize + name_length + 1;
        ++index;
    }
    return true;
}

// The caller provides three output bytes per pixel, in a buffer separate from the input, since
// writing runs ahead of reading.
void anim_file_expand_gray4(const uint8_t* packed, size_t pixels, uint8_t* rgb) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t byte = packed[i / 2];
        const uint8_t level = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0f);
        // The byte 0xA3 gives levels 10 and 3, so 160 and then 48. The brightest level, 15, gives
        // 240, not 255.
        const uint8_t value = static_cast<uint8_t>(level * 16);
        // All three channels get the same value, so the channel order of the output does not
        // matter here.
        rgb[i * 3] = value;
        rgb[i * 3 + 1] = value;
        rgb[i * 3 + 2] = value;
    }
}
