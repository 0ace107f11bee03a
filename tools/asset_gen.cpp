// Build-time tool: compiles every file of the page tree (build/page/, made
// from dist/ by tools/bundle_page.py) into a C++ source that
// holds it Brotli-compressed under its request path. Identical bodies are
// stored once.
//
//   zelk_asset_gen <page folder> <output .cpp>
//
// The build's own settings (the update host) are written into the page by
// the bundler, before this step.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static std::string mime_for(const fs::path& p) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"}, {".md", "text/markdown; charset=utf-8"},
    };
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

static std::string compress(const std::string& body) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(body.size()) + 64);
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               body.size(), reinterpret_cast<const std::uint8_t*>(body.data()),
                               &size, out.data())) {
        std::cerr << "asset_gen: brotli failed\n";
        std::exit(1);
    }
    return std::string(reinterpret_cast<char*>(out.data()), size);
}

static std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zelk_asset_gen <page folder> <out.cpp>\n";
        return 2;
    }
    fs::path dist = argv[1];
    std::vector<fs::path> files;
    if (fs::is_directory(dist))
        for (auto& e : fs::recursive_directory_iterator(dist))
            if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());

    std::map<std::string, std::size_t> body_index;  // raw body -> blob number
    std::vector<std::pair<std::string, std::size_t>> blobs;  // compressed, raw size
    struct Entry { std::string path, mime; std::size_t blob; };
    std::vector<Entry> entries;
    for (auto& f : files) {
        std::string rel = "/";
        rel += fs::relative(f, dist).generic_string();
        std::string body = read_all(f);
        auto [it, fresh] = body_index.try_emplace(body, blobs.size());
        if (fresh) blobs.emplace_back(compress(body), body.size());
        entries.push_back({rel, mime_for(f), it->second});
    }

    std::ostringstream out;
    out << "// Generated from the page tree at build time. Do not edit.\n"
           "#include \"assets/assets_table.hpp\"\n\nnamespace zelk::assets {\nnamespace {\n";
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        out << "const unsigned char blob" << i << "[] = {";
        const std::string& b = blobs[i].first;
        for (std::size_t j = 0; j < b.size(); ++j) {
            if (j % 24 == 0) out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(b[j])) << ",";
        }
        out << "\n};\n";
    }
    out << "const AssetEntry table[] = {\n";
    for (auto& e : entries)
        out << "  {\"" << escape(e.path) << "\", \"" << e.mime << "\", blob" << e.blob << ", sizeof blob"
            << e.blob << ", " << blobs[e.blob].second << "u, " << e.blob << "u},\n";
    if (entries.empty()) out << "  {\"\", \"\", nullptr, 0, 0, 0},\n";
    out << "};\n}  // namespace\n\n"
           "std::span<const AssetEntry> asset_table() {\n  return {table, "
        << entries.size() << "};\n}\n\n}  // namespace zelk::assets\n";

    std::string text = out.str();
    fs::create_directories(fs::path(argv[2]).parent_path());
    if (fs::exists(argv[2]) && read_all(argv[2]) == text) return 0;
    std::ofstream(argv[2], std::ios::binary) << text;
    return 0;
}
