// Assembling the access key line at the console's prompt (no kernel calls: the fuzz target runs it).
#include "cli_socket/cli_socket_key_line.h"

void cli_socket_key_line_start(CliSocketKeyLine* line) {
    line->length = 0;
    line->truncated = false;
    line->text[0] = '\0';
}

bool cli_socket_key_line_push(CliSocketKeyLine* line, char c) {
    const bool after_cr = line->after_cr;
    line->after_cr = false;
    if (after_cr && line->length == 0 && (c == '\n' || c == '\0')) return false;
    if (c == '\r' || c == '\n') {
        line->after_cr = c == '\r';
        line->text[line->length] = '\0';
        return true;
    }
    if (c == '\0') return false;
    if (line->length < kCliSocketKeyLineMax) {
        line->text[line->length++] = c;
    } else {
        line->truncated = true;
    }
    return false;
}
