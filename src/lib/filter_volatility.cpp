// Incr_fn_filter_volatility_269144.
#include "lib/filters.h"
#include "lib/scripts.h"

namespace zelto::lib {

// Both ATRs are stepped on every call, even with the switch off, so each AtrState sees every bar
// and stays in step for when the filter is turned on.
VeskBool filter_volatility_eval(VolatilityFilterState& st, OptInt min_length, OptInt max_length,
                                VeskBool use_volatility_filter, const FloatSeries& high, const FloatSeries& low,
                                const FloatSeries& close) {
    const double short_atr = ta_atr(st.short_atr, min_length, high, low, close);
    const double long_atr = ta_atr(st.long_atr, max_length, high, low, close);
    // The comparison applies only when the switch is vesk_true. False or na gives true, and the
    // ATRs computed above are then discarded.
    return use_volatility_filter == vesk_true ? na_greater(short_atr, long_atr) : vesk_true;
}

namespace {

struct State {
    VolatilityFilterState filter;
    BoolResult out;
};

void step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result =
        filter_volatility_eval(s.filter, a[0].integer, a[1].integer, a[2].flag, f.ctx.high, f.ctx.low, f.ctx.close);
}

// The two lengths fall back on the header's defaults of 1 and 10. The switch has no default.
constexpr ParamDef params[] = {
    {"_23053_minLength", ParamKind::Int, false, true, filter_volatility_default_min_length},
    {"_23054_maxLength", ParamKind::Int, false, true, filter_volatility_default_max_length},
    {"_23055_useVolatilityFilter", ParamKind::Bool},
};

}  // namespace

// High, low and close are the built-ins that the step passes to the ATRs, so these three are
// declared as read.
const ScriptDef filter_volatility_script{"Incr_fn_filter_volatility_269144", false, {}, params, bool_result,
                                         script_ops<State, step>(),
                                         reads({Builtin::High, Builtin::Low, Builtin::Close})};

}  // namespace zelto::lib
