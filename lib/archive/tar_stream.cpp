// Tar records. The reader keeps the position of the next header and seeks there before reading
// it, so an entry's unread data is skipped by the I/O (a file seek, or a forward decode for a
// compressed stream). Numbers are octal text, or big-endian base-256 when the first byte has its
// top bit set (GNU's form for large values).
#include "archive/tar_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"

// Turns a table of read, write, seek and close calls into a sequence of tar entries, and back.
// When reading, tar_stream_next seeks to next_header, folds long-name and PAX entries into an
// Overrides until a real header turns up, and sets data_left, which tar_stream_read_data counts
// down. When writing, the caller sends a header, its data and then the padding for each entry, and
// the end records once; `written` carries the data count to the padding step. The io_ helpers keep
// `position` equal to the place of the I/O after each full transfer.
struct TarStream {
    const TarIo* io;
    void* context;
    size_t position;       // of the I/O
    size_t next_header;    // where the next header starts
    uint64_t data_left;    // of the current entry
    uint64_t written;      // data bytes of the entry being written
};

namespace {

// Byte offsets and widths of the fields within one 512-byte header record.
constexpr size_t kNameOffset = 0, kNameSize = 100;
constexpr size_t kModeOffset = 100, kModeSize = 8;
constexpr size_t kUidOffset = 108, kGidOffset = 116, kIdSize = 8;
constexpr size_t kSizeOffset = 124, kSizeSize = 12;
constexpr size_t kMtimeOffset = 136, kMtimeSize = 12;
constexpr size_t kChecksumOffset = 148, kChecksumSize = 8;
constexpr size_t kTypeOffset = 156;
constexpr size_t kMagicOffset = 257;
constexpr size_t kPrefixOffset = 345, kPrefixSize = 155;
// Two literals, because "\000" in one would be read as a single octal escape. Users take sizeof -
// 1, which is 8 bytes: five letters, a NUL and two digits.
constexpr char kUstarMagic[] = "ustar\0" "00";  // POSIX: magic and version
// Limits the heap block for one PAX record set; read_header does not load a larger one.
constexpr size_t kPaxDataMax = 65536;
constexpr char kPaxHeaderName[] = "././@PaxHeader";

using Record = uint8_t[kTarRecordSize];

// Data fills whole records: 0 stays 0, 1 and 512 give 512, and 513 gives 1024.
uint64_t round_up(uint64_t size) { return (size + kTarRecordSize - 1) / kTarRecordSize * kTarRecordSize; }

// A short read counts as a failure, so callers need no loop; position moves only when the full
// size arrived.
int32_t io_read(TarStream* tar, void* data, size_t size) {
    const int32_t result = tar->io->read(tar->context, data, size);
    if (result < 0 || static_cast<size_t>(result) != size) return TarResultReadError;
    tar->position += size;
    return result;
}

TarResult io_seek(TarStream* tar, size_t position) {
    // No call reaches the I/O when it is already in place, as after an entry whose data and
    // padding take no bytes.
    if (tar->position == position) return TarResultOk;
    if (tar->io->seek(tar->context, position) < 0) return TarResultSeekError;
    tar->position = position;
    return TarResultOk;
}

TarResult io_write(TarStream* tar, const void* data, size_t size) {
    // A table used only for reading may leave write null; tar_stream_alloc does not ask for it.
    if (tar->io->write == nullptr) return TarResultWriteError;
    const int32_t result = tar->io->write(tar->context, data, size);
    if (result < 0 || static_cast<size_t>(result) != size) return TarResultWriteError;
    tar->position += size;
    return TarResultOk;
}

// Accepts both number forms and returns false for anything else. Octal "0000644" gives 6*64 + 4*8
// + 4 = 420; a base-256 field of 0x80, zeros, then 0x01 0x00 gives 256.
bool parse_number(const uint8_t* field, size_t size, uint64_t* value) {
    *value = 0;
    if (field[0] & 0x80) {
        if (field[0] != 0x80) return false;  // negative or wider than 64 bits
        for (size_t i = 1; i < size; ++i) {
            // The next shift by 8 would push set bits out of the top, so a value wider than 64
            // bits is refused.
            if (*value >> 56) return false;
            *value = (*value << 8) | field[i];
        }
        return true;
    }
    size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    bool digits = false;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Same guard for octal, where each digit needs three free bits at the top.
        if (*value >> 61) return false;
        *value = (*value << 3) | static_cast<uint64_t>(field[i] - '0');
        digits = true;
    }
    // Only spaces and NULs may follow the digits: "12 " parses, "12x" does not.
    for (; i < size; ++i) {
        if (field[i] != ' ' && field[i] != '\0') return false;
    }
    // A field of nothing but spaces or NULs is accepted as 0.
    return digits || field[0] == '\0' || field[0] == ' ';
}

