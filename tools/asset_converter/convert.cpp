// The conversions.
#include "convert.h"

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "anim_file/anim_file.h"
#include "anim_file/anim_file_writer.h"
#include "anim_file/bin_image.h"
#include "image_sources.h"

namespace {

// Turns one picture, animation or sound source into the converted file, choosing the conversion by
// the source's extension. Each conversion reads its source, checks it and builds the whole output
// in memory before write_file opens the destination, so a refused source leaves an earlier output
// untouched. Failures travel up as false with a text in `problem`, and convert_asset puts the
// source's path in front of it. converted_name knows the same three extensions, so a new kind of
// asset has to be added to both.
std::string extension_of(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

// The folder is cut off before the dot is looked for, so a dot in a folder name does not count:
// "a.b/icon_11x11.png" gives "icon_11x11".
std::string stem_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* problem) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed through the write, so this one check also covers a
    // path that cannot be opened.
    if (!out) *problem = "cannot write " + path;
    return static_cast<bool>(out);
}

// The size a name promises ("..._11x11"), checked against the picture's; and the display limits.
bool check_size(const std::string& source, int width, int height, std::string* problem) {
    // Anchored at the end of the stem: "icon_11x11" promises a size, while "icon_11x11_b" does not
    // and is held to the display limits only.
    static const std::regex size_suffix("_([0-9]+)x([0-9]+)$");
    std::smatch match;
    // The match keeps iterators into this string, so it must be a named variable that lives as
    // long as the match is read.
    const std::string stem = stem_of(source);
    if (std::regex_search(stem, match, size_suffix) &&
        (std::stoi(match[1]) != width || std::stoi(match[2]) != height)) {
        *problem = "the name says " + match[1].str() + "x" + match[2].str() + " but the picture is " +
                   std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    // The later casts of width and height to 16 bits, and to 8 bits for animations, rely on these
    // limits. The message spells them out as text and has to change with the constants.
    if (width < 1 || height < 1 || width > kMaxAssetWidth || height > kMaxAssetHeight) {
        *problem = "a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                   " does not fit a display (at most 160x80)";
        return false;
    }
    return true;
}

bool convert_png(const std::string& source, const std::string& output, std::string* problem) {
    Picture picture;
    if (!read_png(source, &picture, problem) || !check_size(source, picture.width, picture.height, problem)) return false;
    bool transparent = false;
    // Looks at the alpha bytes alone; a single one below 255 gives the whole picture the format
    // with alpha.
    for (size_t i = 3; i < picture.rgba.size(); i += 4) transparent |= picture.rgba[i] != 255;
    const uint8_t format = transparent ? BinImageFormatArgb8888 : BinImageFormatRgb888;
    const auto width = static_cast<uint16_t>(picture.width), height = static_cast<uint16_t>(picture.height);
    // The loop below writes rows back to back, 33 bytes for 11 pixels without alpha and 44 with
    // it, so the stride in the header must be that unpadded length.
    const size_t stride = bin_image_min_stride(format, width);
    std::vector<uint8_t> bytes(kBinImageHeaderSize);
    bin_image_header_encode({kBinImageMagic, format, 0, width, height, static_cast<uint16_t>(stride), 0}, bytes.data());
    for (size_t p = 0; p < picture.rgba.size(); p += 4) {
        const uint8_t* px = &picture.rgba[p];
        // The source holds red, green, blue, alpha and the output wants blue first: opaque red
        // 255, 0, 0 is stored as 0, 0, 255.
        bytes.insert(bytes.end(), {px[2], px[1], px[0]});
        if (transparent) bytes.push_back(px[3]);
    }
    return write_file(output, bytes, problem);
}

struct SectionsFile {
    // Zero means the sections file gave no rate. read_sections refuses a written 0, so the two
    // cases cannot be confused.
    int fps = 0;
    bool gray4 = false;
    std::vector<AnimWriterSection> sections;
};

bool read_sections(const std::string& path, SectionsFile* file, std::string* problem) {
    std::ifstream in(path);
    if (!in) return true;  // no sections file: the animation has its "default" section only
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string word;
        // Blank and comment lines are skipped but still counted, so the number in a problem is the
        // line's place in the file.
        if (!(words >> word) || word[0] == '#') continue;
        bool ok = true;
        if (word == "fps") {
            ok = static_cast<bool>(words >> file->fps) && file->fps > 0 && file->fps <= 255;
        } else if (word == "gray4") {
            file->gray4 = true;
        } else if (word == "section") {
            AnimWriterSection section;
            unsigned override_frames = 0;
            ok = static_cast<bool>(words >> section.name >> section.start >> section.end);
            // The fourth value is optional and stays 0 when the line ends early. A value such as
            // 300 is cut to 44 here, but the next check sees the full number and refuses the line.
            if (ok && words >> override_frames) section.duration_override = static_cast<uint8_t>(override_frames);
            ok = ok && section.name != kAnimFileDefaultSection && override_frames <= 255;
            file->sections.push_back(section);
        } else {
            ok = false;
        }
        if (!ok) {
            *problem = path + ":" + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> encode_frame(const Picture& frame, bool gray4) {
    std::vector<uint8_t> out;
    const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* px = &frame.rgba[i * 4];
        // Transparent pixels are black on the LED matrix and the panel alike.
        const uint8_t r = px[3] ? px[0] : 0, g = px[3] ? px[1] : 0, b = px[3] ? px[2] : 0;
        if (!gray4) {
            out.insert(out.end(), {b, g, r});
            continue;
        }
        // The weights add up to 1000, so brightness stays within 0 to 255 and dividing by 16 gives
        // 0 to 15: pure red is 76, level 4, and white is level 15.
        const auto level = static_cast<uint8_t>(std::min(15, (r * 299 + g * 587 + b * 114) / 1000 / 16));
        // Two pixels share a byte, the even one in the high half: levels 4 and 15 become 0x4F.
        // Pairs run on across row ends, so an 11x11 frame takes 61 bytes, the last half filled.
        if (i % 2 == 0) out.push_back(static_cast<uint8_t>(level << 4));
        else out.back() |= level;
    }
    return out;
}

bool convert_gif(const std::string& source, const std::string& output, std::string* problem) {
    AnimationSource animation;
    SectionsFile sections;
    // Cutting four characters is right because convert_asset comes here only for names ending in
    // ".gif": "walk.gif" looks for "walk.sections" beside it.
    const std::string sections_path = source.substr(0, source.size() - 4) + ".sections";
    if (!read_gif(source, &animation, problem) || !read_sections(sections_path, &sections, problem)) return false;
    const Picture& first = animation.frames.front();
    if (!check_size(source, first.width, first.height, problem)) return false;
    if (animation.frames.size() > kMaxAnimationFrames) {
        *problem = std::to_string(animation.frames.size()) + " frames, more than " + std::to_string(kMaxAnimationFrames);
        return false;
    }
    if (sections.fps == 0) sections.fps = 10;
    std::vector<AnimWriterFrame> frames;
    for (size_t i = 0; i < animation.frames.size(); ++i) {
        // Delays become whole frames at the chosen rate. At 10 fps, 250 ms is 2.5 and rounds to 3,
        // while 20 ms rounds to 0 and is raised to 1, so no frame vanishes. The upper bound keeps
        // the value within its byte.
        const double ticks = std::round(animation.delays_ms[i] * sections.fps / 1000.0);
        const auto duration = static_cast<uint8_t>(std::clamp(ticks, 1.0, 255.0));
        frames.push_back({encode_frame(animation.frames[i], sections.gray4), duration});
    }
    AnimWriterOptions options{static_cast<uint8_t>(first.width), static_cast<uint8_t>(first.height),
                              sections.gray4 ? AnimFileColorFormatGray4 : AnimFileColorFormatRgb888,
                              static_cast<uint8_t>(sections.fps), true};
    const std::vector<uint8_t> bytes = anim_file_write(options, frames, sections.sections, problem);
    // An empty result means the writer failed, and the destination is then not opened.
    return !bytes.empty() && write_file(output, bytes, problem);
}

bool convert_wav(const std::string& source, const std::string& output, std::string* problem) {
    std::vector<uint8_t> samples;
    if (!read_wav(source, &samples, problem)) return false;
    if (samples.empty()) {
        *problem = "the sound has no samples";
        return false;
    }
    // The samples go out just as read_wav delivered them, with no header in front.
    return write_file(output, samples, problem);
}

}  // namespace

std::string converted_name(const std::string& source_name) {
    const std::string extension = extension_of(source_name);
    const std::string base = source_name.substr(0, source_name.size() - extension.size());
    if (extension == ".png") return base + ".bin";
    if (extension == ".gif") return base + ".anim";
    if (extension == ".wav") return base + ".snd";
    // An empty name tells the caller that the file is not a source this tool converts.
    return "";
}

bool convert_asset(const std::string& source, const std::string& output, std::string* problem) {
    const std::string extension = extension_of(source);
    bool ok = false;
    if (extension == ".png") ok = convert_png(source, output, problem);
    else if (extension == ".gif") ok = convert_gif(source, output, problem);
    else if (extension == ".wav") ok = convert_wav(source, output, problem);
    else *problem = "not an asset source (.png, .gif or .wav)";
    if (!ok) *problem = source + ": " + *problem;
    return ok;
}
