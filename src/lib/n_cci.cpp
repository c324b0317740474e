// Incr_fn_n_cci_157dda.
#include <cmath>

#include "lib/features.h"
#include "lib/scripts.h"

namespace zelto::lib {

namespace {

// The sum of |src[i] - mean| for i = 0 .. length - 1, over length. A term reaching before
// the start of the history is na, and the sum stays na once a term is: so a window
// longer than the history (a huge length included) is na without a step, as is a length
// of 0 or below, whose count runs down to src[-1].
double mean_deviation(const FloatSeries& src, double mean, OptInt length) {
    if (!length || *length <= 0 || uint64_t(*length) > src.size() || is_na(mean)) return NaN;
    const std::size_t n = std::size_t(*length);
    const double* current = src.values().data() + (src.size() - 1);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + std::fabs(current[-std::ptrdiff_t(i)] - mean);
    return sum / double(n);
}

}  // namespace

double n_cci_eval(NCciState& st, const FloatSeries& src, OptInt n1, OptInt n2) {
    const double mean = ta_sma(st.mean, src, n1);
    const double deviation = mean_deviation(src, mean, n1);
    st.cci_values.push((src[0] - mean) / (0.015 * deviation));
    const double smoothed = ta_ema(st.ema, st.cci_values, n2);
    return st.range.normalize(smoothed, 0.0, 1.0);
}

namespace {

struct State {
    NCciState n_cci;
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = n_cci_eval(s.n_cci, f.inputs[0], a[1].integer, a[2].integer);
}

constexpr ParamDef params[] = {
    {"_22996_src", ParamKind::Float, true},
    {"_22997_n1", ParamKind::Int},
    {"_22998_n2", ParamKind::Int},
};

}  // namespace

const ScriptDef n_cci_script{"Incr_fn_n_cci_157dda", false, {}, params, float_result, script_ops<State, step>(),
                             no_builtins};

}  // namespace zelto::lib
