/*
 * Turns the text of an update manifest into a Manifest, or into a Read failure that says what was
 * wrong. parse_manifest works from the outside in: size, JSON, version, optional texts, then the
 * entry for the one platform asked for. Entries for other platforms are not examined. The
 * signature is only copied here, not checked.
 */
#include "updater/manifest.hpp"

#include "updater/https_fetch.hpp"

#include "base/json_read.hpp"

namespace zelk::updater {

namespace {

// Null both for a missing member and for one of another type, so callers report the two alike. The
// pointer leads into the document and is good only while that lives.
const json* text_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

UpdateFailure unreadable(std::string why) { return fail(FailureKind::Read, std::move(why)); }

}  // namespace

UpdateResult<Manifest> parse_manifest(std::string_view body, std::string_view platform_key) {
    // Refused before parsing, so an oversized body costs no parsing work.
    if (body.size() > kManifestCap) return unreadable("the manifest is too large");
    // The shared reader refuses a byte-order mark, nesting deeper than 128
    // levels and anything but white space after the value.
    auto parsed_doc = parse_json(body);
    if (!parsed_doc) return unreadable("the manifest is not JSON: " + parsed_doc.error().message);
    const json& doc = parsed_doc.value();
    if (!doc.is_object()) return unreadable("the manifest is not a JSON object");

    Manifest m;
    const auto* version = text_member(doc, "version");
    if (!version) return unreadable("no version");
    // The text is kept as written next to the parsed form.
    m.version_text = version->get<std::string>();
    auto parsed = parse_semver(m.version_text);
    if (!parsed) return unreadable("the version does not parse");
    m.version = std::move(*parsed);

    // Absent and null both leave the field at its default; a value of another type, such as 5,
    // refuses the whole manifest. The date below follows the same rule and is not parsed.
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
    // The parsed parts are dropped and the text is kept. parse_url also gives none for more than
    // 4096 bytes or when libcurl cannot be loaded, and either ends in this message.
    if (!parse_url(m.url)) return unreadable("the archive's URL does not parse");
    return m;
}

}  // namespace zelk::updater
