// Kernel-regression envelope: rational-quadratic estimates of the close, high and low, the
// Wilder average of the true range of those estimates (ktr), and a near and a far band on
// each side of the close estimate, with the midpoint of each pair.
#include <cstddef>
#include <utility>

#include "lib/kernels.h"
#include "lib/scripts.h"
#include "runtime/ta.h"

namespace zelto::lib {

namespace {

// The state of the kernel true range: the previous step's high and close estimates (the
// only past of theirs it reads; na before the first step), and the true ranges with their
// Wilder average.
struct TrueRange {
    double previous_high = NaN, previous_close = NaN;
    AtrState average;
};

// The true range of the three estimates, smoothed with length n. The first step, and a
// step after a na high estimate, take the range of the high and low estimates alone.
double kernel_true_range(TrueRange& st, OptInt n, double high, double low, double close) {
    const double previous_high = std::exchange(st.previous_high, high);
    const double previous_close = std::exchange(st.previous_close, close);
    const double tr = is_na(previous_high) ? high - low : true_range(high, low, previous_close);
    return atr_of_true_range(st.average, tr, n);
}

struct Bands {
    double upper_near, upper_far, upper_avg, lower_near, lower_far, lower_avg;
};

// The bands `near` and `far` times ktr around the estimate y, each product formed first.
Bands envelope_bounds(double ktr, double near, double far, double y) {
    Bands b;
    b.upper_far = y + far * ktr;
    b.upper_near = y + near * ktr;
    b.lower_near = y - near * ktr;
    b.lower_far = y - far * ktr;
    b.upper_avg = (b.upper_far + b.upper_near) * 0.5;
    b.lower_avg = (b.lower_far + b.lower_near) * 0.5;
    return b;
}

struct State {
    OptInt lookback, start_bar, length;  ///< always present
    double relative_weight, near, far;
    KernelWeights close_weights, high_weights, low_weights;
    TrueRange true_range;
    struct Out {
        double yhat_close = NaN, yhat_high = NaN, yhat_low = NaN, yhat = NaN, ktr = NaN;
        Bands bands{NaN, NaN, NaN, NaN, NaN, NaN};
    } out;

    explicit State(std::span<const InputValue> in)
        : lookback(in[0].integer), start_bar(in[2].integer), length(in[3].integer), relative_weight(in[1].real),
          near(in[4].real), far(in[5].real) {}
};

void step(State& s, ScriptFrame& f, const Arg*) {
    const ScriptCtx& c = f.ctx;
    State::Out& o = s.out;
    o.yhat_close = rational_quadratic_eval(s.close_weights, c.close, s.lookback, s.relative_weight, s.start_bar);
    o.yhat_high = rational_quadratic_eval(s.high_weights, c.high, s.lookback, s.relative_weight, s.start_bar);
    o.yhat_low = rational_quadratic_eval(s.low_weights, c.low, s.lookback, s.relative_weight, s.start_bar);
    o.yhat = o.yhat_close;
    o.ktr = kernel_true_range(s.true_range, s.length, o.yhat_high, o.yhat_low, o.yhat_close);
    o.bands = envelope_bounds(o.ktr, s.near, s.far, o.yhat_close);
}

constexpr InputDef inputs[] = {int_input("_24408_input_v47SRz", 8),    float_input("_24410_input_0TqCSe", 8.0),
                               int_input("_24412_input_lZaXws", 25),   int_input("_24417_input_hVgXes", 60),
                               float_input("_24420_input_QZP9ht", 1.5), float_input("_24422_input_2kkABZ", 8.0)};

#define EXPORT(name) {#name, ValueKind::Float, offsetof(State::Out, name)}
#define BAND(name) {#name, ValueKind::Float, offsetof(State::Out, bands) + offsetof(Bands, name)}
constexpr ExportDef exports[] = {EXPORT(yhat_close), EXPORT(yhat_high),  EXPORT(yhat_low),  EXPORT(yhat),
                                 EXPORT(ktr),        BAND(upper_near),   BAND(upper_far),   BAND(upper_avg),
                                 BAND(lower_near),   BAND(lower_far),    BAND(lower_avg)};
#undef BAND
#undef EXPORT

}  // namespace

const ScriptDef kernel_envelope_script{"Incr_fn_main_c18f98", true, inputs, {}, exports, script_ops<State, step>(),
                                       reads({Builtin::High, Builtin::Low, Builtin::Close})};

}  // namespace zelto::lib
