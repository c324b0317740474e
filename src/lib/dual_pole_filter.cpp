// Incr_fn_dualPoleFilter_1700c0.
#include <cmath>

#include "lib/scripts.h"
#include "lib/transforms.h"

namespace zelto::lib {

namespace {

// -99π over 70 × the period.
double omega_of(OptInt lookback) {
    return lookback ? -311.01767270538954 / double(wrapping_mul(70, *lookback)) : NaN;
}
double omega_of(double period) { return -311.01767270538954 / (70.0 * period); }

}  // namespace

template <FilterPeriod Period>
double dual_pole_filter_eval(DualPoleFilterState& st, const FloatSeries& source, Period period) {
    const double omega = omega_of(period);
    const double alpha = std::exp(omega);
    const double beta = -(alpha * alpha);
    const double gamma = alpha * (2 * std::cos(omega));
    const double delta = (1 - gamma) - beta;
    const double x0 = source[0], x1 = source[1];
    const double average = 0.5 * (x0 + (is_na(x1) ? x0 : x1));
    const double y = (delta * average + gamma * nz(st.output[0])) + beta * nz(st.output[1]);
    st.output.push(y);
    return y;
}

template double dual_pole_filter_eval(DualPoleFilterState&, const FloatSeries&, OptInt);
template double dual_pole_filter_eval(DualPoleFilterState&, const FloatSeries&, double);

namespace {

struct State {
    DualPoleFilterState filter;
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = dual_pole_filter_eval(s.filter, f.inputs[0], a[1].integer);
}

constexpr ParamDef params[] = {
    {"_22977_src", ParamKind::Float, true},
    {"_22978_lookback", ParamKind::Int},
};

}  // namespace

const ScriptDef dual_pole_filter_script{"Incr_fn_dualPoleFilter_1700c0", false, {}, params, float_result,
                                        script_ops<State, step>(), no_builtins};

}  // namespace zelto::lib
