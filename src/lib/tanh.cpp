// Incr_fn_tanh_413550.
#include <cmath>

#include "lib/scripts.h"
#include "lib/transforms.h"

namespace zelto::lib {

// Computes tanh as -1 + 2/(1 + e^(-2x)), so x = 0 gives 0; the script's step applies it to the
// last value of its one input series.
double script_tanh(double x) { return -1.0 + 2.0 / (1.0 + std::exp(-2.0 * x)); }

namespace {

struct State {
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg*) { s.out.result = script_tanh(f.inputs[0].last()); }

constexpr ParamDef params[] = {{"_22974_src", ParamKind::Float, true}};

}  // namespace

const ScriptDef tanh_script{"Incr_fn_tanh_413550", false, {}, params, float_result, script_ops<State, step>(), no_builtins};

}  // namespace zelto::lib
