// The drop folders, the AGENTS.md block and config.json as the store needs
// them. The intake itself takes nothing in yet: drop files wait in their
// folders.
#include "agent_inbox/intake_iface.hpp"

#include "agent_inbox/atomic_write.hpp"
#include "agent_inbox/json_io.hpp"


namespace zelk::inbox {

namespace {

// One line of table text: control characters become spaces.
std::string one_line(std::string_view text) {
    std::string out(text);
    // The cast keeps UTF-8 whole: where char is signed, the byte 0xC3 would compare as -61 and be
    // blanked like a control character.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

Result<bool> intake_drop_files(const Dir&, std::string_view, const InboxConfig&,
                               const std::vector<std::string>&) {
    return false;
}

Status ensure_drop_dirs(const Dir& root, std::string_view agent) {
    // Checked before the id becomes part of a path.
    if (!is_valid_agent_id(agent)) return InboxError::unknown_id;
    ZELK_TRY(ensure_private_dir(root, root / "zelk"));
    // The parent comes first, because the agent's folder is made inside it.
    for (const fs::path& dir : {root / "zelk" / "drop", root / "zelk" / "drop" / agent}) {
        ZELK_TRY(fixed, fix_private_dir(root, dir));
        if (!fixed)
            ZELK_TRY(ensure_private_dir(root, dir));
    }
    return {};
}

std::string render_agents_block(const fs::path& root, const std::vector<AgentRow>& rows) {
    std::string out;
    out += kAgentsBegin;
    out += "\n## Zelkwork Agent Inbox\n\nStore: ";
    out += one_line(root.string());
    out += "\n\n| Inbox | Name | Digit | Parked |\n|---|---|---|---|\n";
    for (const auto& r : rows) {
        out += "| " + one_line(r.agent) + " | " + one_line(r.name) + " | " + (r.digit ? *r.digit : "") + " | " +
               (r.parked ? "yes" : "no") + " |\n";
    }
    out += kAgentsEnd;
    return out;
}

Status update_agents_md(const Dir& root, std::string_view block) {
    const fs::path path = root / "AGENTS.md";
    // An absent file is read as empty text, and a failed read ends here with nothing written.
    ZELK_TRY(read, read_private_file(root, path, kAgentsMdCap));
    std::string old = read.has_value() ? read->bytes : std::string();
    // Refused before any write, so a file in another encoding stays as it is.
    if (!is_valid_utf8(old)) return InboxError::io;
    if (is_blank(old)) old.clear();

    std::string text;
    const auto begin = old.find(kAgentsBegin);
    // The end marker is searched for from the begin marker on, so one standing earlier in the text
    // is not taken for the block's end.
    const auto end = begin == std::string::npos ? std::string::npos : old.find(kAgentsEnd, begin);
    if (end != std::string::npos) {
        // Only the span from marker to marker is replaced: "a", old block, "b" becomes "a", new
        // block, "b", with the surrounding text kept byte for byte.
        text = old.substr(0, begin) + std::string(block) + old.substr(end + kAgentsEnd.size());
    } else if (old.empty()) {
        text = std::string(block) + "\n";
    } else {
        // Trailing newlines are cut first so that exactly one blank line precedes the block:
        // "notes\n\n\n" becomes "notes\n\n", the block and "\n".
        text = old;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        text += "\n\n" + std::string(block) + "\n";
    }
    // Compared with the bytes as read, not with `old`, which may have been cleared; an unchanged
    // file is not rewritten, an absent one is always created.
    if (read.has_value() && text == read->bytes) return {};
    return write_private_atomic(root, path, text);
}

nlohmann::json default_panel_hotkey() {
    nlohmann::json h = nlohmann::json::object();
    h["display"] = "Ctrl+Shift+V";
    h["keyCode"] = 9;
    h["modifiers"] = 4608;
    return h;
}

Status write_config_file(const Dir& root, const nlohmann::json& value) {
    return write_private_atomic(root, root / "config.json", write_spaced_json(value));
}

}  // namespace zelk::inbox