// The sum covers the whole record with the checksum field itself counted as eight spaces. Some old
// tar programs added the bytes as signed values, so either sum is accepted; the two differ only
// when a byte is 0x80 or above.
bool checksum_matches(const Record record) {
    uint64_t stored = 0;
    if (!parse_number(record + kChecksumOffset, kChecksumSize, &stored)) return false;
    uint32_t unsigned_sum = 0;
    int32_t signed_sum = 0;
    for (size_t i = 0; i < kTarRecordSize; ++i) {
        const bool in_field = i >= kChecksumOffset && i < kChecksumOffset + kChecksumSize;
        const uint8_t byte = in_field ? ' ' : record[i];
        unsigned_sum += byte;
        signed_sum += static_cast<int8_t>(byte);
    }
    return stored == unsigned_sum || static_cast<int64_t>(stored) == signed_sum;
}

bool all_zero(const Record record) {
    for (size_t i = 0; i < kTarRecordSize; ++i) {
        if (record[i] != 0) return false;
    }
    return true;
}

// Sets `name` from a field or record that may hold NUL padding; interior NULs make it unusable.
void set_name(TarEntry* entry, const char* text, size_t size) {
    while (size > 0 && text[size - 1] == '\0') --size;
    // On this path entry->name keeps its earlier content, so callers must look at name_unusable
    // before using the name.
    if (memchr(text, '\0', size) != nullptr || size > kTarNameMax) {
        entry->name_unusable = true;
        return;
    }
    dexi_string_reset(entry->name);
    for (size_t i = 0; i < size; ++i) dexi_string_push_back(entry->name, text[i]);
}

// Reads the data of a long-name entry (GNU) or PAX record set into a heap block.
char* read_meta_data(TarStream* tar, uint64_t size) {
    // One extra byte for the NUL added below. The size must already be bounded by the caller, who
    // also frees the block.
    char* data = static_cast<char*>(malloc(size + 1));
    if (io_read(tar, data, size) < 0) {
        free(data);
        return nullptr;
    }
    data[size] = '\0';
    return data;
}

// Values from meta entries that replace fields of the next real header. tar_stream_next makes a
// fresh one for each call and owns the string, so nothing carries over to a later entry.
struct Overrides {
    bool name_set;
    bool name_unusable;
    DexiString* name;
    bool size_set;
    uint64_t size;
};

