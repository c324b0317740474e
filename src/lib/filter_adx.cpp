// Incr_fn_filter_adx_bd2ede.
#include "lib/filters.h"
#include "lib/scripts.h"

namespace zelto::lib {

// The ADX is computed on every call, whatever the switch says, so the decayed sums and the DX
// average advance once per bar either way. The switch only chooses between the comparison and a
// plain true.
VeskBool filter_adx_eval(AdxFilterState& st, const FloatSeries* src, OptInt length, OptInt adx_threshold,
                         VeskBool use_adx_filter, const FloatSeries& default_src, const FloatSeries& high,
                         const FloatSeries& low) {
    // Index 1 is the bar before the current one. With a null src the previous close comes from
    // default_src, and a na there counts as 0 inside directional_movement_adx.
    const double previous_close = (src ? *src : default_src)[1];
    // Only an absent length falls back to 14. A present 0 passes through and makes the decayed
    // sums na.
    const OptInt len = length ? length : OptInt(filter_adx_default_length);
    const double adx = directional_movement_adx(st.movement, high, low, previous_close, len);
    // Only vesk_true applies the threshold test. A false or na switch yields true.
    return use_adx_filter == vesk_true ? na_greater(adx, opt_to_f64(adx_threshold)) : vesk_true;
}

namespace {

struct State {
    AdxFilterState filter;
    BoolResult out;
};

// Without a source value on this step the filter reads the built-in close.
void step(State& s, ScriptFrame& f, const Arg* a) {
    const FloatSeries* src = a[0].given ? &f.inputs[0] : nullptr;
    s.out.result = filter_adx_eval(s.filter, src, a[1].integer, a[2].integer, a[3].flag, f.ctx.close, f.ctx.high,
                                   f.ctx.low);
}

constexpr ParamDef params[] = {
    {"_23038_src", ParamKind::OptFloat, true},
    {"_23039_length", ParamKind::Int, false, true, filter_adx_default_length},
    {"_23040_adxThreshold", ParamKind::Int},
    {"_23041_useAdxFilter", ParamKind::Bool},
};

}  // namespace

// The step reads close, high and low from f.ctx, so all three built-ins are declared here.
const ScriptDef filter_adx_script{"Incr_fn_filter_adx_bd2ede", false, {}, params, bool_result,
                                  script_ops<State, step>(), reads({Builtin::Close, Builtin::High, Builtin::Low})};

}  // namespace zelto::lib
