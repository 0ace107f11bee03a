/*
 * Turns a sidecar into text of limited size and stores it as the agent's JSON file in zelk/sidecar
 * under the root. Rendering comes first, so a sidecar that cannot be rendered or is too large
 * fails before any folder is made or file replaced.
 */
#include "agent_inbox/store/sidecar.hpp"

#include "agent_inbox/store/atomic_write.hpp"


namespace zelk::inbox {

Result<std::string> render_sidecar(const Sidecar& sidecar) {
    auto text = sidecar_text(sidecar);
    if (!text) return InboxError::io;
    if (text->size() > kSidecarMaxBytes) return InboxError::too_large;
    return std::move(*text);
}

Status write_sidecar(const Dir& root, std::string_view agent, const Sidecar& sidecar) {
    ZELK_TRY(text, render_sidecar(sidecar));
    return write_sidecar_text(root, agent, text);
}

Status write_sidecar_text(const Dir& root, std::string_view agent, std::string_view text) {
    // The folders are made and entered through descriptors, so the file
    // lands in the folders that were checked.
    ZELK_TRY(root_open, root.opened());
    if (!root_open) return InboxError::io;
    ZELK_TRY(ensure_private_dir_at(root.fd(), "zelk"));
    auto zelk = open_private_dir_at(root.fd(), "zelk");
    if (!zelk) return zelk.error();
    // The folder was ensured just above, so its absence now is answered as an io error, not as an
    // empty result.
    if (!zelk->has_value()) return InboxError::io;
    ZELK_TRY(ensure_private_dir_at((*zelk)->get(), "sidecar"));
    auto dir = open_private_dir_at((*zelk)->get(), "sidecar");
    if (!dir) return dir.error();
    if (!dir->has_value()) return InboxError::io;
    return write_private_atomic_at((*dir)->get(), std::string(agent) + ".json", text);
}

}  // namespace zelk::inbox
