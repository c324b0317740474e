// Trend-cycle oscillator: a line v from the close by a second-order recursion whose
// damping is blended by the squared correlation of the close with the bar index, passed
// twice through a smoothed stochastic (the cycle, less 50), and a MACD-like value: v as a
// percentage of the average bar range, less its 9-step average, halved.
#include <cmath>
#include <cstddef>

#include "lib/scripts.h"
#include "runtime/ta.h"
#include "runtime/var.h"

namespace zelto::lib {

namespace {

constexpr int64_t signal_length = 9;
constexpr double signal_alpha = 0.2;

// The state of the trend-cycle routine.
struct Cycle {
    Var<double> fast_factor, slow_factor;  ///< a and b, fixed on the first call
    FloatSeries position, line, k, d, k2, e;  ///< X, v, K, D, K2, E
    HighLowState line_low, line_high, d_low, d_high;
};

// The correlation of the close with the bar position over the last n steps, the five
// sums formed afresh in window order; na as soon as a term is, or when n <= 0 (the walk
// 0, -1, ... reads before the current step).
double correlation(const FloatSeries& close, const FloatSeries& position, int64_t n) {
    if (n <= 0 || uint64_t(n) > close.size() || uint64_t(n) > position.size()) return NaN;
    const double* y = close.values().data() + (close.size() - 1);
    const double* x = position.values().data() + (position.size() - 1);
    double sy = 0.0, sx = 0.0, syy = 0.0, sxx = 0.0, sxy = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double yi = y[-i], xi = x[-i];
        if (is_na(yi) || is_na(xi)) return NaN;
        sy = sy + yi;
        sx = sx + xi;
        syy = syy + yi * yi;
        sxx = sxx + xi * xi;
        sxy = sxy + xi * yi;
    }
    const double nf = double(n);
    const double numerator = nf * sxy - sx * sy;
    const double denominator = std::sqrt((nf * sxx - sx * sx) * (nf * syy - sy * sy));
    return numerator / denominator;
}

// One stochastic pass: the position of x[0] in its range over `length` steps, in percent;
// the previous value (0 at first) while the range is empty or na. A negative length has
// no range to wait for: na.
double stochastic(HighLowState& low, HighLowState& high, const FloatSeries& x, OptInt length, double previous) {
    const double lo = ta_lowest(low, x, length);
    const double hi = ta_highest(high, x, length);
    const double range = hi - lo;
    if (range > 0) return 100.0 * ((x[0] - lo) / range);
    return negative_length(length) ? NaN : nz(previous);
}

double smooth(double previous, double x, double f) { return is_na(previous) ? x : previous + f * (x - previous); }

struct CycleResult {
    double value, line;
};

CycleResult trend_cycle(Cycle& s, OptInt length, int64_t fast, int64_t slow, const ScriptCtx& c, int64_t window,
                        double f) {
    // A negative length gives no factor: the line is then na on every step.
    const double a = s.fast_factor.init([&] { return fast < 0 ? NaN : 2.0 / (double(fast) + 1.0); });
    const double b = s.slow_factor.init([&] { return slow < 0 ? NaN : 2.0 / (double(slow) + 1.0); });
    s.position.push(opt_to_f64(c.bar_index.last()));

    const double r = correlation(c.close, s.position, window);
    const double w = ((r * r) * 0.5) + 0.5;
    const double p = (1 - a) * (1 - b);
    const double q = (1 - a) / (1 - b);
    const double damping = w * p + (1 - w) * q;
    const double v = ((a - b) * (c.close[0] - c.close[1]) + ((-a - b) + 2.0) * nz(s.line[0])) - damping * nz(s.line[1]);
    s.line.push(v);

    s.k.push(stochastic(s.line_low, s.line_high, s.line, length, s.k[0]));
    s.d.push(smooth(s.d[0], s.k[0], f));
    s.k2.push(stochastic(s.d_low, s.d_high, s.d, length, s.k2[0]));
    s.e.push(smooth(s.e[0], s.k2[0], f));
    return {s.e[0] - 50.0, v};
}

struct State {
    OptInt window, length, fast, slow;  ///< N, L and the two lengths, always present
    double factor;                      ///< f
    Cycle cycle;
    FloatSeries range, ratio;
    RmaState range_average, signal;
    struct Out {
        double stc = NaN, macd = NaN;
    } out;

    explicit State(std::span<const InputValue> in)
        : window(in[0].integer), length(in[1].integer), fast(in[3].integer), slow(in[4].integer),
          factor(in[2].real) {}
};

void step(State& s, ScriptFrame& f, const Arg*) {
    const ScriptCtx& c = f.ctx;
    const auto [t, v] = trend_cycle(s.cycle, s.length, *s.fast, *s.slow, c, *s.window, s.factor);
    s.range.push(c.high[0] - c.low[0]);
    const double e = s.range_average.step(s.range, s.slow, 2.0 / (1.0 + double(*s.slow)));
    s.ratio.push(100.0 * (v / e));
    const double m = s.ratio[0];
    const double signal = s.signal.step(s.ratio, signal_length, signal_alpha);
    s.out.stc = t;
    s.out.macd = 0.5 * (m - signal);
}

constexpr InputDef inputs[] = {int_input("_23692_input_W08TIo", 55), int_input("_23694_input_5Vej1O", 12),
                               float_input("_23696_input_Wv4Upn", 0.45), int_input("_23698_input_2gRnbj", 26),
                               int_input("_23700_input_tK7guk", 50)};
constexpr ExportDef exports[] = {{"stc", ValueKind::Float, offsetof(State::Out, stc)},
                                 {"macd", ValueKind::Float, offsetof(State::Out, macd)}};

}  // namespace

const ScriptDef trend_cycle_script{"Incr_fn_main_b6bc0f", true, inputs, {}, exports, script_ops<State, step>(),
                                   reads({Builtin::High, Builtin::Low, Builtin::Close, Builtin::BarIndex})};

}  // namespace zelto::lib