// PAX records: "<length> <key>=<value>\n", the length counting the whole record.
bool apply_pax(const char* data, size_t size, Overrides* overrides) {
    // Walks the set record by record. "12 path=a/b\n" is 12 bytes long: two digits, a space,
    // "path=", three characters of value and the newline.
    size_t offset = 0;
    while (offset < size) {
        size_t length = 0;
        size_t i = offset;
        while (i < size && data[i] >= '0' && data[i] <= '9') {
            length = length * 10 + static_cast<size_t>(data[i] - '0');
            // Checked after each digit, so a long run of digits cannot overflow length.
            if (length > size) return false;
            ++i;
        }
        // Needs a digit, a space after the number, a length that stays within the data and a
        // newline at its end. Five is the shortest possible record, as in "5 a=\n".
        if (i == offset || i >= size || data[i] != ' ' || length < 5 || offset + length > size ||
            data[offset + length - 1] != '\n') {
            return false;
        }
        const char* key = data + i + 1;
        const char* end = data + offset + length - 1;
        // The first "=" ends the key, so the value may hold more of them.
        const char* equals = static_cast<const char*>(memchr(key, '=', static_cast<size_t>(end - key)));
        if (equals == nullptr) return false;
        const size_t key_length = static_cast<size_t>(equals - key);
        const char* value = equals + 1;
        const size_t value_length = static_cast<size_t>(end - value);
        // Keys other than "path" and "size" are passed over. If a key is repeated, the later
        // record wins.
        if (key_length == 4 && memcmp(key, "path", 4) == 0) {
            overrides->name_set = true;
            overrides->name_unusable = memchr(value, '\0', value_length) != nullptr || value_length > kTarNameMax;
            dexi_string_reset(overrides->name);
            if (!overrides->name_unusable) {
                for (size_t c = 0; c < value_length; ++c) dexi_string_push_back(overrides->name, value[c]);
            }
        } else if (key_length == 4 && memcmp(key, "size", 4) == 0) {
            uint64_t parsed = 0;
            // An empty or non-decimal size fails the whole set, which read_header reports as a bad
            // header.
            if (value_length == 0) return false;
            for (size_t c = 0; c < value_length; ++c) {
                if (value[c] < '0' || value[c] > '9' || parsed > UINT64_MAX / 10) return false;
                parsed = parsed * 10 + static_cast<uint64_t>(value[c] - '0');
            }
            overrides->size_set = true;
            overrides->size = parsed;
        }
        offset += length;
    }
    return true;
}

void header_name(const Record record, TarEntry* entry) {
    const char* text = reinterpret_cast<const char*>(record);
    // strnlen, because a field that is full to its last byte has no terminating NUL.
    const size_t name_size = strnlen(text + kNameOffset, kNameSize);
    const size_t prefix_size = strnlen(text + kPrefixOffset, kPrefixSize);
    // Only POSIX ustar has the prefix field; GNU keeps other data there.
    if (memcmp(text + kMagicOffset, kUstarMagic, sizeof(kUstarMagic) - 1) == 0 && prefix_size > 0) {
        // Room for the longest case, 155 + 1 + 100 = 256 bytes. No terminator is needed, as
        // set_name takes the size.
        char joined[kPrefixSize + 1 + kNameSize];
        memcpy(joined, text + kPrefixOffset, prefix_size);
        joined[prefix_size] = '/';
        memcpy(joined + prefix_size + 1, text + kNameOffset, name_size);
        set_name(entry, joined, prefix_size + 1 + name_size);
    } else {
        set_name(entry, text + kNameOffset, name_size);
    }
}

