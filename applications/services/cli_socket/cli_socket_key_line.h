// The line a console peer types at the access key prompt, assembled byte by byte: it ends at CR or
// LF, and the LF or NUL that follows a CR (a telnet line end) belongs to the end of that line, not
// to the next one. NUL bytes are dropped; bytes past the maximum are dropped too, so an over-long
// line stays over-long (and so no key) without overrunning anything.
#pragma once

#include <cstddef>

constexpr size_t kCliSocketKeyLineMax = 32;

typedef struct {
    char text[kCliSocketKeyLineMax + 1];
    size_t length;
    bool truncated;
    bool after_cr;  // the last byte ended a line with CR
} CliSocketKeyLine;

#ifdef __cplusplus
extern "C" {
#endif

// An empty line; the CR state of the previous line is kept.
void cli_socket_key_line_start(CliSocketKeyLine* line);
// Takes one byte; true when it ended the line (`text` is then terminated).
bool cli_socket_key_line_push(CliSocketKeyLine* line, char c);

#ifdef __cplusplus
}
#endif
