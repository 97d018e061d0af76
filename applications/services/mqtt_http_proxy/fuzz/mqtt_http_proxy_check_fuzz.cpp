// The proxy's check of a raw request from the cloud: any payload, and the check must never accept
// a request whose method and path the web server would route to the bundle upload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "mqtt_http_proxy/mqtt_http_proxy_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!mqtt_http_proxy_request_is_valid(data, size)) return 0;
    // Accepted: its method is not "POST" in any case when its path's levels are exactly "api/update".
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t space = text.find(' ');
    const size_t second = text.find(' ', space + 1);
    if (space == std::string::npos || second == std::string::npos) abort();  // HTTP/1.x has a version
    if (strncasecmp(text.c_str(), "POST", 4) == 0 && space == 4) {
        std::string path = text.substr(space + 1, second - space - 1);
        path = path.substr(0, path.find('?'));
        std::string levels;
        for (size_t at = 0; at <= path.size();) {
            size_t slash = path.find('/', at);
            if (slash == std::string::npos) slash = path.size();
            if (slash > at) levels += (levels.empty() ? "" : "/") + path.substr(at, slash - at);
            at = slash + 1;
        }
        if (levels == "api/update") abort();
    }
    return 0;
}
