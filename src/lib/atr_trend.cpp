// ATR trend: ratcheted ATR bands around hl2, an initial direction picked on bar index 100,
// and a trailing level reset to the lower band when the close crosses above it and to
// the upper band when it crosses below. Between resets the level is scaled every bar by a
// factor that moves away from 1 the longer the trend has lasted.
#include <cmath>
#include <cstddef>

#include "lib/scripts.h"
#include "runtime/ta.h"

namespace zelto::lib {

namespace {

constexpr int64_t atr_length = 14;
constexpr int64_t start_bar = 100;

struct State {
    double rate;     ///< a, the level's drift
    double factor;   ///< f, the band width in ATRs
    double unused;   ///< the third input: stored, read by nothing
    AtrState atr;
    FloatSeries atrs, upper, lower;
    FloatSeries tested;  ///< the level as the crossing tests saw it on each step
    IntSeries trends;
    OptInt since_change;  ///< n: steps since trend last changed; absent before the first change
    struct Out {
        double _initial = 0.0;
        OptInt trend = 0;
    } out;

    explicit State(std::span<const InputValue> in) : rate(in[0].real), factor(in[1].real), unused(in[2].real) {}
};

void step(State& s, ScriptFrame& f, const Arg*) {
    const ScriptCtx& c = f.ctx;
    double& level = s.out._initial;
    OptInt& trend = s.out.trend;
    const double src = c.hl2.last();
    const double close = c.close[0], close1 = c.close[1];

    s.atrs.push(ta_atr(s.atr, atr_length, c.high, c.low, c.close));
    const double atr = s.atrs[0];
    double upper = src + s.factor * atr;
    double lower = src - s.factor * atr;
    // Ratchet: each band keeps the previous bar's value unless it moves outward or the
    // close broke through it.
    const double pl = nz(s.lower[0]), pu = nz(s.upper[0]);
    if (!(pl < lower || close1 < pl)) lower = pl;
    if (!(upper < pu || close1 > pu)) upper = pu;
    s.lower.push(lower);
    s.upper.push(upper);

    const bool up = !is_na(s.atrs[1]) && !(close < lower);
    if (c.bar_index.last() == start_bar) {
        level = up ? lower : upper;
        trend = up ? 1 : -1;
    }

    s.tested.push(level);
    const double level1 = s.tested[1];
    if (close > level && close1 <= level1) {
        level = lower;
        trend = 1;
    } else if (close < level && close1 >= level1) {
        level = upper;
        trend = -1;
    }

    s.trends.push(trend);
    const OptInt trend1 = s.trends[1];
    if (trend && trend1 && *trend != *trend1)
        s.since_change = 0;
    else if (s.since_change)
        s.since_change = wrapping_add(*s.since_change, 1);

    double m = NaN;
    if (s.since_change && trend) {
        const double drift = 1 - std::exp(-s.rate * double(*s.since_change));
        m = na_min(1 + double(*trend) * drift, 900);
    }
    level = level * m;
}

constexpr InputDef inputs[] = {float_input("_23743_input_6q91ag", 3e-05), float_input("_23745_input_NmDkoL", 4.0),
                               float_input("_23747_input_iPKQDV", 1.0)};
constexpr ExportDef exports[] = {{"_initial", ValueKind::Float, offsetof(State::Out, _initial)},
                                 {"trend", ValueKind::Int, offsetof(State::Out, trend)}};

}  // namespace

const ScriptDef atr_trend_script{"Incr_fn_main_380c5a", true, inputs, {}, exports, script_ops<State, step>(),
                                 reads({Builtin::High, Builtin::Low, Builtin::Close, Builtin::Hl2, Builtin::BarIndex})};

}  // namespace zelto::lib
