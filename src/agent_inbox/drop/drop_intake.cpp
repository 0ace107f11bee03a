#include "agent_inbox/drop/drop_intake.hpp"

#include "agent_inbox/drop/drop_files.hpp"
#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/runner.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

namespace zelk::inbox {

namespace {

constexpr std::uint64_t kRecordCap = 1'048'576;
// From this size on, a drop's digests are worked out beside its writes.
constexpr std::size_t kHashAsideFrom = std::size_t{4} << 20;

// One drop that is being filed, or was filed but not yet removed.
struct Filed {
    std::string name;
    std::string sha256;
    FileIdentity id;
    std::uint64_t first_id = 0;
    std::uint64_t count = 0;
    std::int64_t at = 0;
};

std::vector<Filed> read_record(int drop_dir) {
    std::vector<Filed> out;
    auto file = read_private_file_at(drop_dir, kIntakeRecordName, kRecordCap);
    if (!file || !file->has_value()) return out;
    auto parsed = parse_json_strict((*file)->bytes);
    if (!parsed || !parsed->is_object()) return out;
    auto list = parsed->find("filed");
    if (list == parsed->end() || !list->is_array()) return out;
    for (const auto& e : *list) {
        if (!e.is_object()) continue;
        Filed f;
        try {
            f.name = e.at("name").get<std::string>();
            f.sha256 = e.at("sha256").get<std::string>();
            f.id.dev = e.at("dev").get<std::uint64_t>();
            f.id.ino = e.at("ino").get<std::uint64_t>();
            f.first_id = e.at("firstId").get<std::uint64_t>();
            f.count = e.at("count").get<std::uint64_t>();
            f.at = e.at("at").get<std::int64_t>();
        } catch (const std::exception&) {
            continue;
        }
        out.push_back(std::move(f));
    }
    return out;
}

Status write_record(int drop_dir, const std::vector<Filed>& filed) {
    if (filed.empty()) return remove_file_at(drop_dir, kIntakeRecordName);
    json list = json::array();
    for (const Filed& f : filed) {
        json e = json::object();
        e["name"] = f.name;
        e["sha256"] = f.sha256;
        e["dev"] = static_cast<std::uint64_t>(f.id.dev);
        e["ino"] = static_cast<std::uint64_t>(f.id.ino);
        e["firstId"] = f.first_id;
        e["count"] = f.count;
        e["at"] = f.at;
        list.push_back(std::move(e));
    }
    json record = json::object();
    record["filed"] = std::move(list);
    record["version"] = 1;
    auto text = render_pretty_json(record);
    if (!text) return InboxError::io;
    return write_private_atomic_at(drop_dir, kIntakeRecordName, *text + "\n");
}

std::vector<std::uint64_t> id_run(std::uint64_t first, std::uint64_t count) {
    std::vector<std::uint64_t> ids;
    ids.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) ids.push_back(first + k);
    return ids;
}

// Receipt in receipts/ (best effort).
void write_receipt(int drop_dir, const std::string& name, std::int64_t at, std::string_view agent,
                   const std::vector<std::uint64_t>& ids) {
    auto receipts = ensure_drop_subdir_at(drop_dir, "receipts");
    if (!receipts) return;
    (void)write_private_atomic_at(receipts->get(), name, render_receipt(at, agent, ids));
}

// Removes a drop that was filed, when the name still holds it. Answers
// false only when the name still holds it and the removal failed.
bool remove_filed(int drop_dir, const std::string& name, const FileIdentity& id) {
    if (!names_file_at(drop_dir, name, id)) return true;
    return ::unlinkat(drop_dir, name.c_str(), 0) == 0 || errno == ENOENT;
}

class Pass {
public:
    Pass(LoadedInbox& inbox, int drop_dir, const IntakeOptions& options)
        : inbox_(inbox), drop_dir_(drop_dir), options_(options) {}

    std::int64_t now() const { return options_.now_ms ? options_.now_ms() : now_millis(); }

