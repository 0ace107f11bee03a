// The plain answer of the page commands that report only success:
// {"ok":true} or {"ok":false}.
#pragma once

#include "base/json_write.hpp"

#include <string>

namespace zelk {

inline std::string ok_answer(bool ok) {
    ordered_json answer;
    answer["ok"] = ok;
    return write_compact(answer);
}

}  // namespace zelk
