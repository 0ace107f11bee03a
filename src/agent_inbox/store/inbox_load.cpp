/*
 * Brings one inbox from disk into a LoadedInbox and writes its sidecar back when it has changed.
 * load_inbox reads state.json for the id lists, then the meta record of each listed item, then the
 * sidecar through load_sidecar, which replaces a file it cannot use with a fresh record. Parsed
 * records are kept in process-wide caches, keyed by path and checked by file status or text
 * digest, which warm_inbox_records can fill beforehand. Later steps change the LoadedInbox and
 * flag what changed; save_sidecar_if_changed compares the record with the copy taken at load to
 * decide whether to write. Avatar, pin and id-list helpers complete it.
 */
#include "agent_inbox/store/inbox_load.hpp"

#include "agent_inbox/store/file_cache.hpp"
#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/sidecar.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>

namespace zelk::inbox {

namespace {

// A sidecar file as read: a record (before the load's repairs), or the
// runner of a newer version.
struct SidecarRead {
    bool newer = false;
    // Kept as the file gives it; load_sidecar normalizes it on each call, because the list of
    // runners is an argument and may differ between calls that share this cached value.
    std::string newer_run_by;
    Sidecar record;
};

// Looked up by path and file status, so a hit avoids reading the file at all. The static inside
// the function is built on first use, and C++ makes that initialization thread-safe.
FileCache<SidecarRead>& sidecar_cache() {
    static FileCache<SidecarRead> cache;
    return cache;
}

// The sidecars by their text: every operation rewrites its inbox's sidecar,
// so the next load finds a file too fresh for the cache by file status; it
// reads the text and, when it is the text last read or written, skips the
// parse.
ContentCache<SidecarRead>& sidecar_text_cache() {
    static ContentCache<SidecarRead> cache;
    return cache;
}

// A sidecar's text parsed: the record, or the runner of a newer version;
// none when it is not a sidecar.
std::optional<SidecarRead> parse_sidecar_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& value = *parsed;
    SidecarRead r;
    // The comparison follows the stored number type: an unsigned value above the signed 64-bit
    // maximum would turn negative if read as int64 and pass for an old version. A missing,
    // non-integer or negative version is not newer and goes on to read_sidecar_value.
    if (auto v = value.find("version"); v != value.end() && v->is_number_integer() &&
                                        (v->is_number_unsigned() ? v->get<std::uint64_t>() > 1
                                                                 : v->get<std::int64_t>() > 1)) {
        r.newer = true;
        auto rb = value.find("runBy");
        // The rest of a newer file is not interpreted; a missing or non-string runBy falls back to
        // "me".
        r.newer_run_by = rb != value.end() && rb->is_string() ? rb->get<std::string>() : "me";
        return r;
    }
    auto record = read_sidecar_value(value);
    if (!record) return std::nullopt;
    r.record = std::move(*record);
    return r;
}

// Shared by load_inbox, read_item_meta_cached and warm_inbox_records, which all build the same
// key, the history folder's path, a slash and "<id>.json", so a record parsed by one is found by
// the others.
FileCache<ItemMeta>& meta_cache() {
    static FileCache<ItemMeta> cache;
    return cache;
}

// Whether a file's status allows the parsed-record caches to answer for it: a regular file of this
// user, closed to group and others, and within the cap. Mode 0600 passes; 0640 does not, since
// 0640 & 077 leaves 040. Callers do a full read or give up when this is false.
bool cacheable(const struct stat& st, std::uint64_t cap) {
    return S_ISREG(st.st_mode) && st.st_uid == own_uid() && (st.st_mode & 077) == 0 && st.st_size >= 0 &&
           static_cast<std::uint64_t>(st.st_size) <= cap;
}

// For an inbox that has no sidecar yet. The copy equals the record, so sidecar_changed reports no
// change and no file is created until an operation alters the record.
SidecarLoad fresh_load(std::string_view agent) {
    SidecarLoad s;
    s.sidecar = fresh_sidecar(agent);
    s.copy = std::make_shared<const Sidecar>(s.sidecar);
    return s;
}

// Moves an unreadable sidecar aside; the fresh record replaces it at the
// next commit.
Result<SidecarLoad> set_aside(const Dir& root, std::string_view agent) {
    if (!rename_in_dir(root, sidecar_path(root, agent), std::string(agent) + ".json.unreadable"))
        return InboxError::io;
    // The copy stays null on purpose: sidecar_changed takes a null copy as changed, which is what
    // makes the next save write the fresh record.
    SidecarLoad s;
    s.sidecar = fresh_sidecar(agent);
    s.set_aside = true;
    return s;
}

}  // namespace

