// An alert a script raises on one bar. No script of this library raises one; the
// collect result still carries the (empty) list in its Python form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/datetime.h"

namespace zelto {

struct Alert {
    std::optional<std::string> title;
    std::optional<std::string> message;
    uint64_t bar_index = 0;
    DateTime time;
};

}  // namespace zelto
