// The updater's web client is loaded when an update first needs it, not
// when the program starts, and reads addresses the same way once loaded.
#include "updater/https_fetch.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

namespace zelk::updater::testing {
namespace {

// True when the library `file` is mapped into this process already.
bool mapped(const char* file) {
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

TEST(LateLibraries, TheWebClientLoadsWhenAnAddressIsFirstRead) {
    // In a fresh process: another test of this program may have loaded it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool before = mapped("libcurl.so.4");
            auto url = parse_url("https://updates.gemeindehaus-cafe.example.org/tools/zelkwork/updates/latest.json");
            bool after = mapped("libcurl.so.4");
            std::exit((before ? 1 : 0) | (after ? 0 : 2) | (url ? 0 : 4));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LateLibraries, AddressesReadAsBefore) {
    struct Case {
        const char* text;
        bool parses;
        bool https;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"https://Updates.Gemeindehaus-Cafe.example.org/tools/zelkwork/updates/latest.json", true, true,
         "updates.gemeindehaus-cafe.example.org", 443},
        {"https://127.0.0.1:8443/tools/zelkwork/updates/zelkwork-1.4.0-linux-x86_64.tar.gz", true, true, "127.0.0.1",
         8443},
        {"http://updates.gemeindehaus-cafe.example.org/tools/zelkwork/updates/latest.json", true, false,
         "updates.gemeindehaus-cafe.example.org", 80},
        {"https://[::1]:9443/tools/zelkwork/updates/latest.json", true, true, "[::1]", 9443},
        {"https:///tools/zelkwork/updates/latest.json — Gemeindehaus 📅", false, false, "", 0},
        {"not an address at all: Café am Sonntag 📅", false, false, "", 0},
        {"", false, false, "", 0},
    };
    for (const Case& c : cases) {
        auto url = parse_url(c.text);
        ASSERT_EQ(url.has_value(), c.parses) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->https, c.https) << c.text;
        EXPECT_EQ(url->url.host, c.host) << c.text;
        EXPECT_EQ(url->url.port, c.port) << c.text;
        EXPECT_EQ(url->url.text, c.text) << c.text;
    }
    // A longer address than an update's is refused before it is read.
    EXPECT_FALSE(parse_url("https://updates.example.org/" + std::string(5000, 'a')));
}

}  // namespace
}  // namespace zelk::updater::testing
