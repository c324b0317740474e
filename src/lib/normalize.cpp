// Incr_fn_normalize_25c3b0: a series mapped onto [min, max] by the lowest and highest
// values it has had so far.
#include "lib/scripts.h"

namespace zelto::lib {

namespace {

struct State {
    double lowest = 1e11;    ///< historic minimum; only widens
    double highest = -1e11;  ///< historic maximum; only widens
    FloatResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    const double x = f.inputs[0].last();
    // The range widens first, so the first value maps to min.
    if (!is_na(x)) {
        if (x <= s.lowest) s.lowest = x;
        if (s.highest <= x) s.highest = x;
    }
    const double min = a[1].real, max = a[2].real;
    s.out.result = min + ((max - min) * (x - s.lowest)) / na_max(s.highest - s.lowest, 1e-9);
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
