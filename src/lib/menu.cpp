/*
 * Describes the application menu and carries out the items that are the program's own. The two
 * functions are joined only by id strings: an item of Kind::Own made in build_menu does something
 * only if on_menu_event has a branch for the same id, and an unknown id is ignored without a
 * message. The other kinds carry an empty id and have no branch here.
 */
#include "lib/menu.hpp"

#include "lib/config.hpp"
#include "state/window_ops.hpp"
#include "updater/update_check.hpp"
#include "updater/version_flag.hpp"

namespace zelk {

using platform::MenuItem;
using Kind = platform::MenuItem::Kind;

platform::Menu build_menu(platform::Application&) {
    platform::Menu menu;
    menu.about = {"Zelkwork", std::string(updater::program_version()), "Zelkwork: local-only data tools and an inbox for AI agents' work"};
    menu.submenus.push_back({"Zelkwork",
                             {
                                 {Kind::About, "", "About Zelkwork", ""},
                                 {Kind::Own, "check-updates", "Check for Updates…", ""},
                                 {Kind::Separator, "", "", ""},
                                 // Hiding the other programs and showing them
                                 // all again have no meaning on Linux desktops.
                                 {Kind::Hide, "", "Hide Zelkwork", "CmdOrCtrl+H"},
                                 {Kind::Separator, "", "", ""},
                                 {Kind::Quit, "", "Quit Zelkwork", "CmdOrCtrl+Q"},
                             }});
    menu.submenus.push_back({"Edit",
                             {
                                 {Kind::Undo, "", "Undo", "CmdOrCtrl+Z"},
                                 {Kind::Redo, "", "Redo", "Shift+CmdOrCtrl+Z"},
                                 {Kind::Separator, "", "", ""},
                                 {Kind::Cut, "", "Cut", "CmdOrCtrl+X"},
                                 {Kind::Copy, "", "Copy", "CmdOrCtrl+C"},
                                 {Kind::Paste, "", "Paste", "CmdOrCtrl+V"},
                                 {Kind::SelectAll, "", "Select All", "CmdOrCtrl+A"},
                             }});
    // These ids are compared letter for letter in on_menu_event, so rename them in both places.
    menu.submenus.push_back({"Window",
                             {
                                 {Kind::Own, "dock-left", "Dock Left", ""},
                                 {Kind::Own, "dock-right", "Dock Right", ""},
                                 {Kind::Separator, "", "", ""},
                                 {Kind::Own, "close-window", "Close Window", "CmdOrCtrl+W"},
                             }});
    return menu;
}

void on_menu_event(platform::Application& app, const std::string& id) {
    // Both docking items share one branch and differ only in the side: "dock-left" gives
    // SideChoice::Left, and the only other id that gets here, "dock-right", gives
    // SideChoice::Right. The window is shown first, so docking also brings back a hidden panel.
    if (id == "dock-left" || id == "dock-right") {
        if (auto window = main_window(app)) window->show();
        // The menu exists only once set-up has made the window state.
        if (auto state = app.state<AppState>())
            switch_layout(app, *state, Layout::Dock, id == "dock-left" ? SideChoice::Left : SideChoice::Right, true);
    } else if (id == "close-window") {
        // Closing from the menu hides the panel and does not quit; Quit is an item of its own. The
        // shortcut's toggle passes true here to hide quietly.
        hide_panel(app, false);
    } else if (id == "check-updates") {
        // The panel is shown before the check starts, as the item can be chosen while it is
        // hidden.
        show_panel(app);
        start_update_check(app);
    }
}

}  // namespace zelk
