// Midline band: the midline of the last L bars (mean of the lowest low and the highest
// high) becomes the basis on bars where it stands still; each move of the basis to a new
// level resets the band half-width to k standard deviations of the close. A second layer
// sits one ATR(14) around the basis and the two bands.
#include <cmath>
#include <cstddef>

#include "core/error.h"
#include "lib/scripts.h"
#include "runtime/ta.h"
#include "runtime/var.h"

namespace zelto::lib {

namespace {

constexpr int64_t atr_length = 14;

struct State {
    OptInt length;      ///< L, always present
    double multiplier;  ///< k
    HighLowState lowest, highest;
    SmaState mean;
    AtrState atr;
    FloatSeries midline, basis_history;
    Var<double> fbasis, rangge;
    struct Out {
        double fbasis = NaN, rangge = NaN, dev = NaN, vol = NaN, upper = NaN, lower = NaN;
        double fu = NaN, fl = NaN, uu = NaN, ul = NaN, lu = NaN, ll = NaN;
    } out;

    explicit State(std::span<const InputValue> in) : length(in[0].integer), multiplier(in[1].real) {}
};

// The term of one offset: tiny deviations count as 0, small ones and na as 15.
inline double deviation_term(double r) {
    const double size = std::fabs(r);
    if (size <= 1e-10) return 0.0;
    if (is_na(r) || size <= 1e-4) return 15.0;
    return r;
}

// The deviation of the close over the last `len` (>= 1) bars around `mean`.
double close_deviation(const FloatSeries& close, int64_t len, double mean) {
    double squares;
    if (is_na(mean)) {
        // Every term counts as 15: len × 225 is the sum the walk adds up (exactly, for any
        // window under 4e13 terms), found without walking a window that may reach far
        // before the history.
        squares = 225.0 * double(len);
    } else {
        // A mean exists only once len closes have been seen, so the window lies inside
        // the history.
        if (uint64_t(len) > close.size()) fail_internal("the deviation window reaches before the first close");
        const double* x = close.values().data() + (close.size() - 1);
        squares = 0.0;
        for (int64_t j = 0; j < len; ++j) {
            const double d = deviation_term(x[-j] - mean);
            squares = squares + d * d;
        }
    }
    return std::sqrt(squares / double(len - 1));
}

void step(State& s, ScriptFrame& f, const Arg*) {
    const ScriptCtx& c = f.ctx;
    // A window of no bars has no extremes, mean or deviation: below 1 they are na.
    const bool window = *s.length >= 1;
    const double lo = window ? ta_lowest(s.lowest, c.low, s.length) : NaN;
    const double hi = window ? ta_highest(s.highest, c.high, s.length) : NaN;
    s.midline.push((lo + hi) * 0.5);
    const double mid = s.midline[0];

    double& fbasis = s.fbasis.init([] { return NaN; });
    double& rangge = s.rangge.init([] { return NaN; });
    if (mid == s.midline[1]) fbasis = mid;
    s.basis_history.push(fbasis);

    const double mean = window ? ta_sma(s.mean, c.close, s.length) : NaN;
    const double deviation = window ? close_deviation(c.close, *s.length, mean) : NaN;
    const double dev = deviation * s.multiplier;
    const double vol = ta_atr(s.atr, atr_length, c.high, c.low, c.close);
    const double previous = s.basis_history[1];
    if (!is_na(fbasis) && !is_na(previous) && fbasis != previous) rangge = dev;

    State::Out& o = s.out;
    o.fbasis = fbasis;
    o.rangge = rangge;
    o.dev = dev;
    o.vol = vol;
    o.upper = fbasis + rangge;
    o.lower = fbasis - rangge;
    o.fu = fbasis + vol;
    o.fl = fbasis - vol;
    o.uu = o.upper + vol;
    o.ul = o.upper - vol;
    o.lu = o.lower + vol;
    o.ll = o.lower - vol;
}

constexpr InputDef inputs[] = {int_input("_23731_input_8XwhZT", 50), float_input("_23733_input_3PBRHI", 3.0)};

#define EXPORT(name) {#name, ValueKind::Float, offsetof(State::Out, name)}
constexpr ExportDef exports[] = {EXPORT(fbasis), EXPORT(rangge), EXPORT(dev), EXPORT(vol),
                                 EXPORT(upper),  EXPORT(lower),  EXPORT(fu),  EXPORT(fl),
                                 EXPORT(uu),     EXPORT(ul),     EXPORT(lu),  EXPORT(ll)};
#undef EXPORT

}  // namespace

const ScriptDef midline_band_script{"Incr_fn_main_de9278", true, inputs, {}, exports, script_ops<State, step>(),
                                    reads({Builtin::High, Builtin::Low, Builtin::Close})};

}  // namespace zelto::lib
