// Incr_fn_tanhTransform_62b565: the dual-pole filter of the tanh of the normalised
// derivative, each stage with its own history.
#include "lib/scripts.h"
#include "lib/transforms.h"

namespace zelto::lib {

// Runs the tanh transform in two stages: tanh_stages_step appends the tanh of the normalised
// derivative of the source to the stages' own history, and tanh_transform_eval feeds that history
// to the dual-pole filter at the chosen smoothing.
void tanh_stages_step(TanhStages& st, const FloatSeries& src, OptInt quadratic_mean_length) {
    st.tanh_values.push(script_tanh(normalize_deriv_eval(st.normalize_deriv, src, quadratic_mean_length)));
}

double tanh_transform_eval(TanhTransformState& st, const FloatSeries& src, OptInt smoothing,
                           OptInt quadratic_mean_length) {
    // The history must gain this bar's value before the filter reads it, so that the filter sees
    // the current value last.
    tanh_stages_step(st.stages, src, quadratic_mean_length);
    return dual_pole_filter_eval(st.filter, st.stages.tanh_values, smoothing);
}

namespace {

struct State {
    TanhTransformState transform;
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = tanh_transform_eval(s.transform, f.inputs[0], a[1].integer, a[2].integer);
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
