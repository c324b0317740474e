// Incr_fn_normalizeDeriv_22d897.
#include "lib/normalize_deriv.h"

#include <cmath>

#include "lib/scripts.h"

namespace zelto::lib {

double normalize_deriv_eval(NormalizeDerivState& st, const FloatSeries& src, OptInt quadratic_mean_length) {
    st.squares.next();
    const double deriv = src[0] - src[2];
    st.squares.set(deriv * deriv);
    const double mean = ta_sma(st.mean, st.squares, quadratic_mean_length);
    // During the warm-up the mean is na and the quadratic mean 0: the result is then an
    // infinity with the sign of the change. A negative window never warms up: its
    // quadratic mean, and the result, are na.
    const double quadratic_mean = negative_length(quadratic_mean_length) ? NaN : std::sqrt(nz(mean));
    return deriv / quadratic_mean;
}

namespace {

struct State {
    NormalizeDerivState normalize_deriv;
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = normalize_deriv_eval(s.normalize_deriv, f.inputs[0], a[1].integer);
}

constexpr ParamDef params[] = {
    {"_22934_src", ParamKind::Float, true},
    {"_22935_quadraticMeanLength", ParamKind::Int},
};

}  // namespace

const ScriptDef normalize_deriv_script{"Incr_fn_normalizeDeriv_22d897", false, {}, params, float_result,
                                       script_ops<State, step>(), no_builtins};

}  // namespace zelto::lib
