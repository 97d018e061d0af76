// The access key line as telnet and raw clients end it: every line end ends exactly one line, so a
// CR LF that arrives in two pieces is not a second (empty, wrong) key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_socket/cli_socket_key_line.h"

namespace {

// The lines that `typed` makes, an over-long one marked with a trailing "+".
std::vector<std::string> lines_of(const std::string& typed) {
    std::vector<std::string> lines;
    CliSocketKeyLine line{};
    cli_socket_key_line_start(&line);
    for (char c : typed) {
        if (!cli_socket_key_line_push(&line, c)) continue;
        lines.push_back(std::string(line.text) + (line.truncated ? "+" : ""));
        cli_socket_key_line_start(&line);
    }
    return lines;
}

TEST(CliSocketKeyLine, EachLineEndEndsOneLine) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string typed;
        Lines lines;
    } cases[] = {
        {"1234\r\n5678\r\n", {"1234", "5678"}},
        {std::string("1234\r\0" "5678\r", 11), {"1234", "5678"}},
        {"1234\n\n", {"1234", ""}},
        {"1234\r\r\n", {"1234", ""}},
        {std::string("12\0" "34\r", 6), {"1234"}},
        {std::string(33, '1') + "\r" + std::string(32, '2') + "\r", {std::string(32, '1') + "+", std::string(32, '2')}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.typed), c.lines) << c.typed;
}

}  // namespace
