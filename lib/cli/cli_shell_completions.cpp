// Completion of the command name: Tab lists the commands of both registries that start with the
// typed word (a single match is taken at once), the arrows and Tab move through the list, Enter
// takes the selected name, Esc or any other key closes the list. The list is drawn below the
// line and the terminal cursor always returns to the line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_shell_i.h"
#include "dexi/core/check.h"

namespace {

// Offers command names for the word being typed and puts the chosen one into the line. Tab gathers
// matching names from both registries as copies; a single match goes straight into the line, and
// otherwise the list opens, even when it is empty. While it is open, the keys in the table act on
// it and are used up, and any other key closes it and is passed on. Moving the selection erases
// and redraws the whole list. The variants array exists from one collection to the next clear, so
// a name that is still needed must be copied before clearing.
void clear_variants(CliShellCompletions* completions) {
    for(size_t index = 0; index < completions->variant_count; index++) {
        dexi_string_free(completions->variants[index]);
    }
    free(completions->variants);
    completions->variants = nullptr;
    completions->variant_count = 0;
    completions->selected = 0;
}

bool has_variant(const CliShellCompletions* completions, const char* name) {
    for(size_t index = 0; index < completions->variant_count; index++) {
        if(dexi_string_equal_str(completions->variants[index], name)) return true;
    }
    return false;
}

void add_variant(CliShellCompletions* completions, const char* name, size_t capacity) {
    // The capacity is the sum of both registry sizes, so it holds as long as the registries stay
    // locked between counting and copying.
    dexi_check(completions->variant_count < capacity);
    completions->variants[completions->variant_count++] = dexi_string_alloc_set_str(name);
}

// Only the first word is completed: with a space after it before the cursor, nothing matches.
void collect_variants(CliShellCompletions* completions) {
    clear_variants(completions);
    const DexiString* text = cli_shell_line_get_text(completions->line);
    const size_t position = cli_shell_line_get_position(completions->line);
    DexiString* typed = dexi_string_alloc_set(text);
    // Only the text left of the cursor counts: with the cursor after "he" in "help", the names
    // starting with "he" are offered.
    dexi_string_left(typed, position);
    const bool past_first_word = dexi_string_search_char(typed, ' ', 0) != DEXI_STRING_FAILURE;

    size_t capacity = 0;
    for(size_t index = 0; index < kCliShellRegistryCount; index++) {
        // Both registries stay locked until the names are copied, so the count stays right and the
        // names stay valid. They are unlocked in reverse order.
        cli_registry_lock(completions->registries[index]);
        capacity += cli_command_tree_size(cli_registry_get_commands(completions->registries[index]));
    }
    if(!past_first_word && capacity > 0) {
        completions->variants = static_cast<DexiString**>(malloc(capacity * sizeof(DexiString*)));
        for(size_t index = 0; index < kCliShellRegistryCount; index++) {
            const CliCommandTree* tree = cli_registry_get_commands(completions->registries[index]);
            for(size_t entry = 0; entry < cli_command_tree_size(tree); entry++) {
                const char* name = cli_command_tree_get_name(tree, entry);
                // With nothing typed the compared length is 0, so each name matches. A name found
                // in both registries is added once.
                if(strncmp(name, dexi_string_get_cstr(typed), dexi_string_size(typed)) == 0 &&
                   !has_variant(completions, name)) {
                    add_variant(completions, name, capacity);
                }
            }
        }
    }
    for(size_t index = kCliShellRegistryCount; index > 0; index--) {
        cli_registry_unlock(completions->registries[index - 1]);
    }
    dexi_string_free(typed);
}

size_t rows_of(const CliShellCompletions* completions) {
    const size_t count = completions->variant_count;
    // Rounds up: 7 names in 3 columns take (7 + 2) / 3 = 3 rows. An empty list still takes one row
    // for its message.
    return count == 0 ? 1 : (count + kCliShellCompletionColumns - 1) / kCliShellCompletionColumns;
}

void draw_list(CliShellCompletions* completions) {
    printf("\r\n");
    if(completions->variant_count == 0) {
        printf("\033[31mno completions\033[0m");
    }
    for(size_t index = 0; index < completions->variant_count; index++) {
        if(index > 0 && index % kCliShellCompletionColumns == 0) printf("\033[0K\r\n");
        const char* name = dexi_string_get_cstr(completions->variants[index]);
        if(index == completions->selected) {
            printf("\033[7m%-*s\033[0m", kCliShellCompletionColumnWidth, name);
        } else {
            printf("%-*s", kCliShellCompletionColumnWidth, name);
        }
    }
    // The first line break and those between rows move the cursor down by exactly this many rows,
    // so moving up by the same number returns to the line. The column is then set by the line
    // editor.
    printf("\033[0K\033[%zuA", rows_of(completions));
    cli_shell_line_place_cursor(completions->line);
}

// Erases everything below the line; the cursor stays where it is.
void erase_list() {
    // An octal escape has at most three digits, so this is ESC 7, which saves the cursor, and
    // later ESC 8, which restores it. The line break in between keeps the edited line from being
    // erased.
    printf("\0337\r\n\033[0J\0338");
}

void close_list(CliShellCompletions* completions) {
    // Nothing may be erased when no list is shown, since handle_key also calls this for ordinary
    // typing.
    if(!completions->is_displaying) return;
    erase_list();
    completions->is_displaying = false;
    clear_variants(completions);
}

// The first word of the line becomes `name`, with the cursor after it.
void take_name(CliShellCompletions* completions, const char* name) {
    DexiString* text = dexi_string_alloc_set(cli_shell_line_get_text(completions->line));
    size_t word_end = dexi_string_search_char(text, ' ', 0);
    if(word_end == DEXI_STRING_FAILURE) word_end = dexi_string_size(text);
    // Replaces the whole first word, including any part after the cursor, and keeps the rest: "he
    // foo" with "help" becomes "help foo" with the cursor at 4.
    dexi_string_replace_at(text, 0, word_end, name);
    cli_shell_line_set(completions->line, dexi_string_get_cstr(text), strlen(name));
    dexi_string_free(text);
    cli_shell_line_redraw(completions->line);
}

void select_variant(CliShellCompletions* completions, size_t index) {
    completions->selected = index;
    // The erase leaves the cursor on the line, which is where draw_list has to start.
    erase_list();
    draw_list(completions);
}

// ---- Actions -----------------------------------------------------------------------------------

bool action_enter(CliShellCompletions* completions) {
    if(!completions->is_displaying) return false;
    if(completions->variant_count > 0) {
        // Copied because close_list frees the variants.
        DexiString* name = dexi_string_alloc_set(completions->variants[completions->selected]);
        close_list(completions);
        take_name(completions, dexi_string_get_cstr(name));
        dexi_string_free(name);
    } else {
        close_list(completions);
    }
    // True even for an empty list, so that Enter only closes it and does not run the line.
    return true;
}

bool action_left(CliShellCompletions* completions) {
    if(!completions->is_displaying) return false;
    const size_t count = completions->variant_count;
    // The index is unsigned, so the first entry is handled apart and wraps to the last.
    if(count > 0) select_variant(completions, completions->selected == 0 ? count - 1 : completions->selected - 1);
    return true;
}

bool action_right(CliShellCompletions* completions) {
    if(!completions->is_displaying) return false;
    const size_t count = completions->variant_count;
    if(count > 0) select_variant(completions, (completions->selected + 1) % count);
    return true;
}

// Down moves a row within the column; from the bottom it goes to the top of the next column.
bool action_down(CliShellCompletions* completions) {
    if(!completions->is_displaying) return false;
    const size_t count = completions->variant_count;
    if(count == 0) return true;
    const size_t selected = completions->selected;
    if(selected + kCliShellCompletionColumns < count) {
        select_variant(completions, selected + kCliShellCompletionColumns);
    } else {
        // With 7 names in 3 columns, index 4 has nothing below it (4 + 3 = 7), so the selection
        // goes to the top of column 2, index 2. If the row is too short for that column, it goes
        // to index 0.
        const size_t column = (selected % kCliShellCompletionColumns + 1) % kCliShellCompletionColumns;
        select_variant(completions, column < count ? column : 0);
    }
    return true;
}

// Up moves a row within the column; from the top it goes to the bottom of the previous column.
bool action_up(CliShellCompletions* completions) {
    if(!completions->is_displaying) return false;
    const size_t count = completions->variant_count;
    if(count == 0) return true;
    const size_t selected = completions->selected;
    if(selected >= kCliShellCompletionColumns) {
        select_variant(completions, selected - kCliShellCompletionColumns);
        return true;
    }
    // Adding the column count less one steps left without going below zero. With 7 names in 3
    // columns, index 0 leads to column 2, whose lowest entry is index 5.
    size_t column = (selected + kCliShellCompletionColumns - 1) % kCliShellCompletionColumns;
    // With fewer names than columns, the last name stands in for a column that has none.
    if(column >= count) column = count - 1;
    size_t bottom = column;
    while(bottom + kCliShellCompletionColumns < count) bottom += kCliShellCompletionColumns;
    select_variant(completions, bottom);
    return true;
}

bool action_tab(CliShellCompletions* completions) {
    if(completions->is_displaying) return action_right(completions);
    collect_variants(completions);
    if(completions->variant_count == 1) {
        DexiString* name = dexi_string_alloc_set(completions->variants[0]);
        // No list has been drawn at this point, so the variants are only freed and nothing is
        // erased.
        clear_variants(completions);
        take_name(completions, dexi_string_get_cstr(name));
        dexi_string_free(name);
        return true;
    }
    completions->is_displaying = true;
    completions->selected = 0;
    draw_list(completions);
    return true;
}

bool action_escape(CliShellCompletions* completions) {
    if(!completions->is_displaying) return false;
    close_list(completions);
    return true;
}

// The actions return true when they used the key up and false when no list is open.
struct CompletionKeyAction {
    CliKeyCombo combo;
    bool (*action)(CliShellCompletions* completions);
};

constexpr CompletionKeyAction kCompletionKeyActions[] = {
    {{CliModKeyNo, CliKeyCR}, action_enter},
    {{CliModKeyNo, CliKeyUp}, action_up},
    {{CliModKeyNo, CliKeyDown}, action_down},
    {{CliModKeyNo, CliKeyLeft}, action_left},
    {{CliModKeyNo, CliKeyRight}, action_right},
    {{CliModKeyNo, CliKeyTab}, action_tab},
    {{CliModKeyNo, CliKeyEsc}, action_escape},
};

}  // namespace

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line) {
    auto* completions = static_cast<CliShellCompletions*>(malloc(sizeof(CliShellCompletions)));
    // The array itself is borrowed, not copied, so it must outlive this object along with the
    // line.
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    dexi_check(completions);
    clear_variants(completions);
    free(completions);
}

bool cli_shell_completions_handle_key(CliShellCompletions* completions, CliKeyCombo combo) {
    dexi_check(completions);
    for(const CompletionKeyAction& entry : kCompletionKeyActions) {
        // Modifiers must match too, so an arrow pressed with a modifier closes the list instead of
        // moving in it.
        if(entry.combo.key == combo.key && entry.combo.modifiers == combo.modifiers) {
            if(entry.action(completions)) return true;
            // Reached only with no list open, so the close below does nothing and the key goes to
            // the line editor.
            break;
        }
    }
    // Any other key closes the list and goes on to the line editor.
    close_list(completions);
    return false;
}

void cli_shell_completions_redraw(CliShellCompletions* completions) {
    dexi_check(completions);
    // Called after a notification has moved the line down. The line must already be redrawn,
    // because the list is drawn from the cursor's row.
    if(completions->is_displaying) draw_list(completions);
}
