// The two scripts without inputs, body or exports: their step is the built-in series
// update that every step makes, so they share one state and one step.
#include "lib/scripts.h"

namespace zelto::lib {

namespace {

struct State {
    struct Out {} out;
};

void step(State&, ScriptFrame&, const Arg*) {}

constexpr ScriptOps ops = script_ops<State, step>();

}  // namespace

const ScriptDef empty_script_3c968b{"Incr_fn_main_3c968b", true, {}, {}, {}, ops, no_builtins};
const ScriptDef empty_script_f325ba{"Incr_fn_main_f325ba", true, {}, {}, {}, ops, no_builtins};

}  // namespace zelto::lib
