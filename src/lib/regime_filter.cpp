// Incr_fn_regime_filter_b1bca6.
#include <cmath>

#include "lib/filters.h"
#include "lib/scripts.h"

namespace zelto::lib {

VeskBool regime_filter_eval(RegimeFilterState& st, const FloatSeries& src, VeskBool use_regime_filter,
                            double threshold, const FloatSeries& high, const FloatSeries& low) {
    // The smoothed change is 0.2 of this bar's change plus 0.8 of the stored value, and nz turns a
    // stored na into 0. For example, from 100 to 105 with a stored 2: 0.2 × 5 + 0.8 × 2 = 2.6.
    const double change = 0.2 * (src[0] - src[1]) + 0.8 * nz(st.smoothed_change);
    st.smoothed_change = change;
    const double range = 0.1 * (high[0] - low[0]) + 0.8 * nz(st.smoothed_range);
    st.smoothed_range = range;
    // omega is the smoothed change relative to the smoothed range. A zero range makes it infinite
    // or na.
    const double omega = std::fabs(change / range);
    const double omega2 = omega * omega;
    // alpha = (-ω² + sqrt(ω⁴ + 16ω²)) / 8. For example, ω = 1 gives (-1 + sqrt 17) / 8 ≈ 0.39.
    const double alpha = (-omega2 + std::sqrt(std::pow(omega, 4.0) + 16 * omega2)) * 0.125;
    // previous is read before the store, so the slope is this bar's move of the adaptive average.
    const double previous = st.adaptive_average;
    const double average = alpha * src[0] + (1 - alpha) * nz(previous);
    st.adaptive_average = average;
    const double slope = std::fabs(average - previous);
    st.slope_magnitude.push(slope);
    const double slope_average = ta_ema(st.slope_average, st.slope_magnitude, 200);
    // decline is the slope's excess over its 200-bar EMA, relative to that EMA.
    const double decline = (slope - slope_average) / slope_average;
    // With the filter off the result is true on every bar, but the state still advances on each
    // call.
    return use_regime_filter == vesk_true ? na_greater_equal(decline, threshold) : vesk_true;
}

namespace {

struct State {
    RegimeFilterState filter;
    BoolResult out;
};

// Without a source value on this step the filter reads the built-in ohlc4.
void step(State& s, ScriptFrame& f, const Arg* a) {
    const FloatSeries& src = a[0].given ? f.inputs[0] : f.ctx.ohlc4;
    // The flag is the third parameter, a[2], and the threshold the second, a[1], the reverse of
    // their order in the call.
    s.out.result = regime_filter_eval(s.filter, src, a[2].flag, a[1].real, f.ctx.high, f.ctx.low);
}

constexpr ParamDef params[] = {
    {"_23026_src", ParamKind::OptFloat, true},
    {"_23027_threshold", ParamKind::Float},
    {"_23028_useRegimeFilter", ParamKind::Bool},
};

}  // namespace

const ScriptDef regime_filter_script{"Incr_fn_regime_filter_b1bca6", false, {}, params, bool_result,
                                     script_ops<State, step>(), reads({Builtin::Ohlc4, Builtin::High, Builtin::Low})};

}  // namespace zelto::lib
