// The signal transforms that other scripts reuse: the scripts' own tanh formula, the
// two-pole smoothing filter, and their chain over the normalised derivative.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

#include "lib/normalize_deriv.h"
#include "runtime/series.h"

namespace zelto::lib {

// -1 + 2 / (1 + exp(-2x)), in that order: it saturates to exactly ±1 (and stays -1, not
// na, when exp overflows), and differs from a library tanh in the last bits.
double script_tanh(double x);

struct DualPoleFilterState {
    FloatSeries output;  ///< the filter's result of every call
    // The coefficients of the last period seen, formed again only when it changes (a
    // period is usually one input for the whole run).
    struct Coefficients {
        // Whether a lookback was given, and it or the float period's bits; none before
        // the first call.
        std::optional<std::pair<bool, uint64_t>> period;
        double beta = NaN, gamma = NaN, delta = NaN;
    } coefficients;
};

// The filter's period: an integer lookback (70 × lookback as a 64-bit integer product; na
// when absent or when the product lies beyond the 64-bit range) or a float period (70.0 ×
// period in floating point). A negative period gives na on every call.
template <class P>
concept FilterPeriod = std::same_as<P, OptInt> || std::same_as<P, double>;

// One filter step over `source` (current value last).
template <FilterPeriod Period>
double dual_pole_filter_eval(DualPoleFilterState& st, const FloatSeries& source, Period period);

// The first two stages of the tanh transform: the tanh of the normalised derivative of
// `src` (current value last), appended to `tanh_values`, the filter's input. Filters of
// one source at several periods share these stages.
struct TanhStages {
    NormalizeDerivState normalize_deriv;
    FloatSeries tanh_values;
};
void tanh_stages_step(TanhStages& st, const FloatSeries& src, OptInt quadratic_mean_length);

struct TanhTransformState {
    TanhStages stages;
    DualPoleFilterState filter;
};

// The filter of the tanh of the normalised derivative of `src` (current value last), each
// stage with its own history in `st`.
double tanh_transform_eval(TanhTransformState& st, const FloatSeries& src, OptInt smoothing,
                           OptInt quadratic_mean_length);

}  // namespace zelto::lib
