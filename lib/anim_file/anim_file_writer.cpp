// The ".anim" writer.
#include "anim_file/anim_file_writer.h"

#include <cstring>

#include "toolbox/rle.h"

namespace {

// Builds a whole animation file in memory: header, section entries, then the stored frames. All
// frames are coded first, because a section entry holds the byte offset of a frame and the offsets
// depend on the coded sizes. The header is filled in last, when the totals are known, yet goes to
// the front of the output. Numbers are written low byte first, so 0x1234 becomes 34 12 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct CodedFrame {
    uint8_t encoding;
    uint8_t duration;
    std::vector<uint8_t> data;
};

// Starts from the raw picture and replaces it only when the run-length form is strictly shorter
// and its length fits the frame header's two length bytes.
CodedFrame code_frame(const AnimWriterOptions& options, const AnimWriterFrame& frame) {
    CodedFrame coded{AnimFileFrameEncodingRaw, frame.duration, frame.picture};
    if (!options.run_length) return coded;
    const size_t block = options.color_format == AnimFileColorFormatGray4 ? 1 : 3;
    std::vector<uint8_t> rle(frame.picture.size() + 1);
    size_t length = 0;
    if (rle_compress(frame.picture.data(), frame.picture.size(), rle.data(), rle.size(), block, &length) &&
        length < frame.picture.size() && length <= UINT16_MAX) {
        // Trimmed to the bytes really written, since data.size() becomes the stored length and
        // moves the offsets of the frames after it.
        rle.resize(length);
        coded = {AnimFileFrameEncodingRle, frame.duration, std::move(rle)};
    }
    return coded;
}

}  // namespace

std::vector<uint8_t> anim_file_write(const AnimWriterOptions& options, const std::vector<AnimWriterFrame>& frames,
                                     const std::vector<AnimWriterSection>& sections, std::string* problem) {
    AnimFileHeader header{};
    std::memcpy(header.signature, kAnimFileSignature, sizeof(header.signature));
    header.width = options.width;
    header.height = options.height;
    header.color_format = options.color_format;
    header.fps = options.fps;
    const size_t frame_size = anim_file_frame_size(header);
    auto fail = [&](const std::string& why) {
        if (problem) *problem = why;
        return std::vector<uint8_t>{};
    };
    if (frames.empty()) return fail("no frames");
    // A raw frame is a whole picture and its length is stored in 16 bits, so a picture may have at
    // most 65535 bytes.
    if (frame_size == 0 || frame_size > UINT16_MAX) return fail("picture size not storable");

    std::vector<CodedFrame> coded;
    std::vector<uint32_t> first_display_frame;  // of each stored frame
    uint32_t display_frames = 0;
    for (const AnimWriterFrame& frame : frames) {
        if (frame.picture.size() != frame_size) return fail("frame is not one picture");
        if (frame.duration == 0) return fail("frame with duration 0");
        // Taken before the duration is added: durations 3 and 1 give the starts 0 and 3.
        first_display_frame.push_back(display_frames);
        display_frames += frame.duration;
        coded.push_back(code_frame(options, frame));
        // Only run-length frames raise the maximum. An all-raw file keeps 0, as its frames are
        // read straight into the picture buffer.
        if (coded.back().encoding == AnimFileFrameEncodingRle && coded.back().data.size() > header.max_encoded_length) {
            header.max_encoded_length = static_cast<uint16_t>(coded.back().data.size());
        }
    }

    // Ends are inclusive, hence the minus one: four display frames give the range 0 to 3.
    std::vector<AnimWriterSection> all{{kAnimFileDefaultSection, 0, display_frames - 1, 0}};
    all.insert(all.end(), sections.begin(), sections.end());
    std::vector<uint8_t> chunk;
    for (const AnimWriterSection& s : all) {
        if (s.start > s.end || s.end >= display_frames) return fail("section " + s.name + " outside the animation");
    }
    uint32_t sections_chunk_length = 0;
    // Must equal what the entry loop below writes (fixed part, name, one zero byte), because the
    // frame offsets are counted from this sum before any entry exists.
    for (const AnimWriterSection& s : all) sections_chunk_length += kAnimFileSectionFixedSize + s.name.size() + 1;
    const uint32_t frames_begin = kAnimFileHeaderSize + sections_chunk_length;
    std::vector<uint32_t> offsets;
    uint32_t position = frames_begin;
    for (const CodedFrame& f : coded) {
        offsets.push_back(position);
        position += kAnimFileFrameHeaderSize + f.data.size();
    }
    for (const AnimWriterSection& s : all) {
        // Finds the stored frame on screen at s.start, the last one that begins no later. With
        // durations 3 and 1, start 2 gives frame 0 and start 3 gives frame 1. A start in the
        // middle of a frame points at that frame's header; duration_override can then say how long
        // it stays.
        size_t index = 0;
        while (index + 1 < frames.size() && first_display_frame[index + 1] <= s.start) ++index;
        put32(chunk, s.start);
        put32(chunk, s.end);
        put32(chunk, offsets[index]);
        chunk.push_back(s.duration_override);
        chunk.insert(chunk.end(), s.name.begin(), s.name.end());
        chunk.push_back(0);
    }

    header.sections_chunk_length = sections_chunk_length;
    header.frames_chunk_length = position - frames_begin;
    header.section_count = static_cast<uint32_t>(all.size());
    header.file_frame_count = static_cast<uint32_t>(frames.size());
    header.display_frame_count = display_frames;
    std::vector<uint8_t> out(kAnimFileHeaderSize);
    anim_file_header_encode(header, out.data());
    out.insert(out.end(), chunk.begin(), chunk.end());
    for (const CodedFrame& f : coded) {
        out.push_back(f.encoding);
        out.push_back(f.duration);
        out.push_back(static_cast<uint8_t>(f.data.size()));
        out.push_back(static_cast<uint8_t>(f.data.size() >> 8));
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
}
