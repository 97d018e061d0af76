// The line editor of the shell: the edited line, the cursor and the history. Entry 0 of the
// history is the line being edited; browsing shows older entries, and the first edit of one
// copies it into entry 0, so the history itself never changes in place.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_shell_i.h"
#include "dexi/core/check.h"

namespace {

// Turns key presses into changes of one text line and into the escape codes that show them, mostly
// without repainting the whole line. cli_shell_line_handle_key looks the key up in a table of
// actions and hands unmatched keys to a fallback that inserts printable characters. The actions
// read the text through current(), which may be a history entry, and edit it through editable(),
// which first makes it entry 0. They keep line_position and the terminal's cursor in step, so code
// that prints in between has to redraw the line or place the cursor again.
constexpr const char* kTrimmedCharacters = " \n\r\t";

// Word jumps and word deletion work on runs of one class. As '_' counts as Word, "free_blocks" is
// a single run, while "a-b" is three.
enum class CharacterClass : uint8_t { Word, Space, Other };

CharacterClass character_class(char c) {
    if((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        return CharacterClass::Word;
    }
    return c == ' ' ? CharacterClass::Space : CharacterClass::Other;
}

// Needs history_position to be below history_entries; action_up checks this before it moves to an
// older entry.
DexiString* current(CliShellLine* line) {
    return line->history[line->history_position];
}

// Before an edit: a history entry on screen becomes the edited line.
DexiString* editable(CliShellLine* line) {
    if(line->history_position != 0) {
        // An unsent draft in entry 0 is overwritten here. The text on screen stays the same, so
        // line_position needs no change.
        dexi_string_set(line->history[0], line->history[line->history_position]);
        line->history_position = 0;
    }
    return line->history[0];
}

// Terminal columns count from 1: after the three-character prompt ">: ", position 0 is column 4.
size_t cursor_column(CliShellLine* line) {
    return cli_shell_prompt_width(line->shell) + line->line_position + 1;
}

// Start of the run of same-class characters that ends just before `position`.
size_t run_start_before(const DexiString* text, size_t position) {
    if(position == 0) return 0;
    // In "echo foo", position 8 gives 5, position 5 gives 4 because the space is a run of its own,
    // and position 4 gives 0.
    const CharacterClass kind = character_class(dexi_string_get_char(text, position - 1));
    while(position > 0 && character_class(dexi_string_get_char(text, position - 1)) == kind) {
        position--;
    }
    return position;
}

// End of the run of same-class characters that starts at `position`.
size_t run_end_after(const DexiString* text, size_t position) {
    const size_t size = dexi_string_size(text);
    if(position >= size) return size;
    const CharacterClass kind = character_class(dexi_string_get_char(text, position));
    while(position < size && character_class(dexi_string_get_char(text, position)) == kind) {
        position++;
    }
    return position;
}

// Prints the text from the cursor on, erases what was beyond it and returns the cursor.
void print_tail(CliShellLine* line) {
    // The terminal's cursor must already stand at line_position, since the tail is printed from
    // wherever it is.
    const char* tail = dexi_string_get_cstr(current(line)) + line->line_position;
    printf("%s\033[0K", tail);
    const size_t length = strlen(tail);
    // Terminals read a count of 0 as 1, so an empty tail must not send the code or the cursor
    // would slip one column left.
    if(length > 0) printf("\033[%zuD", length);
}

void new_prompt(CliShellLine* line) {
    line->history_position = 0;
    line->line_position = 0;
    line->too_long = false;
    dexi_string_reset(line->history[0]);
    cli_shell_print_prompt(line->shell);
}

// ---- Actions -----------------------------------------------------------------------------------

bool action_ctrl_c(CliShellLine* line) {
    printf("^C");
    new_prompt(line);
    return true;
}

bool action_ctrl_d(CliShellLine* line) {
    // While this is set, action_enter prints no new prompt after a command.
    line->about_to_exit = true;
    printf("^D");
    DexiString* command = dexi_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    dexi_string_free(command);
    return true;
}

// The line moves to the front of the history (entry 1) with no duplicate left behind, and a
// fresh entry 0 is made; the oldest entries go when all are in use or too long together.
void history_push(CliShellLine* line, const DexiString* text) {
    DexiString* kept[kCliShellHistorySize] = {};
    size_t kept_count = 0;
    size_t kept_bytes = 0;
    kept[kept_count++] = dexi_string_alloc();
    kept[kept_count++] = dexi_string_alloc_set(text);
    for(size_t index = 1; index < line->history_entries; index++) {
        DexiString* entry = line->history[index];
        kept_bytes += dexi_string_size(entry);
        if(kept_count < kCliShellHistorySize && kept_bytes <= kCliShellHistoryBytesMax &&
           !dexi_string_equal(entry, text)) {
            kept[kept_count++] = entry;
        } else {
            dexi_string_free(entry);
        }
    }
    dexi_string_free(line->history[0]);
    memcpy(line->history, kept, sizeof(kept));
    line->history_entries = kept_count;
    line->history_position = 0;
    line->line_position = 0;
}

bool action_enter(CliShellLine* line) {
    if(line->too_long) {
        printf("\r\nLine too long (at most %zu characters), nothing was run", kCliShellLineMax);
        new_prompt(line);
        return true;
    }
    DexiString* command = dexi_string_alloc_set(current(line));
    dexi_string_trim(command, kTrimmedCharacters);
    if(dexi_string_empty(command)) {
        dexi_string_free(command);
        new_prompt(line);
        return true;
    }
    history_push(line, command);
    printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    dexi_string_free(command);
    if(!line->about_to_exit) cli_shell_print_prompt(line->shell);
    return true;
}

// Browsing leaves entry 0 alone, so Down can return to the unfinished draft as long as no older
// entry was edited. The cursor goes to the end of the shown entry.
void show_history_entry(CliShellLine* line, size_t position) {
    line->history_position = position;
    line->line_position = dexi_string_size(current(line));
    printf("\033[1G");
    cli_shell_print_prompt_text(line->shell);
    printf("%s\033[0K", dexi_string_get_cstr(current(line)));
}

bool action_up(CliShellLine* line) {
    if(line->history_position + 1 < line->history_entries) {
        show_history_entry(line, line->history_position + 1);
    }
    return true;
}

bool action_down(CliShellLine* line) {
    if(line->history_position > 0) show_history_entry(line, line->history_position - 1);
    return true;
}

bool action_left(CliShellLine* line) {
    if(line->line_position > 0) {
        line->line_position--;
        printf("\033[1D");
    }
    return true;
}

bool action_right(CliShellLine* line) {
    if(line->line_position < dexi_string_size(current(line))) {
        line->line_position++;
        printf("\033[1C");
    }
    return true;
}

bool action_home(CliShellLine* line) {
    line->line_position = 0;
    cli_shell_line_place_cursor(line);
    return true;
}

bool action_end(CliShellLine* line) {
    line->line_position = dexi_string_size(current(line));
    cli_shell_line_place_cursor(line);
    return true;
}

bool action_backspace(CliShellLine* line) {
    if(line->line_position == 0) {
        printf("%c", CliKeyBell);
        return true;
    }
    DexiString* text = editable(line);
    // With "abcd" and the cursor at 2, the position becomes 1 and the text "acd". The terminal
    // steps left, prints "cd", erases the old "d" and goes back two columns.
    line->line_position--;
    dexi_string_replace_at(text, line->line_position, 1, "");
    printf("\033[1D");
    print_tail(line);
    return true;
}

bool action_clear_screen(CliShellLine* line) {
    printf("\033[2J\033[3J\033[1;1H");
    cli_shell_print_prompt_text(line->shell);
    printf("%s", dexi_string_get_cstr(current(line)));
    cli_shell_line_place_cursor(line);
    return true;
}

bool action_word_left(CliShellLine* line) {
    line->line_position = run_start_before(current(line), line->line_position);
    cli_shell_line_place_cursor(line);
    return true;
}

bool action_word_right(CliShellLine* line) {
    line->line_position = run_end_after(current(line), line->line_position);
    cli_shell_line_place_cursor(line);
    return true;
}

bool action_delete_word(CliShellLine* line) {
    // Measured before editable() is called, which is fine because that copies the same text. In
    // "echo foo" with the cursor at 8, start is 5 and count 3, leaving "echo ".
    const size_t start = run_start_before(current(line), line->line_position);
    const size_t count = line->line_position - start;
    if(count == 0) return true;
    DexiString* text = editable(line);
    dexi_string_replace_at(text, start, count, "");
    line->line_position = start;
    printf("\033[%zuD", count);
    print_tail(line);
    return true;
}

bool fallback(CliShellLine* line, CliKeyCombo combo) {
    const uint8_t byte = combo.key;
    if(combo.modifiers != CliModKeyNo || byte < 0x20 || byte > 0x7E) return true;
    DexiString* text = editable(line);
    if(dexi_string_size(text) >= kCliShellLineMax) {
        if(!line->too_long) printf("%c", CliKeyBell);
        line->too_long = true;
        return true;
    }
    if(line->line_position == dexi_string_size(text)) {
        dexi_string_push_back(text, static_cast<char>(byte));
        printf("%c", byte);
    } else {
        const char inserted[2] = {static_cast<char>(byte), '\0'};
        dexi_string_replace_at(text, line->line_position, 0, inserted);
        printf("\033[4h%c\033[4l", byte);
    }
    line->line_position++;
    return true;
}

struct LineKeyAction {
    CliKeyCombo combo;
    bool (*action)(CliShellLine* line);
};

// Key and modifiers must both match, which keeps Left and Ctrl+Left apart. Backspace and DEL share
// an action because terminals differ in the code their Backspace key sends.
constexpr LineKeyAction kLineKeyActions[] = {
    {{CliModKeyNo, CliKeyETX}, action_ctrl_c},
    {{CliModKeyNo, CliKeyEOT}, action_ctrl_d},
    {{CliModKeyNo, CliKeyCR}, action_enter},
    {{CliModKeyNo, CliKeyUp}, action_up},
    {{CliModKeyNo, CliKeyDown}, action_down},
    {{CliModKeyNo, CliKeyLeft}, action_left},
    {{CliModKeyNo, CliKeyRight}, action_right},
    {{CliModKeyNo, CliKeyHome}, action_home},
    {{CliModKeyNo, CliKeyEnd}, action_end},
    {{CliModKeyNo, CliKeyBackspace}, action_backspace},
    {{CliModKeyNo, CliKeyDEL}, action_backspace},
    {{CliModKeyNo, CliKeyFF}, action_clear_screen},
    {{CliModKeyCtrl, CliKeyLeft}, action_word_left},
    {{CliModKeyCtrl, CliKeyRight}, action_word_right},
    {{CliModKeyNo, CliKeyETB}, action_delete_word},
};

}  // namespace

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    auto* line = static_cast<CliShellLine*>(malloc(sizeof(CliShellLine)));
    line->shell = shell;
    line->history[0] = dexi_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    dexi_check(line);
    for(size_t index = 0; index < line->history_entries; index++) {
        dexi_string_free(line->history[index]);
    }
    free(line);
}

