#include "updater/manifest.hpp"

#include "updater/https_fetch.hpp"

#include <nlohmann/json.hpp>

namespace zelk::updater {

namespace {

constexpr int kMaxDepth = 128;

// Nesting deeper than the limit, counted outside strings.
bool too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

const nlohmann::json* text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

UpdateFailure unreadable(std::string why) { return fail(FailureKind::Read, std::move(why)); }

}  // namespace

Checked<Manifest> parse_manifest(std::string_view body, std::string_view platform_key) {
    if (body.size() > kManifestCap) return unreadable("the manifest is too large");
    if (body.starts_with("\xEF\xBB\xBF")) return unreadable("the manifest starts with a byte-order mark");
    if (too_deep(body)) return unreadable("the manifest nests too deeply");
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return unreadable("the manifest is not a JSON object");

    Manifest m;
    const auto* version = text_member(doc, "version");
    if (!version) return unreadable("no version");
    m.version_text = version->get<std::string>();
    auto parsed = parse_semver(m.version_text);
    if (!parsed) return unreadable("the version does not parse");
    m.version = std::move(*parsed);

    if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
        if (!it->is_string()) return unreadable("the notes are not text");
        m.notes = it->get<std::string>();
    }
    if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
        if (!it->is_string()) return unreadable("the publication date is not text");
        m.pub_date = it->get<std::string>();
    }

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return unreadable("no platforms");
    auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end() || !entry->is_object()) return unreadable("this platform is missing");
    const auto* url = text_member(*entry, "url");
    const auto* signature = text_member(*entry, "signature");
    if (!url || !signature) return unreadable("the platform's url or signature is missing");
    m.url = url->get<std::string>();
    m.signature = signature->get<std::string>();
    if (!parse_url(m.url)) return unreadable("the archive's URL does not parse");
    return m;
}

}  // namespace zelk::updater
