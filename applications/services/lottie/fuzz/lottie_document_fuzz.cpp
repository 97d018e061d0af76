// Feeds arbitrary text to the Lottie document preparation and slot rewriting.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lottie/lottie_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::string document;
    if (!lottie_document_prepare(text, size, &document)) return 0;
    std::string out;
    const std::string slot(text, size);
    lottie_document_apply_slot(document, slot.c_str(), &out);
    lottie_document_apply_slot(document, R"({"hor_offset":{"p":{"k":[1,0]}}})", &out);
    return 0;
}
