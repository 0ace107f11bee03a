// run(): the one function that starts the real window shell. Kept apart so
// that the program's logic links without a desktop backend (tests).
#include "lib/run.hpp"
#include "platform/shell.hpp"

namespace zelk {

void run() {
    platform::ShellHooks hooks = make_shell_hooks();
    AppConfig config = build_config_on_big_stack();
    platform::run_shell(config, std::move(hooks));
}

}  // namespace zelk