// Reads the header at the current position; meta entries fold into `overrides`.
TarResult read_header(TarStream* tar, TarEntry* entry, Overrides* overrides, bool* meta) {
    Record record;
    if (io_read(tar, record, sizeof(record)) < 0) return TarResultReadError;
    // Has to come before the checksum test: a zero record stores 0 but sums to 8 * 32 = 256, and
    // would be reported as a bad header instead of the end.
    if (all_zero(record)) return TarResultEnd;
    if (!checksum_matches(record)) return TarResultBadHeader;
    uint64_t size = 0, mode = 0, mtime = 0;
    if (!parse_number(record + kSizeOffset, kSizeSize, &size) || !parse_number(record + kModeOffset, kModeSize, &mode) ||
        !parse_number(record + kMtimeOffset, kMtimeSize, &mtime)) {
        return TarResultBadHeader;
    }
    const char type = static_cast<char>(record[kTypeOffset]);
    // Set before the type is looked at, so a meta entry whose data is left unread is skipped by
    // the next seek. With the header at 0 and a size of 700, this gives 512 + 1024 = 1536.
    tar->next_header = tar->position + round_up(size);
    *meta = type == TarEntryTypePaxHeader || type == TarEntryTypePaxGlobal || type == TarEntryTypeGnuLongName ||
            type == TarEntryTypeGnuLongLink;
    if (*meta) {
        // Global PAX records and long link targets are not used, so their data is never read.
        if (type == TarEntryTypePaxGlobal || type == TarEntryTypeGnuLongLink) return TarResultOk;
        // Too large to load: the entry that follows is still returned, but marked as having no
        // usable name. The GNU limit has one byte more than kTarNameMax for the NUL that ends such
        // names.
        if (size > (type == TarEntryTypePaxHeader ? kPaxDataMax : kTarNameMax + 1)) {
            overrides->name_set = overrides->name_unusable = true;
            return TarResultOk;
        }
        char* data = read_meta_data(tar, size);
        if (data == nullptr) return TarResultReadError;
        bool ok = true;
        if (type == TarEntryTypePaxHeader) {
            ok = apply_pax(data, size, overrides);
        } else {
            // Lends the overrides' string to set_name so that it writes there directly. scratch
            // owns nothing and must not go through tar_entry_deinit.
            TarEntry scratch{};
            scratch.name = overrides->name;
            set_name(&scratch, data, size);
            overrides->name_set = true;
            overrides->name_unusable = scratch.name_unusable;
        }
        free(data);
        return ok ? TarResultOk : TarResultBadHeader;
    }
    entry->type = type;
    // A PAX size replaces the header's field, whose 11 octal digits end just below 8 GiB.
    entry->size = overrides->size_set ? overrides->size : size;
    entry->mode = static_cast<uint32_t>(mode);
    entry->mtime = mtime;
    entry->name_unusable = false;
    if (overrides->name_set) {
        entry->name_unusable = overrides->name_unusable;
        dexi_string_set(entry->name, overrides->name);
    } else {
        header_name(record, entry);
    }
    // Worked out again from the final size, which an override may have changed. Using the header's
    // own size would place the next header wrongly.
    tar->next_header = tar->position + round_up(entry->size);
    tar->data_left = entry->size;
    return TarResultOk;
}

// Zero-padded digits and a NUL: 0644 in an 8-byte field becomes "0000644". The value must fit in
// size - 1 digits, as only that many characters are copied from the front.
void put_octal(Record record, size_t offset, size_t size, uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "%0*llo", static_cast<int>(size - 1), static_cast<unsigned long long>(value));
    memcpy(record + offset, text, size - 1);
    record[offset + size - 1] = '\0';
}

