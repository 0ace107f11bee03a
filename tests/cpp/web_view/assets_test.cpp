/*
 * Checks the assets built into the program against the page tree on disk: lookup by path, MIME
 * type, sharing of equal bodies and their lifetime. Bodies are shared pointers, so some checks
 * compare addresses instead of text and must keep one result alive while asking again.
 */
#include "assets/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program embeds the page tree the build makes from dist/ (build/page/).
fs::path page_tree() { return fs::path(ZELK_BINARY_DIR) / "page"; }

TEST(Assets, EveryPageFileIsServedUnderItsPathAndDecodesToItsBytes) {
    fs::path dist = page_tree();
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        ++files;
        // A file js/app.js below the tree becomes "/js/app.js".
        std::string path = "/" + fs::relative(e.path(), dist).generic_string();
        auto asset = zelk::assets::find_asset(path);
        ASSERT_TRUE(asset.has_value()) << path;
        EXPECT_EQ(*asset->body, read_file(e.path())) << path;
        const auto ext = e.path().extension().string();
        // Compared as a prefix, so parameters such as a charset may follow. An extension not
        // listed expects an empty prefix, which any type passes.
        std::string expected = ext == ".js"      ? "text/javascript"
                               : ext == ".css"   ? "text/css"
                               : ext == ".html"  ? "text/html"
                               : ext == ".woff2" ? "font/woff2"
                                                 : "";
        EXPECT_EQ(asset->mime.rfind(expected, 0), 0u) << path << " " << asset->mime;
    }
    // An empty tree would pass the loop unnoticed. The equal count below then rules out embedded
    // paths with no file on disk.
    EXPECT_GT(files, 0u);
    EXPECT_EQ(zelk::assets::asset_paths().size(), files);
}

TEST(Assets, RootAndQueriesMapToTheFile) {
    auto index = zelk::assets::find_asset("/index.html");
    ASSERT_TRUE(index.has_value());
    // This compares pointers: index holds the body, so both lookups must return that same object.
    EXPECT_EQ(zelk::assets::find_asset("/")->body, index->body);
    EXPECT_EQ(zelk::assets::find_asset("/index.html?x=1#y")->body, index->body);
}

// Paths must match exactly. Dot segments, doubled slashes and other letter case are refused even
// where resolving them would lead to a real file.
TEST(Assets, UnknownPathsAreNotFound) {
    for (auto path : {"/nope.js", "/js", "/js/", "/INDEX.HTML", "index.html", "/../index.html",
                      "/index.html/", "/js/../index.html", "//index.html"})
        EXPECT_FALSE(zelk::assets::find_asset(path).has_value()) << path;
}

TEST(Assets, IdenticalBodiesShareOneDecodedCopy) {
    // Any two files of the page with the same bytes are served from one body.
    fs::path dist = page_tree();
    std::map<std::string, std::string> by_content;
    for (auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        std::string path = "/" + fs::relative(e.path(), dist).generic_string();
        auto [it, fresh] = by_content.try_emplace(read_file(e.path()), path);
        if (fresh) continue;
        // Both results are temporaries that live until the comparison ends, so equal addresses
        // mean one shared body, not memory reused after a free.
        EXPECT_EQ(zelk::assets::find_asset(path)->body.get(),
                  zelk::assets::find_asset(it->second)->body.get())
            << path << " and " << it->second;
    }
}

TEST(Assets, ABodyIsFreedWhenItsLastHolderLetsGoAndDecodesAgain) {
    auto index = zelk::assets::find_asset("/index.html");
    ASSERT_TRUE(index.has_value());
    // Copies the text, since another shared pointer would keep the body alive and held could not
    // expire.
    const std::string bytes = *index->body;
    std::weak_ptr<const std::string> held = index->body;
    auto again = zelk::assets::find_asset("/index.html");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->body, index->body);
    index.reset();
    again.reset();
    EXPECT_TRUE(held.expired());
    auto decoded = zelk::assets::find_asset("/");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded->body, bytes);
}

}  // namespace
