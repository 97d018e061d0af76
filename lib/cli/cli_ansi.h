// Keys of the shell and the parser that turns the bytes of a terminal into them: plain bytes,
// ESC alone (after a pause), Alt+byte ("ESC x"), arrows, Home and End ("ESC [ x") and their
// modified forms ("ESC [ 1 ; m x").
#pragma once

#include <cstdint>

enum CliKey : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
};

enum CliModKey : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
};

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

enum CliAnsiParserState : uint8_t {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
};

typedef struct {
    CliAnsiParserState state;
    CliModKey modifiers;
} CliAnsiParser;

// A pause of this length ends a sequence: ESC alone becomes the key ESC.
constexpr uint32_t kCliAnsiParsingTimeoutMs = 10;

#ifdef __cplusplus
extern "C" {
#endif

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte);
// The pause after the last byte.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

#ifdef __cplusplus
}
#endif
