// Incr_fn_n_wt_6fbc51.
#include <cmath>

#include "lib/features.h"
#include "lib/scripts.h"

namespace zelto::lib {

double n_wt_eval(NWtState& st, const FloatSeries& src, OptInt n1, OptInt n2) {
    const double esa = ta_ema(st.esa, src, n1);
    // The absolute distance from the EMA is kept once per call so that its own EMA over n1 can be
    // taken.
    st.distances.push(std::fabs(src[0] - esa));
    const double distance = ta_ema(st.distance_average, st.distances, n1);
    // A zero average distance gives an infinity, or na when the numerator is zero too.
    st.ci_values.push((src[0] - esa) / (0.015 * distance));
    const double wt1 = ta_ema(st.wt1_average, st.ci_values, n2);
    st.wt1_values.push(wt1);
    // wt2 is the 4-bar SMA of wt1. Their difference is mapped onto [0, 1] by the lowest and
    // highest differences seen so far.
    const double wt2 = ta_sma(st.signal, st.wt1_values, 4);
    return st.range.normalize(wt1 - wt2, 0.0, 1.0);
}

namespace {

struct State {
    NWtState n_wt;
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = n_wt_eval(s.n_wt, f.inputs[0], a[1].integer, a[2].integer);
}

// Left out or None, a length takes the body's default.
constexpr ParamDef params[] = {
    {"_23000_src", ParamKind::Float, true},
    {"_23001_n1", ParamKind::Int, false, true, n_wt_default_n1},
    {"_23002_n2", ParamKind::Int, false, true, n_wt_default_n2},
};

}  // namespace

const ScriptDef n_wt_script{"Incr_fn_n_wt_6fbc51", false, {}, params, float_result, script_ops<State, step>(),
                            no_builtins};

}  // namespace zelto::lib