    // Finishes what an earlier pass left in the record.
    void settle_record() {
        pending_ = read_record(drop_dir_);
        if (pending_.empty()) {
            (void)remove_file_at(drop_dir_, kIntakeRecordName);
            return;
        }
        std::vector<Filed> keep;
        for (Filed& f : pending_) {
            const bool committed = f.count > 0 && f.first_id >= 1 && inbox_.next_id >= 1 &&
                                   static_cast<std::uint64_t>(inbox_.next_id) >= f.first_id + f.count;
            if (!committed || !names_file_at(drop_dir_, f.name, f.id)) continue;
            auto again = read_drop_file_at(drop_dir_, f.name);
            if (again.error || !again.id || *again.id != f.id || sha256_hex(again.bytes) != f.sha256) continue;
            write_receipt(drop_dir_, f.name, f.at, inbox_.agent, id_run(f.first_id, f.count));
            if (!remove_filed(drop_dir_, f.name, f.id)) {
                skip_.push_back(f.id);
                keep.push_back(std::move(f));
            }
        }
        pending_ = std::move(keep);
        (void)write_record(drop_dir_, pending_);
    }

    void log(const std::string& line) const {
        if (options_.log) {
            options_.log(line);
            return;
        }
        const std::string out = line + "\n";
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
    }

    bool remembered(const FileIdentity& id) const {
        return std::find(skip_.begin(), skip_.end(), id) != skip_.end();
    }

    // A refused drop always leaves the drop folder, whatever happens to its
    // error file: otherwise it would come back at the head of every pass
    // and keep later drops waiting. It is deleted when it holds secret or
    // personal data (also when an earlier check refused it first) or could
    // not be read whole to be scanned (too large, unreadable, a folder);
    // else it moves to rejected/ (deleted when it cannot).
    // `unread`: `bytes` is not all the entry holds.
    void refuse(const std::string& name, const std::optional<FileIdentity>& id, std::string_view bytes, bool unread,
                const DropError& error, std::int64_t at) {
        DropError written = error;
        bool remove = is_secret_refusal(error);
        if (!remove && unread) {
            written = error == drop_error_file_oversize() ? drop_error_file_oversize_deleted()
                                                          : deleted_unread(error);
            remove = true;
        } else if (!remove && drop_secret_kind(bytes)) {
            written = deleted_for_secret(error);
            remove = true;
        }

        auto rejected = ensure_drop_subdir_at(drop_dir_, "rejected");
        // The error file first, so that a drop rarely leaves without one.
        const std::string error_name = error_file_name(name);
        Status error_file = rejected
                                ? write_private_atomic_at(rejected->get(), error_name, render_drop_error(at, written))
                                : Status(rejected.error());
        // An older error file of the same name would give a wrong reason.
        if (!error_file && rejected) (void)::unlinkat(rejected->get(), error_name.c_str(), 0);

        // The name holds another file by now: that one is for the next pass.
        const bool ours = id && names_file_at(drop_dir_, name, *id);
        bool moved = false;
        if (ours && remove) {
            (void)remove_drop_entry_at(drop_dir_, name);
            // An older copy refused under the same name goes too: this
            // error file replaces its own.
            if (rejected) (void)remove_drop_entry_at(rejected->get(), name);
        } else if (ours) {
            moved = rejected && ::renameat(drop_dir_, name.c_str(), rejected->get(), name.c_str()) == 0;
            // A folder does not replace an older copy that holds files.
            if (!moved && rejected && remove_drop_entry_at(rejected->get(), name))
                moved = ::renameat(drop_dir_, name.c_str(), rejected->get(), name.c_str()) == 0;
            if (!moved) (void)remove_drop_entry_at(drop_dir_, name);
        }
        if (!error_file)
            log("ZELK Inbox: could not write the error file of a refused drop for " + inbox_.agent + " (" +
                std::string(error_code_str(error_file.error())) + "); the drop was " +
                (!ours ? "left for the next pass" : moved ? "moved to rejected/" : "deleted") + ".");
    }

