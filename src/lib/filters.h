// The market filters: each decides per bar whether a condition holds, a boolean with na.
// With its switch false or na a filter returns true, but its computation still runs, so
// its state advances exactly as when it is on. Each call appends one element to every
// series of its state: a body runs exactly once per bar and call site.
#pragma once

#include "lib/directional_movement.h"
#include "runtime/ta.h"

namespace zelto::lib {

// The regime filter: the slope of an adaptive average of the source against the 200-bar
// EMA of that slope. True when (slope - average) / average >= threshold.
struct RegimeFilterState {
    RmaState slope_average;  ///< the 200-bar EMA of the slope
    FloatSeries slope_magnitude;  ///< the input of the EMA
    // Of these only the previous bar's value is ever read, so only that is kept (na before
    // the first bar).
    double smoothed_change = NaN, smoothed_range = NaN, adaptive_average = NaN;
};
VeskBool regime_filter_eval(RegimeFilterState& st, const FloatSeries& src, VeskBool use_regime_filter,
                            double threshold, const FloatSeries& high, const FloatSeries& low);

// The ADX filter: true when the ADX over `length` (absent: 14) is above the threshold. The
// previous close is `src`'s, or `default_src`'s when `src` is null.
inline constexpr int64_t filter_adx_default_length = 14;
struct AdxFilterState {
    DirectionalMovementState movement;
};
VeskBool filter_adx_eval(AdxFilterState& st, const FloatSeries* src, OptInt length, OptInt adx_threshold,
                         VeskBool use_adx_filter, const FloatSeries& default_src, const FloatSeries& high,
                         const FloatSeries& low);

// The volatility filter: true when the ATR over `min_length` bars is above the ATR over
// `max_length` bars.
inline constexpr int64_t filter_volatility_default_min_length = 1, filter_volatility_default_max_length = 10;
struct VolatilityFilterState {
    AtrState short_atr, long_atr;
};
VeskBool filter_volatility_eval(VolatilityFilterState& st, OptInt min_length, OptInt max_length,
                                VeskBool use_volatility_filter, const FloatSeries& high, const FloatSeries& low,
                                const FloatSeries& close);

}  // namespace zelto::lib
