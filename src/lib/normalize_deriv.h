// The normalised derivative: the two-bar change of a series over the quadratic mean of
// that change in a window. Also a stage of the tanh transform, with its own state.
#pragma once

#include "runtime/ta.h"

namespace zelto::lib {

struct NormalizeDerivState {
    SmaState mean;
    FloatSeries squares;  ///< squared two-bar changes, one per call
};

// `src` has the current value last.
double normalize_deriv_eval(NormalizeDerivState& st, const FloatSeries& src, OptInt quadratic_mean_length);

}  // namespace zelto::lib
