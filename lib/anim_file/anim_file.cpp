// Opening an animation: the header and section checks in the format's order, then a walk over the
// frame headers so that no frame can later overrun a buffer, then the section "default".
#include "anim_file/anim_file_i.h"

#include <cstdlib>
#include <cstring>

namespace {

// Context for the check_section walk. The flag starts true and is only ever cleared, so one bad
// section decides the result.
struct SectionFrameCheck {
    const AnimFileHeader* header;
    const uint32_t* frame_offsets;
    uint32_t frame_count;
    bool ok;
};

// A linear search, run once per section at load time. The offsets are absolute file positions, the
// same base as a section's frame_offs, so they compare directly.
bool is_frame_offset(const SectionFrameCheck& check, uint32_t offset) {
    for (uint32_t i = 0; i < check.frame_count; ++i) {
        if (check.frame_offsets[i] == offset) return true;
    }
    return false;
}

bool check_section(const AnimFileSection& section, uint32_t index, void* context) {
    auto* check = static_cast<SectionFrameCheck*>(context);
    // The end is inclusive, hence the strict comparison: with 10 display frames, 0 to 9 passes and
    // 0 to 10 fails.
    const bool inside = section.start <= section.end && section.end < check->header->display_frame_count;
    if (!inside || !is_frame_offset(*check, section.frame_offs)) check->ok = false;
    return check->ok;
}

// The end comparison cannot wrap below zero because the header check has already refused a display
// frame count of 0. The default section must also point at the first stored frame, straight after
// the sections chunk: a chunk of 21 bytes puts it at 36 + 21 = 57.
bool check_default(const AnimFileSection& section, uint32_t index, void* context) {
    auto* anim = static_cast<AnimFile*>(context);
    const AnimFileHeader& h = anim->meta.header;
    anim->default_ok = std::strcmp(section.name, kAnimFileDefaultSection) == 0 && section.start == 0 &&
                       section.end == h.display_frame_count - 1 &&
                       section.frame_offs == kAnimFileHeaderSize + h.sections_chunk_length;
    return false;  // only section 0
}

// Accepts everything, so a false result from the walk can only mean a malformed list.
bool count_section(const AnimFileSection&, uint32_t, void*) { return true; }

// Walks every frame header: each must lie inside the frames chunk with its data, a raw frame must
// be exactly one picture and a run-length frame no longer than the largest announced. Collects
// the frame offsets for the section check.
AnimFileProblem check_frames(AnimFile* anim, uint32_t** offsets, uint32_t* count) {
    const AnimFileHeader& h = anim->meta.header;
    // Widened to 64 bits because the chunk lengths are full 32-bit values and their sum could
    // wrap.
    const uint64_t begin = kAnimFileHeaderSize + static_cast<uint64_t>(h.sections_chunk_length);
    const uint64_t end = begin + h.frames_chunk_length;
    const size_t frame_size = anim_file_frame_size(h);
    size_t capacity = 8;
    *offsets = static_cast<uint32_t*>(malloc(capacity * sizeof(uint32_t)));
    *count = 0;
    for (uint64_t position = begin; position < end;) {
        // The loop condition keeps this subtraction positive. One to three stray bytes at the end
        // fail here, while landing exactly on the end leaves the loop normally.
        if (end - position < kAnimFileFrameHeaderSize) return AnimFileProblem::FrameLayout;
        uint8_t bytes[kAnimFileFrameHeaderSize];
        if (!anim->source.read(anim->source.context, position, bytes, sizeof(bytes))) return AnimFileProblem::FrameLayout;
        AnimFileFrameHeader frame;
        anim_file_frame_header_decode(bytes, &frame);
        // The header is known to fit, so subtracting it cannot wrap. With 10 bytes left, a length
        // of 6 fits and 7 does not.
        if (end - position - kAnimFileFrameHeaderSize < frame.encoded_length) return AnimFileProblem::FrameLayout;
        if (frame.encoding == AnimFileFrameEncodingRaw && frame.encoded_length != frame_size) {
            return AnimFileProblem::RawFrameLength;
        }
        // Every encoding other than raw is held to this limit. The encoded buffer is later
        // allocated with exactly max_encoded_length bytes, so a longer frame would not fit in it.
        if (frame.encoding != AnimFileFrameEncodingRaw && frame.encoded_length > h.max_encoded_length) {
            return AnimFileProblem::RleFrameLength;
        }
        if (*count == capacity) {
            capacity *= 2;
            *offsets = static_cast<uint32_t*>(realloc(*offsets, capacity * sizeof(uint32_t)));
        }
        (*offsets)[(*count)++] = static_cast<uint32_t>(position);
        // Moves on by at least the 4 header bytes, so frames without data cannot stall the loop.
        position += kAnimFileFrameHeaderSize + frame.encoded_length;
    }
    return AnimFileProblem::Ok;
}

// Stops at the first problem. The list's structure is proved first, because the later walks ignore
// the walker's return value.
AnimFileProblem check_sections(AnimFile* anim) {
    const AnimFileHeader& h = anim->meta.header;
    const uint8_t* chunk = anim->meta.sections;
    const size_t length = h.sections_chunk_length;
    // Testing for zero length first keeps the index from wrapping.
    if (length == 0 || chunk[length - 1] != 0) return AnimFileProblem::SectionsUnterminated;
    if (!anim_file_walk_sections(chunk, length, h.section_count, count_section, nullptr)) {
        return AnimFileProblem::SectionList;
    }
    // Cleared before the walk, so a chunk too short to hold any entry also fails as
    // DefaultSection.
    anim->default_ok = false;
    anim_file_walk_sections(chunk, length, h.section_count, check_default, anim);
    if (!anim->default_ok) return AnimFileProblem::DefaultSection;
    uint32_t* offsets = nullptr;
    uint32_t count = 0;
    AnimFileProblem problem = check_frames(anim, &offsets, &count);
    if (problem == AnimFileProblem::Ok) {
        SectionFrameCheck check{&h, offsets, count, true};
        anim_file_walk_sections(chunk, length, h.section_count, check_section, &check);
        if (!check.ok) problem = AnimFileProblem::SectionRange;
    }
    // check_frames allocates the array before it can fail, so it is released here on success and
    // on error alike.
    free(offsets);
    return problem;
}

// On failure, whatever was allocated stays in the object for release to clean up.
AnimFileProblem load(AnimFile* anim) {
    uint8_t bytes[kAnimFileHeaderSize];
    if (anim->source.size < kAnimFileHeaderSize ||
        !anim->source.read(anim->source.context, 0, bytes, sizeof(bytes))) {
        return AnimFileProblem::FileSize;
    }
    AnimFileHeader& h = anim->meta.header;
    anim_file_header_decode(bytes, &h);
    // Runs before the allocation below, so a sections length that disagrees with the real file
    // size is refused before memory is requested for it.
    const AnimFileProblem problem = anim_file_check_header(h, anim->source.size);
    if (problem != AnimFileProblem::Ok) return problem;
    anim->meta.sections = static_cast<uint8_t*>(malloc(h.sections_chunk_length + 1));
    if (h.sections_chunk_length > 0 &&
        !anim->source.read(anim->source.context, kAnimFileHeaderSize, anim->meta.sections, h.sections_chunk_length)) {
        return AnimFileProblem::FileSize;
    }
    return check_sections(anim);
}

// Also handles a half-built object: calloc left unset pointers null, and free ignores null. The
// output buffer belongs to the caller and is not freed.
void release(AnimFile* anim) {
    if (anim->source.close != nullptr) anim->source.close(anim->source.context);
    free(anim->meta.sections);
    free(anim->img.encoded_buffer);
    free(anim->img.packed_buffer);
    free(anim);
}

}  // namespace

