#include "agent_inbox/agents/agents.hpp"

#include "agent_inbox/secret/scanner_tables.hpp"
#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "base/text.hpp"
#include "files/base64_payload.hpp"
#include "files/png_image.hpp"

#include <algorithm>
#include <array>

namespace zelk::inbox {

namespace {

constexpr std::array<std::string_view, 12> kIconNames = {"spark", "chart",  "table", "terminal", "book", "people",
                                                         "bolt",  "star",   "heart", "flag",     "compass", "leaf"};

// The Base64 length of the largest avatar file.
constexpr std::size_t kMaxAvatarBase64Chars = (kAvatarCap + 2) / 3 * 4;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::u32string lower_case(std::string_view text) {
    std::u32string out = utf8_code_points(text);
    for (char32_t& c : out) c = scan::to_lower(c);
    return out;
}

bool is_base64_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=';
    });
}

bool is_text(const std::optional<json>& value) { return value && value->is_string(); }

const std::string* text_field(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

json avatar_value(std::string_view kind, std::string_view key = {}, std::string_view text = {}) {
    json value = json::object();
    value["kind"] = kind;
    if (!key.empty()) value[std::string(key)] = text;
    return value;
}

bool is_image_avatar(const std::optional<json>& value) {
    if (!value || !value->is_object()) return false;
    const std::string* kind = text_field(*value, "kind");
    return kind && *kind == "image";
}

}  // namespace

Status make_private_dir(const Dir& root, const fs::path& path) {
    ZELK_TRY(fix_private_dir(root, path));
    return ensure_private_dir(root, path);
}

Result<std::string> text_arg(const std::optional<json>& value) {
    if (!is_text(value)) return InboxError::bad_args;
    return value->get<std::string>();
}

std::optional<std::string> render_agents_file(const AgentsFile& file) {
    json top = file.extra.is_object() ? file.extra : json::object();
    json agents = json::object();
    for (const auto& [folder, meta] : file.agents) {
        const bool has_extra = meta.extra.is_object() && !meta.extra.empty();
        if (!meta.name && !meta.parked && !meta.avatar && !has_extra) continue;
        json entry = has_extra ? meta.extra : json::object();
        if (meta.name) entry["name"] = *meta.name;
        if (meta.parked) entry["parked"] = true;
        if (meta.avatar) entry["avatar"] = *meta.avatar;
        agents[folder] = std::move(entry);
    }
    top["version"] = file.version;
    top["agents"] = std::move(agents);
    auto text = render_pretty_json(top);
    if (!text) return std::nullopt;
    return *text + "\n";
}

Status save_agents_file(const Dir& root, const AgentsFile& file, bool unreadable) {
    ZELK_TRY(make_private_dir(root, root / "zelk"));
    if (unreadable) (void)rename_in_dir(root, agents_file_path(root), "agents.json.unreadable");
    auto text = render_agents_file(file);
    if (!text) return InboxError::io;
    return write_private_atomic(root, agents_file_path(root), *text);
}

Status save_agents_registry(const Dir& root, const InboxConfig& config, const AgentsFile& file) {
    ZELK_TRY(check_agents_file_writable(config));
    return save_agents_file(root, file, config.agents_file_unreadable);
}

Result<std::string> validate_inbox_name(std::string_view name) {
    const std::string_view trimmed = trim_space(name);
    const std::u32string chars = utf8_code_points(trimmed);
    if (chars.empty() || chars.size() > kMaxInboxNameChars) return InboxError::bad_name;
    if (std::any_of(chars.begin(), chars.end(), is_control)) return InboxError::bad_name;
    return std::string(trimmed);
}

Status check_name_taken(std::span<const AgentRecord> records, std::string_view name,
                        std::optional<std::string_view> leave_out) {
    const std::u32string wanted = lower_case(name);
    for (const AgentRecord& record : records) {
        if (leave_out && record.folder == *leave_out) continue;
        if (lower_case(record.name) == wanted) return InboxError::name_taken;
    }
    return {};
}

bool is_monogram_text(std::string_view text) {
    const std::u32string chars = utf8_code_points(text);
    return std::all_of(chars.begin(), chars.end(), scan::is_letter_or_number);
}

bool is_avatar_png(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMinAvatarBytes || bytes.size() > kAvatarCap) return false;
    PngLimits limits;
    limits.max_side = kMaxAvatarSide;
    limits.max_pixels = std::uint64_t(kMaxAvatarSide) * kMaxAvatarSide;
    limits.max_bytes = kAvatarCap;
    return check_png_header(bytes, limits).ok();
}