bool cli_shell_line_handle_key(CliShellLine* line, CliKeyCombo combo) {
    dexi_check(line);
    for(const LineKeyAction& entry : kLineKeyActions) {
        if(entry.combo.key == combo.key && entry.combo.modifiers == combo.modifiers) {
            if(entry.action(line)) return true;
            break;
        }
    }
    return fallback(line, combo);
}

// The string still belongs to the editor, and a later key may change or free it: Enter replaces
// entry 0, for example.
const DexiString* cli_shell_line_get_text(CliShellLine* line) {
    dexi_check(line);
    return current(line);
}

size_t cli_shell_line_get_position(CliShellLine* line) {
    dexi_check(line);
    return line->line_position;
}

void cli_shell_line_set(CliShellLine* line, const char* text, size_t position) {
    dexi_check(line);
    dexi_check(text);
    line->history_position = 0;
    dexi_string_set_str(line->history[0], text);
    const size_t size = dexi_string_size(line->history[0]);
    // A position past the end is clamped: "top" with position 10 puts the cursor at 3. Nothing is
    // printed here, so the screen changes with the next redraw.
    line->line_position = position < size ? position : size;
}

void cli_shell_line_redraw(CliShellLine* line) {
    dexi_check(line);
    printf("\033[1G");
    cli_shell_print_prompt_text(line->shell);
    printf("%s\033[0K", dexi_string_get_cstr(current(line)));
    // Printing left the terminal's cursor at the end of the text, so it has to be moved back to
    // line_position.
    cli_shell_line_place_cursor(line);
}

void cli_shell_line_place_cursor(CliShellLine* line) {
    dexi_check(line);
    printf("\033[%zuG", cursor_column(line));
}
