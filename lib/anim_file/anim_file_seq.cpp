// The frame sequencer: ranges (sections) become active at once or wait for the playing one to end,
// loop or finish; each call advances one display frame and reads and decodes a stored frame only
// when the picture changes.
//
// A range starts with its first stored frame loaded afresh, so a range that begins on the frame
// already on screen still shows (and reports) its start.
#include <cstring>

#include "anim_file/anim_file_i.h"
#include "toolbox/rle.h"

namespace {

struct SectionLookup {
    const char* name;
    bool found;
    AnimFileSection section;
};

bool find_section(const AnimFileSection& section, uint32_t index, void* context) {
    auto* lookup = static_cast<SectionLookup*>(context);
    if (std::strcmp(section.name, lookup->name) == 0) {
        lookup->found = true;  // the last one of that name wins
        lookup->section = section;
    }
    return true;
}

void activate(AnimFile* anim, const AnimFileRange& range, uint8_t flag) {
    AnimFileSeq& seq = anim->seq;
    anim->start.active = range;
    anim->start.is_pending = false;
    seq.disp_frame_idx = range.start;
    seq.last_disp_frame = range.end;
    seq.requested_file_frame = range.start_offset;
    seq.loaded_file_frame = kAnimFileNoFrame;
    seq.remaining_duration = range.start_duration_override;
    seq.flags |= flag;
}

void request_range(AnimFile* anim, const AnimFileRange& range) {
    if ((range.flags & AnimFilePlayFlagFinishCurrent) && anim->seq.disp_frame_idx != anim->start.active.end) {
        anim->start.pending = range;
        anim->start.is_pending = true;
        return;
    }
    activate(anim, range, AnimFileFrameFlagSwitchToRequested);
}

// The last display frame of the range was reached: true when another range (pending or the same
// one again) begins.
bool end_of_range(AnimFile* anim) {
    if (anim->start.is_pending) {
        activate(anim, anim->start.pending, AnimFileFrameFlagSwitchToRequested);
        return true;
    }
    if (anim->start.active.flags & AnimFilePlayFlagLoop) {
        activate(anim, anim->start.active, AnimFileFrameFlagLooping);
        return true;
    }
    anim->seq.flags |= AnimFileFrameFlagFinished;
    anim->seq.remaining_duration = 0;  // stays on the last picture until a new range
    return false;
}

bool fail() {
    anim_file_report_load_error(AnimFileProblem::FrameData);
    return false;
}

bool read_at(AnimFile* anim, uint64_t offset, void* buffer, size_t length) {
    return anim->source.read(anim->source.context, offset, buffer, length);
}

// Reads the requested stored frame into its buffer and decodes it into the output buffer.
bool load_and_decode(AnimFile* anim) {
    AnimFileSeq& seq = anim->seq;
    const AnimFileHeader& h = anim->meta.header;
    const bool gray4 = anim->meta.color_format == AnimFileColorFormatGray4;
    const size_t frame_size = anim_file_frame_size(h);
    uint8_t bytes[kAnimFileFrameHeaderSize];
    if (!read_at(anim, seq.requested_file_frame, bytes, sizeof(bytes))) return fail();
    AnimFileFrameHeader& frame = seq.frame_hdr;
    anim_file_frame_header_decode(bytes, &frame);
    const bool rle = frame.encoding == AnimFileFrameEncodingRle;
    if (rle && (anim->img.encoded_buffer == nullptr || frame.encoded_length > h.max_encoded_length)) return fail();
    if (frame.duration == 0) return fail();
    // The open checks guarantee this; a file changed underneath must still not overrun a buffer.
    if (!rle && frame.encoded_length != frame_size) return fail();
    uint8_t* picture = gray4 ? anim->img.packed_buffer : anim->img.color_buffer;
    uint8_t* target = rle ? anim->img.encoded_buffer : picture;
    seq.loaded_file_frame = seq.requested_file_frame;
    if (seq.remaining_duration == 0) seq.remaining_duration = frame.duration;
    if (!read_at(anim, seq.requested_file_frame + kAnimFileFrameHeaderSize, target, frame.encoded_length)) {
        return fail();
    }
    if (rle) {
        size_t decoded = 0;
        const size_t block = gray4 ? 1 : 3;
        if (!rle_decompress(target, frame.encoded_length, picture, frame_size, block, &decoded) ||
            decoded != frame_size) {
            return fail();
        }
    }
    if (gray4) anim_file_expand_gray4(picture, static_cast<size_t>(h.width) * h.height, anim->img.color_buffer);
    return true;
}

AnimFileFrameInfo report(AnimFile* anim, uint8_t flags) {
    AnimFileFrameInfo info{static_cast<uint8_t>(anim->seq.flags | flags), anim->seq.disp_frame_idx};
    anim->seq.flags = 0;
    return info;
}

}  // namespace

void anim_file_seq_init(AnimFile* anim) {
    anim->seq = {};
    anim->seq.requested_file_frame = kAnimFileNoFrame;
    anim->seq.loaded_file_frame = kAnimFileNoFrame;
}

bool anim_file_set_section(AnimFile* anim, uint8_t flags, const char* name) {
    anim_file_check(anim != nullptr && name != nullptr);
    SectionLookup lookup{name, false, {}};
    const AnimFileHeader& h = anim->meta.header;
    anim_file_walk_sections(anim->meta.sections, h.sections_chunk_length, h.section_count, find_section, &lookup);
    if (!lookup.found) return false;
    const AnimFileSection& s = lookup.section;
    request_range(anim, {s.start, s.end, s.frame_offs, s.duration_override, flags});
    return true;
}

AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    anim_file_check(anim != nullptr && anim->img.color_buffer != nullptr);
    AnimFileSeq& seq = anim->seq;
    if (seq.requested_file_frame == seq.loaded_file_frame) {
        if (seq.remaining_duration == 0) return report(anim, AnimFileFrameFlagNoChange);
        if (seq.disp_frame_idx == seq.last_disp_frame) {
            // The range's last stored frame outlasted its last display frame: the next range
            // starts here with its first stored frame (loaded below), or the range finishes.
            if (!end_of_range(anim)) return report(anim, AnimFileFrameFlagNoChange | AnimFileFrameFlagLast);
        } else {
            ++seq.disp_frame_idx;
            --seq.remaining_duration;
            if (seq.remaining_duration > 0) return report(anim, AnimFileFrameFlagNoChange);
            seq.requested_file_frame = seq.loaded_file_frame + kAnimFileFrameHeaderSize + seq.frame_hdr.encoded_length;
        }
    }
    if (!load_and_decode(anim)) return report(anim, AnimFileFrameFlagError);
    uint8_t flags = 0;
    if (seq.disp_frame_idx == seq.last_disp_frame) {
        end_of_range(anim);
        flags |= AnimFileFrameFlagLast;
    }
    return report(anim, flags);
}