    Status accept(const std::string& name, const DropRead& read, const ValidDrop& drop, std::int64_t at,
                  std::int64_t pass_start) {
        const std::uint64_t k = drop.items.size();
        std::uint64_t first = inbox_.next_id < 1 ? 1 : static_cast<std::uint64_t>(inbox_.next_id);
        std::uint64_t largest = 0;
        for (std::uint64_t id : inbox_.history_ids) largest = std::max(largest, id);
        for (std::uint64_t id : inbox_.queue_ids) largest = std::max(largest, id);
        if (largest >= first) first = largest + 1;
        if (largest >= kMaxItemId || first > kMaxItemId || k > kMaxItemId - first + 1) return InboxError::io;
        const std::vector<std::uint64_t> ids = id_run(first, k);

        ZELK_TRY(inbox_dir, open_private_path(inbox_.root, inbox_dir_path(inbox_.root, inbox_.agent)));
        if (!inbox_dir) return InboxError::io;
        ZELK_TRY(history, make_private_dir_at(inbox_dir->get(), "history"));

        // The digests of the drop file and of every body. For a large drop
        // they are worked out on two threads of their own while the bodies
        // go to disk; a small one is hashed here, in less time than starting
        // a thread takes on a busy machine.
        std::string file_sha256;
        std::vector<std::string> body_sha256(k);
        {
            auto hash_file = [&] { file_sha256 = sha256_hex(read.bytes); };
            auto hash_bodies = [&] {
                for (std::uint64_t i = 0; i < k; ++i) body_sha256[i] = sha256_hex(drop.items[i].body);
            };
            std::vector<std::jthread> hashers;
            const bool aside = read.bytes.size() >= kHashAsideFrom;
            try {
                if (aside) hashers.emplace_back(hash_file);
                else hash_file();
            } catch (const std::system_error&) {
                hash_file();
            }
            try {
                if (aside) hashers.emplace_back(hash_bodies);
                else hash_bodies();
            } catch (const std::system_error&) {
                hash_bodies();
            }

            // Each group of files is written crash-safe as one batch: the
            // bodies, then the metas; each waits for the disk about once.
            std::vector<AtomicFile> files;
            files.reserve(k);
            for (std::uint64_t i = 0; i < k; ++i)
                files.push_back(AtomicFile{std::to_string(ids[i]) + ".body", drop.items[i].body});
            ZELK_TRY(write_private_atomic_all_at(history.get(), files));
        }
        std::vector<AtomicFile> files;
        std::vector<ItemMeta> written;
        std::vector<std::string> meta_texts;
        written.reserve(k);
        meta_texts.reserve(k);
        for (std::uint64_t i = 0; i < k; ++i) {
            const ValidItem& item = drop.items[i];
            ItemMeta& meta = written.emplace_back();
            meta.agent = inbox_.agent;
            meta.byte_length = item.body.size();
            meta.id = ids[i];
            meta.pinned = false;
            meta.sha256 = body_sha256[i];
            meta.timestamp = format_timestamp_s(now());
            meta.title = item.title;
            meta_texts.push_back(write_item_meta(meta));
        }
        for (std::uint64_t i = 0; i < k; ++i)
            files.push_back(AtomicFile{std::to_string(ids[i]) + ".json", meta_texts[i]});
        ZELK_TRY(write_private_atomic_all_at(history.get(), files));
        std::vector<ItemMetaFile> metas;
        metas.reserve(k);
        for (std::uint64_t i = 0; i < k; ++i) {
            ZELK_TRY(st, lstat_at(history.get(), files[i].name));
            if (!st) return InboxError::io;
            metas.push_back(
                ItemMetaFile{std::move(written[i]), timespec_to_ns(st->st_mtim.tv_sec, st->st_mtim.tv_nsec)});
        }

        // Recorded before the commit: a crash after it must not file the
        // drop a second time.
        pending_.push_back(Filed{name, file_sha256, *read.id, first, k, at});
        if (auto written = write_record(drop_dir_, pending_); !written) {
            pending_.pop_back();
            return written;
        }

        Sidecar& sc = inbox_.sidecar;
        std::optional<std::string> run_id;
        if (drop.is_run() && k >= 2) run_id = "r" + std::to_string(first);
        for (std::uint64_t i = 0; i < k; ++i) {
            inbox_.metas[ids[i]] = metas[i];
            inbox_.history_ids.push_back(ids[i]);
            inbox_.queue_ids.push_back(ids[i]);
            // New ids are new items: nothing an earlier record said of them
            // (left by an interrupted filing) carries over.
            sc.items.erase(ids[i]);
        }
        inbox_.next_id = static_cast<std::int64_t>(first + k);
        inbox_.state_dirty = true;
        std::vector<Member> members;
        for (std::uint64_t i = 0; i < k; ++i) {
            ZELK_TRY(ensure_entry(inbox_, ids[i]));
            Entry& e = sc.items.at(ids[i]);
            e.type = drop.items[i].kind;
            e.run_id = run_id;
            const ItemMetaFile& m = metas[i];
            members.push_back(Member{ids[i], m.meta.title, m.meta.sha256, m.meta.timestamp, m.mtime_ns});
        }
        if (run_id && drop.run_title)
            sc.runs[*run_id] = Run{*drop.run_title, format_timestamp_ms(pass_start), std::move(members)};
        const ItemMetaFile& last = metas.back();
        sc.last_seen_id = ids.back();
        sc.last_seen = Seen{last.meta.sha256, last.meta.timestamp, last.mtime_ns};

        ZELK_TRY(commit_inbox_state(inbox_));

        write_receipt(drop_dir_, name, at, inbox_.agent, ids);
        if (remove_filed(drop_dir_, name, *read.id)) {
            pending_.pop_back();
            (void)write_record(drop_dir_, pending_);
        } else {
            skip_.push_back(*read.id);
        }
        return {};
    }

private:
    LoadedInbox& inbox_;
    int drop_dir_;
    const IntakeOptions& options_;
    std::vector<Filed> pending_;
    std::vector<FileIdentity> skip_;
};

}  // namespace

