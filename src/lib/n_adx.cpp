// Incr_fn_n_adx_73d444.
#include "lib/features.h"
#include "lib/scripts.h"

namespace zelto::lib {

double n_adx_eval(NAdxState& st, const FloatSeries& high, const FloatSeries& low, const FloatSeries& close, OptInt n1) {
    // close[1] passes the previous bar's close. The ADX is divided by 100 to scale it to a
    // fraction.
    return directional_movement_adx(st.movement, high, low, close[1], n1) / 100;
}

namespace {

struct State {
    NAdxState n_adx;
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    // The three sources are the step's float inputs in parameter order, and n1 is the fourth
    // parameter, a[3].
    s.out.result = n_adx_eval(s.n_adx, f.inputs[0], f.inputs[1], f.inputs[2], a[3].integer);
}

constexpr ParamDef params[] = {
    {"_23009_highSrc", ParamKind::Float, true},
    {"_23010_lowSrc", ParamKind::Float, true},
    {"_23011_closeSrc", ParamKind::Float, true},
    {"_23012_n1", ParamKind::Int},
};

}  // namespace

// With an empty input list and no_builtins, everything the script reads arrives through its
// parameters.
const ScriptDef n_adx_script{"Incr_fn_n_adx_73d444", false, {}, params, float_result, script_ops<State, step>(),
                             no_builtins};

}  // namespace zelto::lib
