// The instruction block of AGENTS.md: what agents read about the inbox, and
// the merge that keeps everything outside the block as the user wrote it.
#include "agent_inbox/store/intake_iface.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/snapshot_view.hpp"

#include "base/text.hpp"

#include <string>

namespace zelk::inbox {

namespace {

constexpr std::size_t kMaxNameChars = 40;

// Whether a stored name passes the rule for inbox names: trimmed, 1 to 40
// characters, no control character. Any other name is shown as its folder,
// so nothing stored can break a table row or the block.
bool is_listable_name(std::string_view name) {
    if (!is_valid_utf8(name)) return false;
    const std::string_view trimmed = trim_space(name);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const auto c = static_cast<unsigned char>(trimmed[i]);
        if ((c & 0xC0) != 0x80) ++chars;
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F: C2 80 .. C2 9F
        if (c == 0xC2 && i + 1 < trimmed.size()) {
            const auto d = static_cast<unsigned char>(trimmed[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return false;
        }
    }
    return chars >= 1 && chars <= kMaxNameChars;
}

std::string table_name(const AgentRow& row) {
    std::string name = is_listable_name(row.name) ? std::string(trim_space(row.name)) : row.agent;
    for (char& c : name)
        if (c == '|') c = '/';
    return name;
}

std::string number_cell(const std::optional<std::string>& digit) {
    if (digit && digit->size() == 1 && (*digit)[0] >= '0' && (*digit)[0] <= '9') return *digit;
    return " ";
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::string render_agents_block(const fs::path& root, const std::vector<AgentRow>& rows) {
    // A root that is not UTF-8 is written with U+FFFD in place of its stray
    // bytes, so the file stays text that later updates can read.
    const std::string r = utf8_text(root.string());
    std::string out;
    auto line = [&](std::string_view text) {
        out += text;
        out += '\n';
    };
    line(kAgentsBegin);
    line("# ZELK Agent Inbox");
    line("");
    line("This folder is the ZELK Agent Inbox on this computer. Agents send work here for a person to review in "
         "Zelkwork. Nothing sent here runs by itself: a person reads each item, then approves it, copies it or "
         "sends it back.");
    line("");
    line("## Agents");
    line("");
    if (!rows.empty()) {
        line("| Number | Name | Folder name | Status |");
        line("|---|---|---|---|");
        for (const AgentRow& row : rows)
            line("| " + number_cell(row.digit) + " | " + table_name(row) + " | `" + row.agent + "` | " +
                 (row.parked ? "Inactive" : "Active") + " |");
        line("");
        line("An inactive inbox still accepts items. They wait until it is active again.");
        line("");
    } else {
        line("No agent inboxes yet. Add one in the Inbox tab of Zelkwork.");
        line("");
    }
    line("## Send an item");
    line("");
    line("Write one JSON file into `" + r +
         "/zelk/drop/<folder name>/`. Write it first under a name that starts with a dot and ends in `.tmp`, then "
         "rename it so it ends in `.json`. ZELK never reads a half written file that way.");
    line("");
    line("One item:");
    line("");
    line("```json");
    line(R"({ "version": 1, "kind": "sql", "title": "Active members by campus", "body": "SELECT ..." })");
    line("```");
    line("");
    line("A run of steps, reviewed together:");
    line("");
    line("```json");
    line(R"({ "version": 1, "title": "Giving cleanup", "items": [)");
    line(R"(  { "kind": "sql", "title": "Find duplicates", "body": "SELECT ..." },)");
    line(R"(  { "kind": "prompt", "title": "Summarize", "body": "Summarize the result ..." })");
    line("] }");
    line("```");
    line("");
    line("- `kind` is optional: `sql`, `prompt`, `terminal` or `text`.");
    line("- `title` is one line of 1 to 80 characters. In a run, each step shows as \"Run title: step title\".");
    line("- `body` is text, at most 1 MB.");
    line("- At most 30 items wait per inbox.");
    line("");
    line("## What happens next");
    line("");
    line("ZELK picks the file up within a few seconds while it is open. If it is accepted, ZELK writes `" + r +
         "/zelk/drop/<folder name>/receipts/<file name>` with the new item ids. If not, the file moves to "
         "`rejected/` next to an `.error.json` file that says why. A refused file that looks like it holds secret "
         "or personal data, or that cannot be checked (too large, unreadable, a folder), is deleted instead of "
         "moved; the error file still says why.");
    line("");
    line("Results the person attaches are saved as `" + r +
         "/results/<folder name>/<id>.<ext>`. Read them from there; do not write to them.");
    line("");
    line("## Rules");
    line("");
    line("- Never put passwords, API keys, tokens or personal data in a title or a body. ZELK refuses an item that "
         "looks like one.");
    line("- Only write inside `zelk/drop/`. Leave every other file in this folder alone.");
    line(kAgentsEnd);
    return out;
}

std::string merge_agents_block(std::string_view old, std::string_view block) {
    if (is_blank(old)) return std::string(block);
    // The block is the first end marker that follows a begin marker,
    // together with the nearest begin marker before it. A stray marker is
    // left where it is, and a block appended after one is found again next
    // time, so merging twice never appends twice.
    auto begin = old.find(kAgentsBegin);
    auto end = begin == std::string_view::npos ? begin : old.find(kAgentsEnd, begin + kAgentsBegin.size());
    if (end != std::string_view::npos) begin = old.rfind(kAgentsBegin, end - kAgentsBegin.size());
    if (begin != std::string_view::npos && end != std::string_view::npos) {
        std::string_view after = old.substr(end + kAgentsEnd.size());
        if (after.starts_with('\n')) after.remove_prefix(1);
        std::string text(old.substr(0, begin));
        text += block;
        text += after;
        return text;
    }
    std::string text(old);
    if (!text.ends_with("\n\n")) text += text.ends_with('\n') ? "\n" : "\n\n";
    text += block;
    return text;
}

Status update_agents_md(const Dir& root, std::string_view block) {
    ZELK_TRY(root_fd, open_private_path(root, root.path()));
    if (!root_fd) return InboxError::no_store;
    ZELK_TRY(read, read_private_file_at(root_fd->get(), "AGENTS.md", kAgentsMdCap));
    const std::string old = read ? read->bytes : std::string();
    if (!is_valid_utf8(old)) return InboxError::io;
    const std::string text = merge_agents_block(old, block);
    if (read && text == old) return {};
    return write_private_atomic_at(root_fd->get(), "AGENTS.md", text);
}

}  // namespace zelk::inbox
