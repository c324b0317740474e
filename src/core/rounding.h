// The engine's two rounding rules: prices to the tick and sizes to their grid.
#pragma once

#include <cmath>

#include "core/numeric.h"

namespace zelto {

// A NaN value gives 0. A tick that cannot count the value leaves it as it is: a NaN tick,
// 0 and the infinities (no whole number of them is the value), and a tick so small that
// the count of ticks overflows. Whenever the rounded value is finite it is the result.
inline double round_to_min_tick(double value, double min_tick) {
    if (std::isnan(value)) return 0.0;
    if (std::isnan(min_tick)) return value;  // no tick, the common case: no division
    const double rounded = round_half_away(value / min_tick) * min_tick;
    return std::isfinite(rounded) ? rounded : value;
}

// Sizes are rounded only when a minimum quantity is set: the count of steps, with 2^-52
// added whatever the sign, rounded half away from zero. The 2^-52 lets a count one ulp below
// a half still round up. Below 2 steps it moves an exact half up too: 0.5 and 1.5 steps
// round to 1 and 2, -0.5 and -1.5 steps to 0 and -1. From 2 steps on it is half an ulp of
// the count or less, and an exact half, whose last bit is 0, keeps its place: halves round
// away from zero there.
inline double round_contracts(double size, double min_qty, double scale) {
    if (std::isnan(min_qty)) return size;
    return round_half_away(size * scale + 2.220446049250313e-16) / scale;
}

}  // namespace zelto