// Tries the cheapest source first: the parse cached by file status, then the parse cached by text
// digest, then a real parse. The cached record stays as it was read; repairs are made on a copy,
// since they depend on the agent and runners passed in.
Result<SidecarLoad> load_sidecar(const Dir& root, std::string_view agent,
                                 std::span<const std::string> runners) {
    ZELK_TRY(zelk, check_private_dir(root, root / "zelk"));
    if (!zelk) return fresh_load(agent);
    ZELK_TRY(dir, check_private_dir(root, sidecar_dir_path(root)));
    if (!dir) return fresh_load(agent);

    const fs::path path = sidecar_path(root, agent);
    // A failed lstat is not reported here; it merely rules out the cache, and the read below gives
    // the error.
    auto seen = lstat_path(root, path);
    std::shared_ptr<const SidecarRead> known;
    if (seen && seen->has_value() && cacheable(**seen, kSidecarCap)) known = sidecar_cache().find(path, **seen);
    if (!known) {
        auto read = read_private_file(root, path, kSidecarCap);
        if (!read) {
            // A file over the cap is treated like one that does not parse and is moved aside.
            // Other read errors are returned with the file left in place, so a passing I/O failure
            // does not cost the inbox its entries.
            if (read.error() == InboxError::too_large) return set_aside(root, agent);
            return read.error();
        }
        if (!read->has_value()) return fresh_load(agent);

        const std::string& text = (*read)->bytes;
        std::string digest = sha256_hex(text);
        known = sidecar_text_cache().find(path, digest);
        if (!known) {
            auto r = parse_sidecar_text(text);
            if (!r) {
                // The text on disk is no longer the one remembered for this path, so the old parse
                // is dropped before the file moves away.
                sidecar_text_cache().forget(path);
                return set_aside(root, agent);
            }
            known = std::make_shared<const SidecarRead>(std::move(*r));
            sidecar_text_cache().store(path, std::move(digest), known);
        }
        // The status was taken before the read. If the file was replaced in between, the record is
        // filed under the older status, and a lookup with the new file's status does not match it.
        if (seen && seen->has_value()) sidecar_cache().store(path, **seen, known);
    }
    // No record and no copy are handed out for a newer version; save_sidecar_if_changed returns
    // early for it, so the file stays as the newer program wrote it.
    if (known->newer) {
        SidecarLoad s;
        s.newer = true;
        s.newer_run_by = normalize_run_by(known->newer_run_by, runners);
        return s;
    }
    // The loaded record is a copy that the operation may change; the copy
    // taken at load shares the read record unless the repairs changed it.
    Sidecar s = known->record;
    bool repaired = false;
    // Assigns only when the value differs, so that repaired stays false for a sound record and the
    // cached one can be shared instead of copied.
    auto repair = [&](auto& field, auto value) {
        if (field == value) return;
        field = std::move(value);
        repaired = true;
    };
    repair(s.version, 1u);
    repair(s.agent, std::string(agent));
    repair(s.run_by, normalize_run_by(s.run_by, runners));
    for (auto& [id, entry] : s.items) {
        // A result that does not belong to this agent and item is dropped while the rest of the
        // entry is kept.
        if (entry.result && !result_matches_item(*entry.result, agent, id)) {
            entry.result.reset();
            repaired = true;
        }
    }
    SidecarLoad out;
    // The aliasing constructor points at the record inside the cached SidecarRead and keeps the
    // whole object alive. After repairs the copy is taken from the repaired record, so repairs
    // alone do not count as a change to save. Both must happen before s is moved from below.
    if (!repaired) out.copy = std::shared_ptr<const Sidecar>(known, &known->record);
    else out.copy = std::make_shared<const Sidecar>(s);
    out.sidecar = std::move(s);
    return out;
}

