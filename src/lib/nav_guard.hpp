// The navigation rule of the web view: only the app's own origin may load.
#pragma once

#include <string_view>

namespace zelk {

// True when the web view may navigate to `url`: the app's scheme "zelk" with
// the host exactly "localhost" (any port, path, query). On Linux nothing
// serves the page over http or https, so every http and https URL is refused.
bool allow_navigation(std::string_view url);

}  // namespace zelk
