// docs/api/openapi.yaml describes the route tree as built: every family below "/api" and every
// sub-route of the families that have them appears there, and every path there is served.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "web_srv/http_api_account.h"
#include "web_srv/http_api_ble.h"
#include "web_srv/http_api_kuvo.h"
#include "web_srv/http_api_matter.h"
#include "web_srv/http_api_root.h"
#include "web_srv/http_api_time.h"
#include "web_srv/http_api_update.h"
#include "web_srv/http_api_wifi.h"

namespace {

// The described paths: the keys at the first level below "paths:".
std::set<std::string> described_paths() {
    const std::string file = ORVEX_OPENAPI_FILE;
    std::ifstream in(file);
    EXPECT_TRUE(in.good()) << file;
    std::set<std::string> paths;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  /api", 0) == 0 && line.back() == ':') paths.insert(line.substr(2, line.size() - 3));
    }
    return paths;
}

// The route tree's leaves as paths; a sub-route that takes a further name (a profile slot, a
// status section) is covered by the described paths below it.
std::set<std::string> route_paths() {
    std::set<std::string> routes = {"/api/access"};  // served by the API root itself
    size_t family_count = 0;
    const HttpHandler* families = http_api_families(&family_count);
    struct SubRoutes {
        const char* family;
        const HttpHandler* (*table)(size_t* count);
    } sub_routes[] = {{"kuvo", http_api_kuvo_routes}, {"time", http_api_time_routes}, {"matter", http_api_matter_routes},
                      {"wifi", http_api_wifi_routes}, {"account", http_api_account_routes},
                      {"update", http_api_update_routes}, {"ble", http_api_ble_routes}};
    for (size_t i = 0; i < family_count; ++i) {
        const std::string family = std::string("/api/") + families[i].uri;
        bool leaves = false;
        for (const SubRoutes& table : sub_routes) {
            if (family != std::string("/api/") + table.family) continue;
            size_t count = 0;
            const HttpHandler* table_routes = table.table(&count);
            for (size_t r = 0; r < count; ++r) {
                const std::string uri = table_routes[r].uri;
                routes.insert(uri.empty() ? family : family + "/" + uri);
            }
            leaves = true;
        }
        if (!leaves) routes.insert(family);
    }
    return routes;
}

bool covers(const std::string& route, const std::string& path) {
    return path == route || path.rfind(route + "/", 0) == 0;
}

TEST(OpenApiDescription, DescribesEveryRouteAndNoOther) {
    const std::set<std::string> described = described_paths();
    const std::set<std::string> routes = route_paths();
    ASSERT_GT(described.size(), 10u);
    for (const std::string& route : routes) {
        bool found = false;
        for (const std::string& path : described) found = found || covers(route, path);
        // A family answers its own routes below it, written with a parameter ("/api/wifi/{route}").
        for (const std::string& path : described) {
            const size_t brace = path.find("/{");
            found = found || (brace != std::string::npos && covers(path.substr(0, brace), route));
        }
        EXPECT_TRUE(found) << route << " is served but not described";
    }
    for (const std::string& path : described) {
        bool served = false;
        for (const std::string& route : routes) served = served || covers(route, path);
        const size_t brace = path.find("/{");
        for (const std::string& route : routes) {
            served = served || (brace != std::string::npos && covers(path.substr(0, brace), route));
        }
        EXPECT_TRUE(served) << path << " is described but no route serves it";
    }
}

}  // namespace
