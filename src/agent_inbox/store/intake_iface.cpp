// config.json's writer and the panel's default hot key. The drop intake,
// the drop folders and the AGENTS.md block live in drop_*.cpp and
// agents_md.cpp.
#include "agent_inbox/store/intake_iface.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/json_io.hpp"

namespace zelk::inbox {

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
