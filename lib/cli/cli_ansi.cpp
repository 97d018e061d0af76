// The terminal key parser: a small state machine fed one byte at a time; the shell's parsing
// timer feeds it the pause that tells ESC alone from the start of a sequence.
#include "cli/cli_ansi.h"

#include <cstdlib>

#include "dexi/core/check.h"

namespace {

constexpr CliAnsiParserResult kNotDone = {false, {CliModKeyNo, CliKeyUnrecognized}};

CliAnsiParserResult done(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return {true, {modifiers, key}};
}

// The keys from CliKeySpecial up are made by escape sequences only. A byte of such a value on its
// own is text (UTF-8 is full of them: "\xC3\x84" is one letter) and completes no key of its own.
CliKey key_from_byte(char byte) {
    const auto value = static_cast<uint8_t>(byte);
    return value >= CliKeySpecial ? CliKeyUnrecognized : static_cast<CliKey>(value);
}

CliKey key_from_letter(char letter) {
    switch(letter) {
    case 'A':
        return CliKeyUp;
    case 'B':
        return CliKeyDown;
    case 'C':
        return CliKeyRight;
    case 'D':
        return CliKeyLeft;
    case 'F':
        return CliKeyEnd;
    case 'H':
        return CliKeyHome;
    default:
        return CliKeyUnrecognized;
    }
}

}  // namespace

CliAnsiParser* cli_ansi_parser_alloc(void) {
    return static_cast<CliAnsiParser*>(malloc(sizeof(CliAnsiParser)));
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    dexi_check(parser);
    free(parser);
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte) {
    dexi_check(parser);
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(byte == CliKeyEsc) {
            parser->state = CliAnsiParserStateEscape;
            return kNotDone;
        }
        return done(parser, CliModKeyNo, key_from_byte(byte));
    case CliAnsiParserStateEscape:
        if(byte == CliKeyEsc) return done(parser, CliModKeyNo, CliKeyEsc);
        if(byte == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return kNotDone;
        }
        return done(parser, CliModKeyAlt, key_from_byte(byte));
    case CliAnsiParserStateEscapeBrace:
        if(byte == '1') {
            parser->state = CliAnsiParserStateEscapeBraceOne;
            return kNotDone;
        }
        return done(parser, CliModKeyNo, key_from_letter(byte));
    case CliAnsiParserStateEscapeBraceOne:
        if(byte == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return kNotDone;
        }
        return done(parser, CliModKeyNo, CliKeyUnrecognized);
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // Terminals send 1 plus the modifier bits, so ";3" is Alt and ";5" is Ctrl.
        parser->modifiers = static_cast<CliModKey>((byte - '0') & ~1);
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
        return kNotDone;
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        return done(parser, parser->modifiers, key_from_letter(byte));
    }
    dexi_crash(nullptr);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    dexi_check(parser);
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    if(lone_escape) return {true, {CliModKeyNo, CliKeyEsc}};
    return kNotDone;
}
