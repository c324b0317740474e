// The performance-metric module functions of zelto_core, in their registration order.
#pragma once

#include <span>

#include "py/binding.h"

namespace zelto::py {

extern const std::span<const FuncDef> metric_functions;

}  // namespace zelto::py
