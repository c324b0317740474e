// Wilder's directional movement: the true range and the plus and minus movements summed
// with a decay of one length-th per bar, their directional index (DX) and its Wilder
// average (the ADX). The one core of the normalised ADX feature and of the ADX filter.
#pragma once

#include "runtime/ta.h"

namespace zelto::lib {

struct DirectionalMovementState {
    RmaState adx_average;  ///< Wilder's average of the DX
    FloatSeries dx;        ///< the DX of every call
    // The decayed sums. Only the previous call's value of each is ever read, so only the
    // latest is kept (na before the first call).
    double true_range = NaN, plus_move = NaN, minus_move = NaN;
};

// One bar: `high` and `low` have the current value last; `previous_close` is the close
// one bar back (na counts as 0, as do na previous high and low). The sums decay by
// 1/length (an absent length or 0 makes them na) and the DX enters the ADX of that length.
// Returns the ADX, na during its warm-up.
double directional_movement_adx(DirectionalMovementState& st, const FloatSeries& high, const FloatSeries& low,
                                double previous_close, OptInt length);

}  // namespace zelto::lib