void put_number(Record record, size_t offset, size_t size, uint64_t value) {
    // For the 12-byte fields the limit is 2^33, or 8 GiB: smaller values are written as octal,
    // larger ones in base-256.
    if (value < (uint64_t{1} << (3 * (size - 1)))) {
        put_octal(record, offset, size, value);
        return;
    }
    memset(record + offset, 0, size);
    record[offset] = 0x80;
    // The value takes the last eight bytes, lowest byte last. The field must be at least nine
    // bytes wide, or the 0x80 marker would be overwritten; both callers pass 12.
    for (size_t i = 0; i < 8; ++i) record[offset + size - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
}

// Must run after all other fields are filled in, since it sums the entire record. The largest sum,
// 512 * 255 = 130560, is 377000 in octal and fits the six digits.
void put_checksum(Record record) {
    memset(record + kChecksumOffset, ' ', kChecksumSize);
    uint32_t sum = 0;
    for (size_t i = 0; i < kTarRecordSize; ++i) sum += record[i];
    char text[8];
    snprintf(text, sizeof(text), "%06o", sum);
    memcpy(record + kChecksumOffset, text, 7);  // six digits, NUL, and the space stays
}

TarResult write_record(TarStream* tar, const char* name, size_t name_size, uint64_t size, char type, uint32_t mode,
                       uint64_t mtime, const char* prefix, size_t prefix_size) {
    // Starts as zeros, so fields not set here stay NUL and shorter names end in one. Name and
    // prefix are copied without a terminator and must not exceed their fields.
    Record record{};
    memcpy(record + kNameOffset, name, name_size);
    put_octal(record, kModeOffset, kModeSize, mode);
    put_octal(record, kUidOffset, kIdSize, 0);
    put_octal(record, kGidOffset, kIdSize, 0);
    put_number(record, kSizeOffset, kSizeSize, size);
    put_number(record, kMtimeOffset, kMtimeSize, mtime);
    record[kTypeOffset] = static_cast<uint8_t>(type);
    memcpy(record + kMagicOffset, kUstarMagic, sizeof(kUstarMagic) - 1);
    memcpy(record + kPrefixOffset, prefix, prefix_size);
    put_checksum(record);
    return io_write(tar, record, sizeof(record));
}

// A PAX record set with the name, before a header whose own name field cannot hold it.
TarResult write_pax_name(TarStream* tar, const char* name, uint64_t mtime) {
    const size_t name_size = strlen(name);
    // The record's length counts its own digits: find the length that fits.
    size_t length = name_size + 7;  // " path=" and "\n"
    // Tries 1, 2, 3 digits until the total has as many digits as were assumed. A 120-byte name
    // gives a length of 127: 128 and 129 do not match one and two digits, 130 matches three.
    size_t digits = 1;
    while (true) {
        char text[24];
        const size_t total = length + digits;
        if (static_cast<size_t>(snprintf(text, sizeof(text), "%zu", total)) == digits) break;
        ++digits;
    }
    const size_t total = length + digits;
    // The extra byte holds snprintf's NUL, which is not written to the archive.
    char* data = static_cast<char*>(malloc(total + 1));
    snprintf(data, total + 1, "%zu path=%s\n", total, name);
    TarResult result = write_record(tar, kPaxHeaderName, strlen(kPaxHeaderName), total, TarEntryTypePaxHeader, 0644,
                                    mtime, "", 0);
    if (result == TarResultOk) result = io_write(tar, data, total);
    free(data);
    // The data went out through io_write, which does not count it, so the count is set here for
    // the padding. A total of 130 is followed by 382 zeros.
    tar->written = total;
    if (result == TarResultOk) result = tar_stream_write_padding(tar);
    return result;
}

}  // namespace

TarStream* tar_stream_alloc(const TarIo* io, void* context) {
    dexi_check(io && io->read && io->seek && io->close);
    // Zeroed memory puts position and next_header at 0, so a new stream can be read without a
    // rewind; the I/O must stand at its start.
    auto* tar = static_cast<TarStream*>(calloc(1, sizeof(TarStream)));
    tar->io = io;
    tar->context = context;
    return tar;
}

// Only closes and frees. A writer calls tar_stream_write_end first, or the archive lacks its end
// records.
void tar_stream_free(TarStream* tar) {
    dexi_check(tar);
    tar->io->close(tar->context);
    free(tar);
}

// Needed once before the entry goes to tar_stream_next, which reuses the same string for each
// name. Calling it again without tar_entry_deinit would lose that string.
void tar_entry_init(TarEntry* entry) {
    dexi_check(entry);
    memset(entry, 0, sizeof(*entry));
    entry->name = dexi_string_alloc();
}

void tar_entry_deinit(TarEntry* entry) {
    dexi_check(entry);
    dexi_string_free(entry->name);
    entry->name = nullptr;
}

TarResult tar_stream_rewind(TarStream* tar) {
    dexi_check(tar);
    // Calls seek directly instead of io_seek, so the I/O is moved even if position already says 0,
    // as it can after a failed read.
    if (tar->io->seek(tar->context, 0) < 0) return TarResultSeekError;
    tar->position = tar->next_header = 0;
    tar->data_left = 0;
    return TarResultOk;
}

