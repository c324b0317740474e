// Incr_fn_dualPoleFilter_1700c0.
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include "lib/scripts.h"
#include "lib/transforms.h"

namespace zelto::lib {

namespace {

// -99π over 70 × the period; na for a negative period and for one whose 70 × period lies
// beyond the 64-bit integers: neither has a filter (every coefficient, and so every
// result, is then na).
double omega_of(OptInt lookback) {
    const OptInt product = lookback && !negative_length(lookback) ? checked_mul(70, *lookback) : std::nullopt;
    return product ? -311.01767270538954 / double(*product) : NaN;
}
double omega_of(double period) { return period < 0 ? NaN : -311.01767270538954 / (70.0 * period); }

// The period as the cache compares it: equal keys give equal coefficients.
std::pair<bool, uint64_t> key_of(OptInt lookback) {
    return lookback ? std::pair{true, uint64_t(*lookback)} : std::pair{false, uint64_t(0)};
}
std::pair<bool, uint64_t> key_of(double period) { return {true, std::bit_cast<uint64_t>(period)}; }

}  // namespace

template <FilterPeriod Period>
double dual_pole_filter_eval(DualPoleFilterState& st, const FloatSeries& source, Period period) {
    auto& c = st.coefficients;
    if (const auto key = key_of(period); c.period != key) {
        const double omega = omega_of(period);
        const double alpha = std::exp(omega);
        c.beta = -(alpha * alpha);
        c.gamma = alpha * (2 * std::cos(omega));
        c.delta = (1 - c.gamma) - c.beta;
        c.period = key;
    }
    const double beta = c.beta, gamma = c.gamma, delta = c.delta;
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
