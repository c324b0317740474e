// Incr_fn_normalize_25c3b0: a series mapped onto [min, max] by the lowest and highest
// values it has had so far.
#include "lib/historic_range.h"
#include "lib/scripts.h"

namespace zelto::lib {

namespace {

struct State {
    HistoricRange range;
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = s.range.normalize(f.inputs[0].last(), a[1].real, a[2].real);
}

constexpr ParamDef params[] = {
    {"_22940_src", ParamKind::Float, true},
    {"_22941_min", ParamKind::Float},
    {"_22942_max", ParamKind::Float},
};

}  // namespace

const ScriptDef normalize_script{"Incr_fn_normalize_25c3b0", false, {}, params, float_result,
                                 script_ops<State, step>(), no_builtins};

}  // namespace zelto::lib
