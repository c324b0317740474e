// Incr_fn_rescale_7c8ff1: a series mapped from a given range onto another.
#include "lib/scripts.h"

namespace zelto::lib {

namespace {

struct State {
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    const double x = f.inputs[0].last();
    const double old_min = a[1].real, old_max = a[2].real, new_min = a[3].real, new_max = a[4].real;
    // A source range narrower than 1e-9 (zero or reversed included) divides by 1e-9.
    s.out.result = new_min + ((x - old_min) * (new_max - new_min)) / na_max(old_max - old_min, 1e-9);
}

constexpr ParamDef params[] = {
    {"_22946_src", ParamKind::Float, true}, {"_22947_oldMin", ParamKind::Float}, {"_22948_oldMax", ParamKind::Float},
    {"_22949_newMin", ParamKind::Float},    {"_22950_newMax", ParamKind::Float},
};

}  // namespace

const ScriptDef rescale_script{"Incr_fn_rescale_7c8ff1", false, {}, params, float_result, script_ops<State, step>(), no_builtins};

}  // namespace zelto::lib
