// Response heads and URLs from arbitrary bytes: the readers never crash, a parsed head has a real
// status, and a parsed URL's target holds no control byte or space (nothing can end the request
// line early).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fetch/fetch_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FetchResponseHead head;
    if (fetch_response_head_parse(reinterpret_cast<const char*>(data), size, &head)) {
        if (head.status < 100 || head.status > 999) abort();
    }
    const std::string url(reinterpret_cast<const char*>(data), size);
    FetchUrl parsed;
    if (fetch_url_parse(url.c_str(), &parsed)) {
        for (const char* p = parsed.target; *p != '\0'; p++) {
            if (static_cast<unsigned char>(*p) <= ' ') abort();
        }
        if (parsed.host[0] == '\0' || parsed.port == 0) abort();
    }
    return 0;
}