AnimFile* anim_file_alloc_from_source(const AnimFileSource& source, AnimFileProblem* problem) {
    auto* anim = static_cast<AnimFile*>(calloc(1, sizeof(AnimFile)));
    anim->source = source;
    const AnimFileProblem found = load(anim);
    if (problem != nullptr) *problem = found;
    if (found != AnimFileProblem::Ok) {
        anim_file_report_load_error(found);
        release(anim);
        return nullptr;
    }
    const AnimFileHeader& h = anim->meta.header;
    anim->meta.color_format = static_cast<AnimFileColorFormat>(h.color_format);
    // The output size is three bytes per pixel whatever the file's format: a 64 × 32 Gray4 picture
    // takes 1024 bytes packed and 6144 here.
    anim->meta.info = {h.width, h.height, h.fps, h.display_frame_count, static_cast<size_t>(h.width) * h.height * 3};
    if (h.max_encoded_length != 0) anim->img.encoded_buffer = static_cast<uint8_t*>(malloc(h.max_encoded_length));
    if (anim->meta.color_format == AnimFileColorFormatGray4) {
        anim->img.packed_buffer = static_cast<uint8_t*>(malloc(anim_file_frame_size(h)));
    }
    anim_file_seq_init(anim);
    // The result can be ignored because check_default has proved that this section exists.
    anim_file_set_section(anim, AnimFilePlayFlagNone, kAnimFileDefaultSection);
    return anim;
}

void anim_file_free(AnimFile* anim) {
    anim_file_check(anim != nullptr);
    release(anim);
}

AnimFileInfo anim_file_info(AnimFile* anim) {
    anim_file_check(anim != nullptr);
    return anim->meta.info;
}

// The pointer is kept, not copied from, so the buffer must outlive its use by the player.
void anim_file_set_out_buf(AnimFile* anim, uint8_t* buffer) {
    anim_file_check(anim != nullptr && buffer != nullptr);
    anim->img.color_buffer = buffer;
}
