// "otp dump <block>" and "otp program <block> <hex data>": the identity blocks, written once at
// the factory after a check of the data's header and a confirmation.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "board_cli/board_cli.h"
#include "cli/cli.h"
#include "dexi_hal/flash.h"

namespace {

// Reads an identity block out as hexadecimal text, or writes one from such text. Programming goes
// through a fixed order: parse the block name and data, check the length, magic and index in the
// header, ask for confirmation, and only then write. Every failed check returns before the flash
// is touched.
void print_usage() {
    printf("Usage:\r\n");
    printf("otp <cmd>\r\n");
    printf("Cmd list:\r\n");
    printf("\tdump - dump OTP content\r\n");
    printf("\tprogram - program OTP\r\n");
}

// "OTP1" to "OTP4" in either case; false for anything else.
bool parse_block(const DexiString* word, DexiHalFlashOtpBlock* block) {
    const char* text = dexi_string_get_cstr(word);
    // The length is tested first, so text[3] is there to read. "otp3" passes and gives block 3;
    // "OTP5" and "OTP12" do not.
    if (strlen(text) != 4 || strncasecmp(text, "otp", 3) != 0 || text[3] < '1' || text[3] > '4') return false;
    *block = static_cast<DexiHalFlashOtpBlock>(text[3] - '0');
    return true;
}

int hex_value(char c) {
    // Returns 0 to 15, or -1 for any other character, which callers must test before shifting.
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only hexadecimal digits, an even, non-zero count, at most one block.
bool parse_data(const DexiString* word, uint8_t* data, size_t* size) {
    const char* text = dexi_string_get_cstr(word);
    const size_t length = strlen(text);
    // An even length guarantees a second digit for each pair, and the upper limit keeps the writes
    // below inside the caller's block-sized buffer.
    if (length == 0 || length % 2 != 0 || length / 2 > kDexiHalOtpBlockSize) return false;
    for (size_t i = 0; i < length; i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // For "4f" this is 4 << 4 | 15, which is 0x4f.
        data[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    *size = length / 2;
    return true;
}

void otp_dump(DexiString* args) {
    DexiHalFlashOtpBlock block{};
    // All the remaining text must be the block name, so anything after it ends in the usage.
    if (!parse_block(args, &block)) {
        printf("Usage:\r\n");
        printf("otp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
        return;
    }
    uint8_t content[kDexiHalOtpBlockSize];
    dexi_hal_flash_otp_read(block, content);
    for (uint8_t byte : content) printf("%02x", byte);
    printf("\r\n");
}

// y or n from the session, ignoring every other key; false for n or a session that went away.
bool confirmed(PipeSide* pipe) {
    char key = 0;
    while (pipe_receive(pipe, &key, 1) == 1) {
        if (key == 'y' || key == 'Y') return true;
        if (key == 'n' || key == 'N') {
            printf("\r\nCancelled.");
            return false;
        }
    }
    return false;
}

void otp_program(PipeSide* pipe, DexiString* args) {
    DexiString* word = dexi_string_alloc();
    DexiHalFlashOtpBlock block{};
    uint8_t data[kDexiHalOtpBlockSize];
    size_t size = 0;
    // The order matters: word holds the block name first and is then read again for the data, and
    // the first failure stops the chain.
    const bool valid = args_read_string_and_trim(args, word) && parse_block(word, &block) &&
                       args_read_string_and_trim(args, word) && parse_data(word, data, &size);
    dexi_string_free(word);
    if (!valid) {
        printf("Usage:\r\n");
        printf("otp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
        return;
    }
    // Must precede the header decoding, since data is filled only up to size.
    if (size < kDexiHalOtpHeaderSize) {
        printf("Error: Data too short for OTP header (min %zu bytes)\r\n", kDexiHalOtpHeaderSize);
        return;
    }
    const DexiHalFlashOtpHeader header = dexi_hal_flash_otp_header(data);
    if (header.magic != kDexiHalOtpMagic) {
        printf("Error: Invalid magic value 0x%04X, expected 0x%04X\r\n", header.magic, kDexiHalOtpMagic);
        return;
    }
    // The header names the block it was made for, which catches data meant for OTP2 being sent to
    // OTP1.
    if (header.index != block) {
        printf("Error: OTP index mismatch - data contains index %d, but writing to OTP%d\r\n", header.index, block);
        return;
    }
    printf("OTP header validated: magic=0x%04X, index=%d, version=%d\r\n", header.magic, header.index, header.version);
    printf("Warning! This operation is irreversible! Are you sure? y/n\r\n");
    fflush(stdout);
    if (!confirmed(pipe)) return;
    printf("Programming OTP...\r\n");
    printf(dexi_hal_flash_otp_program(block, data, size) ? "Done\r\n" : "Programming error\r\n");
}

}  // namespace

void board_cli_otp(PipeSide* pipe, DexiString* args, void*) {
    DexiString* command = dexi_string_alloc();
    // The result can be ignored: without a word, command stays empty and falls through to the
    // usage.
    args_read_string_and_trim(args, command);
    if (dexi_string_cmpi_str(command, "dump") == 0) {
        otp_dump(args);
    } else if (dexi_string_cmpi_str(command, "program") == 0) {
        otp_program(pipe, args);
    } else {
        print_usage();
    }
    dexi_string_free(command);
}