Result<AvatarChoice> decide_avatar(const std::optional<json>& avatar, const std::optional<json>& png) {
    AvatarChoice choice;
    if (!avatar) return choice;
    const std::string* kind = avatar->is_object() ? text_field(*avatar, "kind") : nullptr;
    if (!kind) return InboxError::bad_avatar;
    if (*kind == "monogram") {
        const std::string* text = text_field(*avatar, "text");
        if (!text) return InboxError::bad_avatar;
        const std::string_view letters = trim_space(*text);
        const std::size_t count = utf8_code_points(letters).size();
        if (count < 1 || count > kMaxMonogramChars || !is_monogram_text(letters)) return InboxError::bad_avatar;
        choice.value = avatar_value("monogram", "text", letters);
    } else if (*kind == "icon") {
        const std::string* icon = text_field(*avatar, "icon");
        if (!icon || std::find(kIconNames.begin(), kIconNames.end(), *icon) == kIconNames.end())
            return InboxError::bad_avatar;
        choice.value = avatar_value("icon", "icon", *icon);
    } else if (*kind == "image") {
        // Only the plain alphabet: no data URL, no white space.
        if (!is_text(png)) return InboxError::bad_avatar;
        const std::string& text = png->get_ref<const std::string&>();
        if (text.size() > kMaxAvatarBase64Chars || !is_base64_text(text)) return InboxError::bad_avatar;
        auto bytes = decode_base64_payload(text);
        if (!bytes || !is_avatar_png(*bytes)) return InboxError::bad_avatar;
        choice.value = avatar_value("image");
        choice.png = std::move(*bytes);
    } else {
        return InboxError::bad_avatar;
    }
    return choice;
}

Result<RegistryHold> hold_registry(InboxStore& store) {
    ZELK_TRY(locked, lock_store_root(store));
    ZELK_TRY(config, load_config(locked.root));
    return RegistryHold{std::move(locked.root), std::move(locked.lock), std::move(config)};
}

Result<json> run_set_avatar(InboxStore& store, const std::optional<json>& agent_arg, const std::optional<json>& avatar,
                            const std::optional<json>& png) {
    ZELK_TRY(agent, text_arg(agent_arg));
    // A picture comes only with an image avatar.
    const std::string* kind = avatar && avatar->is_object() ? text_field(*avatar, "kind") : nullptr;
    if (png && !(kind && *kind == "image")) return InboxError::bad_args;
    ZELK_TRY(choice, decide_avatar(avatar, png));
    ZELK_TRY(held, hold_registry(store));
    const Dir& root = held.root;
    if (!is_configured_agent(held.config.inboxes, agent)) return InboxError::unknown_id;
    ZELK_TRY(check_agents_file_writable(held.config));

    const bool image = is_image_avatar(choice.value);
    if (image) {
        // The picture first: the record that names it comes after.
        ZELK_TRY(make_private_dir(root, root / "zelk"));
        ZELK_TRY(make_private_dir(root, avatars_dir_path(root)));
        const std::string_view bytes(reinterpret_cast<const char*>(choice.png.data()), choice.png.size());
        ZELK_TRY(write_private_atomic(root, avatar_file_path(root, agent), bytes));
    }
    AgentsFile file = held.config.agents_file;
    file.agents[agent].avatar = choice.value;
    ZELK_TRY(save_agents_registry(root, held.config, file));
    if (!image) {
        // The record no longer names the picture; now it may go.
        if (auto avatars = check_private_path(root, avatars_dir_path(root)); avatars && *avatars)
            (void)remove_file_checked(root, avatar_file_path(root, agent));
    }
    return json::object();
}

Result<json> run_update_agent(InboxStore& store, const std::optional<json>& agent_arg,
                              const std::optional<json>& name_arg) {
    if (!is_text(agent_arg) || !is_text(name_arg)) return InboxError::bad_args;
    const std::string agent = agent_arg->get<std::string>();
    ZELK_TRY(name, validate_inbox_name(name_arg->get_ref<const std::string&>()));
    ZELK_TRY(held, hold_registry(store));
    const Dir& root = held.root;
    if (!is_configured_agent(held.config.inboxes, agent)) return InboxError::unknown_id;
    ZELK_TRY(check_name_taken(held.config.agents, name, agent));

    AgentsFile file = held.config.agents_file;
    file.agents[agent].name = name;
    ZELK_TRY(save_agents_registry(root, held.config, file));
    ZELK_TRY(reloaded, load_config(root));
    sync_agent_files(store, root, reloaded);
    return json::object();
}

}  // namespace zelk::inbox