// Any error in the state, a meta record or the sidecar's folders fails the whole load, while a
// file that is merely absent is accepted: without state.json the lists stay empty and next_id
// stays 1.
Result<LoadedInbox> load_inbox(const Dir& root, std::string_view agent,
                               std::span<const std::string> runners, std::int64_t now_ms) {
    ZELK_TRY(history, check_private_dir(root, history_dir_path(root, agent)));

    LoadedInbox inbox;
    inbox.root = root;
    inbox.agent = std::string(agent);
    inbox.loaded_at = now_ms;

    ZELK_TRY(state, read_private_file(root, state_json_path(root, agent), kStateCap));
    if (state.has_value()) {
        auto parsed = read_state_in(state->bytes);
        if (!parsed) return InboxError::io;
        inbox.history_ids = std::move(parsed->history_ids);
        inbox.queue_ids = std::move(parsed->queue_ids);
        inbox.next_id = parsed->next_id;
    }

    // Joins both lists so that an id that is in history and queue, or repeated in either, is read
    // once.
    std::set<std::uint64_t> ids(inbox.history_ids.begin(), inbox.history_ids.end());
    ids.insert(inbox.queue_ids.begin(), inbox.queue_ids.end());
    if (history) {
        // The history folder is opened once; every meta file is read inside it.
        ZELK_TRY(dir, open_private_path(root, history_dir_path(root, agent)));
        if (dir.has_value()) {
            const std::string dir_text = history_dir_path(root, agent).string() + "/";
            for (std::uint64_t id : ids) {
                // An id outside the valid range gets no meta record but stays in the lists as
                // read.
                if (!is_valid_item_id(id)) continue;
                const std::string name = std::to_string(id) + ".json";
                const std::string key = dir_text + name;
                // A record seen before is looked up by the file's status; any
                // other is read straight away.
                if (meta_cache().contains(key)) {
                    auto seen = lstat_at(dir->get(), name);
                    if (!seen) return seen.error();
                    // A listed item whose file is gone is left out of metas; the load goes on.
                    if (!seen->has_value()) continue;
                    const struct stat& st = **seen;
                    if (cacheable(st, kMetaCap)) {
                        if (auto known = meta_cache().find(key, st)) {
                            inbox.metas.emplace(
                                id, ItemMetaFile{*known, timespec_to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
                            continue;
                        }
                    }
                }
                auto file = read_private_file_at(dir->get(), name, kMetaCap);
                if (!file) return file.error();
                if (!file->has_value()) continue;
                auto meta = read_item_meta_text((*file)->bytes);
                // A record that is present but does not parse stops the load, unlike an absent
                // one.
                if (!meta) return InboxError::io;
                const struct stat& st = (*file)->st;
                // The cache gets its own copy first, because the next statement moves the record
                // into the inbox.
                meta_cache().store(key, st, std::make_shared<const ItemMeta>(*meta));
                inbox.metas.emplace(id,
                                    ItemMetaFile{std::move(*meta), timespec_to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
            }
        }
    }

    ZELK_TRY(sidecar, load_sidecar(root, agent, runners));
    inbox.sidecar_newer = sidecar.newer;
    inbox.sidecar = std::move(sidecar.sidecar);
    inbox.newer_run_by = std::move(sidecar.newer_run_by);
    inbox.sidecar_copy = std::move(sidecar.copy);
    inbox.sidecar_set_aside = sidecar.set_aside;
    inbox.files_changed = sidecar.set_aside;
    inbox.keep_unnamed_files = sidecar.set_aside;
    // Looks for a copy set aside by an earlier load, named like the sidecar with ".unreadable"
    // appended. A failed lstat also sets the flag: when it is unknown whether entries were lost,
    // files are kept rather than removed.
    if (!inbox.keep_unnamed_files) {
        fs::path aside = sidecar_path(root, agent);
        aside += ".unreadable";
        auto st = lstat_path(root, aside);
        inbox.keep_unnamed_files = !st || st->has_value();
    }
    return inbox;
}

Result<std::optional<ItemMetaFile>> read_item_meta_cached(const Dir& root, const fs::path& path) {
    auto seen = lstat_path(root, path);
    if (seen && seen->has_value() && cacheable(**seen, kMetaCap)) {
        const struct stat& st = **seen;
        if (auto known = meta_cache().find(path.string(), st))
            return std::optional<ItemMetaFile>(
                ItemMetaFile{*known, timespec_to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
    }
    // An uncached record is read in full, and its result, error or absence included, is returned
    // as it is. It is stored only when both the lstat and the read found the file, under the
    // status from before the read.
    auto meta = read_item_meta(root, path);
    if (meta && meta->has_value() && seen && seen->has_value())
        meta_cache().store(path.string(), **seen, std::make_shared<const ItemMeta>((*meta)->meta));
    return meta;
}

// Every failure here is dropped, by skipping the item or ending the warm-up, since the load under
// the locks reads the same files again and reports the errors.
void warm_inbox_records(const Dir& root, std::string_view agent) {
    if (!is_valid_agent_id(agent)) return;
    auto history = check_private_dir(root, history_dir_path(root, agent));
    if (!history || !*history) return;
    auto state = read_private_file(root, state_json_path(root, agent), kStateCap);
    if (!state || !state->has_value()) return;
    auto parsed = read_state_in((*state)->bytes);
    if (!parsed) return;
    std::vector<std::uint64_t> ids = std::move(parsed->history_ids);
    ids.insert(ids.end(), parsed->queue_ids.begin(), parsed->queue_ids.end());
    auto dir = open_private_path(root, history_dir_path(root, agent));
    if (!dir || !dir->has_value()) return;
    const std::string dir_text = history_dir_path(root, agent).string() + "/";
    std::string name;
    for (std::uint64_t id : ids) {
        if (!is_valid_item_id(id)) continue;
        name = std::to_string(id);
        name += ".json";
        std::string key = dir_text + name;
        if (meta_cache().contains(key)) {
            auto seen = lstat_at((*dir)->get(), name);
            if (!seen || !seen->has_value()) continue;
            // A hit needs no work; a file whose status has changed falls through and is parsed
            // again.
            if (cacheable(**seen, kMetaCap) && meta_cache().find(key, **seen)) continue;
        }
        auto file = read_private_file_at((*dir)->get(), name, kMetaCap);
        if (!file || !file->has_value()) continue;
        auto meta = read_item_meta_text((*file)->bytes);
        if (!meta) continue;
        meta_cache().store(key, (*file)->st, std::make_shared<const ItemMeta>(std::move(*meta)));
    }

    // The sidecar's parse, without the repairs of a load: one that cannot
    // be read is left for the load to set aside.
    auto zelk = check_private_dir(root, root / "zelk");
    if (!zelk || !*zelk) return;
    auto side = check_private_dir(root, sidecar_dir_path(root));
    if (!side || !*side) return;
    const fs::path path = sidecar_path(root, agent);
    auto seen = lstat_path(root, path);
    if (!seen || !seen->has_value() || !cacheable(**seen, kSidecarCap)) return;
    // A hit by status ends the work early; otherwise the text digest decides whether a parse is
    // needed, as in load_sidecar.
    if (sidecar_cache().find(path, **seen)) return;
    auto read = read_private_file(root, path, kSidecarCap);
    if (!read || !read->has_value()) return;
    const std::string& text = (*read)->bytes;
    std::string digest = sha256_hex(text);
    auto known = sidecar_text_cache().find(path, digest);
    if (!known) {
        auto r = parse_sidecar_text(text);
        if (!r) return;
        known = std::make_shared<const SidecarRead>(std::move(*r));
        sidecar_text_cache().store(path, std::move(digest), known);
    }
    sidecar_cache().store(path, (*read)->st, known);
}

void clear_load_caches() {
    sidecar_cache().clear();
    sidecar_text_cache().clear();
    meta_cache().clear();
}

// An image avatar whose folder or file is missing, unreadable or not recognized as a PNG gives
// none, so a view never gets an "image" without its data.
std::optional<json> avatar_view(const Dir& root, std::string_view agent, const std::optional<json>& avatar) {
    if (!avatar) return std::nullopt;
    if (!avatar->is_object()) return avatar;
    auto kind = avatar->find("kind");
    if (kind == avatar->end() || !kind->is_string() || kind->get_ref<const std::string&>() != "image") return avatar;

    auto dir = check_private_path(root, avatars_dir_path(root));
    if (!dir || !*dir) return std::nullopt;
    auto file = read_private_file(root, avatar_file_path(root, agent), kAvatarCap);
    if (!file || !file->has_value()) return std::nullopt;
    const std::string& png = (*file)->bytes;
    static constexpr unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The size is tested first because the checks below read fixed offsets: eight signature bytes,
    // then the first chunk's type at offset 12, after its four-byte length.
    if (png.size() <= 32 || png.size() > kAvatarCap) return std::nullopt;
    if (!std::equal(std::begin(kSignature), std::end(kSignature), reinterpret_cast<const unsigned char*>(png.data())))
        return std::nullopt;
    if (png.compare(12, 4, "IHDR") != 0) return std::nullopt;

    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The length from sodium includes the closing NUL, so 33 bytes of input reserve 45 characters,
    // of which 44 are Base64. The resize below cuts the string back to those 44; otherwise the NUL
    // would end up in the URL.
    std::string b64(sodium_base64_encoded_len(png.size(), variant), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                      variant);
    b64.resize(std::char_traits<char>::length(b64.c_str()));
    json out = json::object();
    out["kind"] = "image";
    out["src"] = "data:image/png;base64," + b64;
    return out;
}

// A pin's record and body lie side by side in the pins folder: id 12 has 12.json and 12.body.
fs::path pin_meta_path(const fs::path& root, std::string_view agent, std::uint64_t id) {
    return pins_dir_path(root, agent) / (std::to_string(id) + ".json");
}

fs::path pin_body_path(const fs::path& root, std::string_view agent, std::uint64_t id) {
    return pins_dir_path(root, agent) / (std::to_string(id) + ".body");
}

// The ids come from the file names alone and no record is opened. A missing pins folder gives an
// empty set, and names that do not yield an id are passed over.
Result<std::set<std::uint64_t>> list_pin_ids(const Dir& root, std::string_view agent) {
    ZELK_TRY(dir, open_private_path(root, pins_dir_path(root, agent)));
    std::set<std::uint64_t> ids;
    if (!dir) return ids;
    ZELK_TRY(names, list_dir_names_at(dir->get()));
    for (const auto& name : names)
        if (auto id = parse_id_json_name(name)) ids.insert(*id);
    return ids;
}

// Removes every occurrence: a queue of 4, 7, 4 without 4 becomes 7. state_dirty is set only when
// something was removed, so calling this for an id that is not queued causes no write.
void dequeue(LoadedInbox& inbox, std::uint64_t id) {
    auto it = std::remove(inbox.queue_ids.begin(), inbox.queue_ids.end(), id);
    if (it == inbox.queue_ids.end()) return;
    inbox.queue_ids.erase(it, inbox.queue_ids.end());
    inbox.state_dirty = true;
}

void dequeue_all(LoadedInbox& inbox, const IdSet& ids) {
    if (ids.empty()) return;
    const auto before = inbox.queue_ids.size();
    std::erase_if(inbox.queue_ids, [&](std::uint64_t id) { return ids.contains(id); });
    if (inbox.queue_ids.size() != before) inbox.state_dirty = true;
}

// The set is already sorted and free of repeats, so building the IdSet is a plain copy without a
// sort.
void dequeue_all(LoadedInbox& inbox, const std::set<std::uint64_t>& ids) {
    dequeue_all(inbox, IdSet(ids.begin(), ids.end()));
}

// Whether an entry's stored facts still describe this record. A known hash must match; then a
// known meta_at alone decides. Without it, fallback_time must not be earlier than the record's
// timestamp: 12:00:05 against 12:00:00 is the same record, 11:59:59 is not. If either time does
// not parse, the answer is yes.
bool same_meta(const std::optional<std::string>& sha256, const std::optional<std::string>& meta_at,
               std::string_view fallback_time, const ItemMeta& meta) {
    if (sha256 && *sha256 != meta.sha256) return false;
    if (meta_at) return *meta_at == meta.timestamp;
    auto fallback = parse_rfc3339_ms(fallback_time);
    auto stamp = parse_rfc3339_ms(meta.timestamp);
    if (fallback && stamp) return *fallback >= *stamp;
    return true;
}

bool sidecar_changed(const Sidecar* copy, const Sidecar& current) { return !copy || !(*copy == current); }

// The file is written before the cache and sidecar_copy are updated. If rendering or writing
// fails, the old copy remains, so the record still counts as changed and a later save tries again.
Status save_sidecar_if_changed(LoadedInbox& inbox) {
    if (inbox.sidecar_newer || !sidecar_changed(inbox.sidecar_copy.get(), inbox.sidecar)) return {};
    // One copy of the record serves as the inbox's copy of what is on disk
    // and as the parse of the text written, for the next load.
    auto written = std::make_shared<SidecarRead>();
    written->record = inbox.sidecar;
    ZELK_TRY(text, render_sidecar(written->record));
    ZELK_TRY(write_sidecar_text(inbox.root, inbox.agent, text));
    // A version above 1 would read back as a newer sidecar, not as this record.
    if (written->record.version <= 1)
        sidecar_text_cache().store(sidecar_path(inbox.root, inbox.agent), sha256_hex(text), written);
    inbox.sidecar_copy = std::shared_ptr<const Sidecar>(written, &written->record);
    inbox.files_changed = true;
    return {};
}

// Keeps the order and repeats of ids: 5, 3, 5, 8 without 3 gives 5, 5, 8.
std::vector<std::uint64_t> ids_not_in(std::span<const std::uint64_t> ids, const std::set<std::uint64_t>& set) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t id : ids)
        if (!set.count(id)) out.push_back(id);
    return out;
}

}  // namespace zelk::inbox
