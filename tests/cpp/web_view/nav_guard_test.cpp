#include "lib/nav_guard.hpp"

#include <gtest/gtest.h>

namespace {

struct NavCase {
    const char* url;
    bool allowed;
};

class NavigationRule : public ::testing::TestWithParam<NavCase> {};

TEST_P(NavigationRule, AllowsOnlyTheAppsOwnOrigin) {
    EXPECT_EQ(zelk::allow_navigation(GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationRule,
    ::testing::Values(
        // the app's own scheme and host, any path, query or port
        NavCase{"zelk://localhost/index.html", true}, NavCase{"zelk://localhost", true},
        NavCase{"zelk://localhost/", true}, NavCase{"zelk://localhost:8080/js/app.js", true},
        NavCase{"zelk://localhost/a?b=c#d", true}, NavCase{"ZELK://localhost/", true},
        NavCase{"zelk://user@localhost/", true},
        // the host is compared as written: no case folding under this scheme
        NavCase{"zelk://LOCALHOST/", false}, NavCase{"zelk://Localhost/", false},
        NavCase{"zelk://localhost.evil/", false}, NavCase{"zelk://evil/", false},
        NavCase{"zelk://localhost@evil/", false}, NavCase{"zelk://localhost:x/", false},
        // no host
        NavCase{"zelk:///index.html", false}, NavCase{"zelk:index.html", false},
        NavCase{"zelk://", false},
        // no http(s) alias on Linux: every http and https URL is refused
        NavCase{"http://localhost/", false}, NavCase{"https://localhost/", false},
        NavCase{"http://localhost:8080/", false}, NavCase{"https://localhost:443/", false},
        NavCase{"http://zelk.localhost/", false}, NavCase{"https://example.com/", false},
        NavCase{"http://127.0.0.1:5173/", false},
        // other schemes
        NavCase{"file:///etc/passwd", false}, NavCase{"about:blank", false},
        NavCase{"data:text/html,<b>x</b>", false}, NavCase{"blob:zelk://localhost/x", false},
        NavCase{"javascript:alert(1)", false}, NavCase{"zelkx://localhost/", false},
        // not a URL
        NavCase{"", false}, NavCase{"localhost/index.html", false}, NavCase{"://localhost", false}));

}  // namespace
