// Incr_fn_tanhTransform_62b565: the dual-pole filter of the tanh of the normalised
// derivative, each stage with its own history.
#include "lib/normalize_deriv.h"
#include "lib/scripts.h"
#include "lib/transforms.h"

namespace zelto::lib {

namespace {

struct State {
    FloatSeries tanh_values, normalized_values;
    DualPoleFilterState filter;
    NormalizeDerivState normalize_deriv;
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    const double d = normalize_deriv_eval(s.normalize_deriv, f.inputs[0], a[2].integer);
    s.normalized_values.push(d);
    s.tanh_values.push(script_tanh(d));
    s.out.result = dual_pole_filter_eval(s.filter, s.tanh_values, a[1].integer);
}

constexpr ParamDef params[] = {
    {"_22987_src", ParamKind::Float, true},
    {"_22988_smoothingFrequency", ParamKind::Int},
    {"_22989_quadraticMeanLength", ParamKind::Int},
};

}  // namespace

const ScriptDef tanh_transform_script{"Incr_fn_tanhTransform_62b565", false, {}, params, float_result,
                                      script_ops<State, step>(), no_builtins};

}  // namespace zelto::lib
