// The engine's two rounding rules. Both round halves away from zero.
#pragma once

#include <cmath>

#include "core/numeric.h"

namespace zelto {

// A NaN value gives 0; a NaN tick leaves the value as it is.
inline double round_to_min_tick(double value, double min_tick) {
    if (std::isnan(value)) return 0.0;
    if (std::isnan(min_tick)) return value;
    return round_half_away(value / min_tick) * min_tick;
}

// Sizes are rounded only when a minimum quantity is set. 2^-52 is added whatever the
// sign, so that a size one ulp below a half still rounds up.
inline double round_contracts(double size, double min_qty, double scale) {
    if (std::isnan(min_qty)) return size;
    return round_half_away(size * scale + 2.220446049250313e-16) / scale;
}

}  // namespace zelto
