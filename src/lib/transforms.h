// The signal transforms that other scripts reuse: the scripts' own tanh formula and the
// two-pole smoothing filter.
#pragma once

#include "runtime/series.h"

namespace zelto::lib {

// -1 + 2 / (1 + exp(-2x)), in that order: it saturates to exactly ±1 (and stays -1, not
// na, when exp overflows), and differs from a library tanh in the last bits.
double script_tanh(double x);

struct DualPoleFilterState {
    FloatSeries output;  ///< the filter's result of every call
};

// One filter step over `source` (current value last); na without a lookback.
double dual_pole_filter_eval(DualPoleFilterState& st, const FloatSeries& source, OptInt lookback);

}  // namespace zelto::lib
