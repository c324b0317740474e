// Incr_fn_n_rsi_b5dcbe.
#include "lib/features.h"
#include "lib/scripts.h"

namespace zelto::lib {

double n_rsi_eval(NRsiState& st, const FloatSeries& src, OptInt n1, OptInt n2) {
    // The RSI is pushed on every call, so the EMA over n2 reads a history of RSI values, one per
    // call.
    st.rsi_values.push(ta_rsi(st.rsi, src, n1));
    // Dividing by 100 maps the smoothed RSI from its 0..100 scale onto a fraction.
    return ta_ema(st.ema, st.rsi_values, n2) / 100;
}

namespace {

struct State {
    NRsiState n_rsi;
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = n_rsi_eval(s.n_rsi, f.inputs[0], a[1].integer, a[2].integer);
}

constexpr ParamDef params[] = {
    {"_22992_src", ParamKind::Float, true},
    {"_22993_n1", ParamKind::Int},
    {"_22994_n2", ParamKind::Int},
};

}  // namespace

const ScriptDef n_rsi_script{"Incr_fn_n_rsi_b5dcbe", false, {}, params, float_result, script_ops<State, step>(),
                             no_builtins};

}  // namespace zelto::lib