TarResult tar_stream_next(TarStream* tar, TarEntry* entry) {
    dexi_check(tar && entry && entry->name);
    Overrides overrides{};
    overrides.name = dexi_string_alloc();
    TarResult result = TarResultOk;
    bool meta = true;
    // Repeats until read_header meets an entry that is not a meta entry; end of archive and errors
    // also leave the loop.
    while (meta) {
        result = io_seek(tar, tar->next_header);
        if (result == TarResultOk) result = read_header(tar, entry, &overrides, &meta);
        if (result != TarResultOk) break;
    }
    dexi_string_free(overrides.name);
    // After the end or an error, tar_stream_read_data then returns 0 instead of bytes left from
    // the previous entry.
    if (result != TarResultOk) tar->data_left = 0;
    return result;
}

int32_t tar_stream_read_data(TarStream* tar, void* data, size_t size) {
    dexi_check(tar && data);
    if (tar->data_left == 0) return 0;
    // Keeps the read within the entry, so padding and the next header are never handed out as
    // data. The next limit makes the count fit the int32_t result.
    if (size > tar->data_left) size = static_cast<size_t>(tar->data_left);
    if (size > INT32_MAX) size = INT32_MAX;
    if (io_read(tar, data, size) < 0) return TarResultReadError;
    tar->data_left -= size;
    return static_cast<int32_t>(size);
}

TarResult tar_stream_write_header(TarStream* tar, const char* name, uint64_t size, char type, uint32_t mode,
                                  uint64_t mtime) {
    dexi_check(tar && name);
    const size_t name_size = strlen(name);
    tar->written = 0;
    if (name_size <= kNameSize) return write_record(tar, name, name_size, size, type, mode, mtime, "", 0);
    // The ustar split: a prefix of up to 155 bytes and a name of up to 100, at a "/".
    for (size_t slash = name_size - 1; slash > 0; --slash) {
        // Going left from the end, the name part grows and the prefix shrinks. In a 200-byte name
        // with a "/" at index 120, the prefix takes 120 bytes and the name 79. The slash itself is
        // not stored; header_name puts it back.
        if (name[slash] != '/') continue;
        // Further left the name part would only be longer, so no split can work.
        if (name_size - slash - 1 > kNameSize) break;
        if (slash <= kPrefixSize && name_size - slash - 1 > 0) {
            return write_record(tar, name + slash + 1, name_size - slash - 1, size, type, mode, mtime, name, slash);
        }
    }
    const TarResult result = write_pax_name(tar, name, mtime);
    if (result != TarResultOk) return result;
    tar->written = 0;
    // The header still carries the first 100 bytes of the name; a reader that applies the PAX
    // record uses the full path instead.
    return write_record(tar, name, kNameSize, size, type, mode, mtime, "", 0);
}

// May be called many times per entry. The total has to equal the size given in the header, since
// readers find the next header from that size; it is not compared here.
TarResult tar_stream_write_data(TarStream* tar, const void* data, size_t size) {
    dexi_check(tar && (data || size == 0));
    const TarResult result = io_write(tar, data, size);
    if (result == TarResultOk) tar->written += size;
    return result;
}

TarResult tar_stream_write_padding(TarStream* tar) {
    dexi_check(tar);
    // After 700 bytes of data this is 1024 - 700 = 324; after 512, or none, it is 0.
    const size_t padding = static_cast<size_t>(round_up(tar->written) - tar->written);
    tar->written = 0;
    if (padding == 0) return TarResultOk;
    const Record zeros{};
    return io_write(tar, zeros, padding);
}

TarResult tar_stream_write_end(TarStream* tar) {
    dexi_check(tar);
    const Record zeros{};
    TarResult result = io_write(tar, zeros, sizeof(zeros));
    if (result == TarResultOk) result = io_write(tar, zeros, sizeof(zeros));
    return result;
}
