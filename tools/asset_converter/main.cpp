// asset_converter SOURCE OUTPUT: converts one asset source into the device's file; a refusal is
// printed with the file's name and ends with status 1.
#include <cstdio>
#include <string>

#include "anim_file/anim_file_i.h"
#include "convert.h"

void anim_file_report_load_error(AnimFileProblem) {}
void anim_file_misuse() { std::abort(); }
extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { std::abort(); }

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: asset_converter SOURCE OUTPUT\n");
        return 2;
    }
    std::string problem;
    if (!convert_asset(argv[1], argv[2], &problem)) {
        std::fprintf(stderr, "asset_converter: %s\n", problem.c_str());
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