Result<bool> intake_drop_files(const Dir& root, std::string_view agent, const InboxConfig& config,
                               const std::vector<std::string>& names, const IntakeOptions& options) {
    platform::Clock& clock = *options.clock;
    const auto started = clock.now();
    const std::int64_t pass_start = options.now_ms ? options.now_ms() : now_millis();

    ZELK_TRY(loaded, load_inbox(root, agent, config.runners, pass_start));
    LoadedInbox& inbox = loaded;
    // A sidecar written by a newer program is read-only here: no drop file
    // is touched.
    if (inbox.sidecar_newer) return false;
    reconcile_runner_files(inbox);

    ZELK_TRY(drop_dir, open_drop_dir(root, agent));
    Pass pass(inbox, drop_dir.get(), options);
    pass.settle_record();

    std::uint64_t bytes_read = 0;
    for (const std::string& name : names) {
        if (bytes_read >= options.byte_budget || clock.now() - started >= options.time_budget) break;
        if (name.starts_with('.') || !name.ends_with(".json")) continue;
        const std::int64_t at = pass.now();
        DropRead read = read_drop_file_at(drop_dir.get(), name);
        bytes_read += read.bytes.size();
        if (read.error) {
            if (read.error->code != "gone") pass.refuse(name, read.id, read.bytes, !read.whole, *read.error, at);
            continue;
        }
        if (pass.remembered(*read.id)) continue;
        auto drop = read_drop(read.bytes);
        if (!drop) {
            pass.refuse(name, read.id, read.bytes, false, drop.error(), at);
            continue;
        }
        if (inbox.queue_ids.size() + drop->items.size() > kQueueLimit) {
            pass.refuse(name, read.id, read.bytes, false, drop_error_queue_cap(inbox.queue_ids.size()), at);
            continue;
        }
        ZELK_TRY(pass.accept(name, read, *drop, at, pass_start));
    }

    ZELK_TRY(commit_inbox_state(inbox));
    return inbox.changed || inbox.files_changed;
}

Result<bool> intake_drop_files(const Dir& root, std::string_view agent, const InboxConfig& config,
                               const std::vector<std::string>& names) {
    return intake_drop_files(root, agent, config, names, IntakeOptions{});
}

}  // namespace zelk::inbox
