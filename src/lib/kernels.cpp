// Incr_fn_rationalQuadratic_f01809, Incr_fn_gaussian_07db55, Incr_fn_periodic_7c4bfe and
// Incr_fn_locallyPeriodic_931244: one regression loop, four weights.
#include "lib/kernels.h"

#include <bit>
#include <cmath>

#include "lib/scripts.h"

namespace zelto::lib {

namespace {

// Used by the periodic weight as sin(j·π/period).
constexpr double pi = 3.141592653589793;

// The tag is stored first in the cache key, so weights cached by one kernel never serve another
// kernel that has the same parameters.
enum Kernel : uint8_t { rational_quadratic = 1, gaussian, periodic, locally_periodic };

// The sum over the terms j = 0 .. startAtBar + 1 of weight(j) × x[j], over the sum of the
// weights, in that order. A term before the current value or before the start of the
// history is na and makes the result na, so such a window ends the call before any weight
// is evaluated; otherwise the sums take exactly startAtBar + 2 terms, however long the
// history. `key` names the kernel and its parameters.
template <class Weight>
double kernel_regression(KernelWeights& st, KernelWeights::Key key, const FloatSeries& source, OptInt start_at_bar,
                         Weight weight) {
    if (!start_at_bar) return NaN;
    const std::optional<int64_t> last = checked_add(*start_at_bar, 1);  // overflows only past any history
    const auto& values = source.values();
    // The window needs start_at_bar + 2 values. With start 25, last is 26 and 27 terms are read,
    // so a history of 26 values gives na and one of 27 proceeds. A start of -1 gives one term (the
    // current value), and -2 gives na.
    if (!last || *last < 0 || uint64_t(*last) >= values.size()) return NaN;
    // The window length joins the key, so a change of startAtBar also rebuilds the weights.
    key.last = *last;
    const std::size_t terms = std::size_t(*last) + 1;
    // The weights are rebuilt only when the kernel, its parameters or the window change. Otherwise
    // the cached vector is reused bar after bar.
    if (!(st.key == key)) {
        st.weights.resize(terms);
        for (std::size_t j = 0; j < terms; ++j) st.weights[j] = weight(double(j));
        st.key = key;
    }
    const double* w = st.weights.data();
    // This points at the newest value. Since last < size, current - j stays inside the history for
    // every j < terms.
    const double* current = values.data() + (values.size() - 1);
    double weighted = 0.0, weights = 0.0;
    // The terms are summed from the current bar back, in ascending j, and this order fixes the
    // rounding of the floating-point result.
    for (std::size_t j = 0; j < terms; ++j) {
        weighted += w[j] * *(current - j);
        weights += w[j];
    }
    return weighted / weights;
}

struct GaussianWeight {
    double twice_square;  ///< 2 × lookback²
    explicit GaussianWeight(double lookback) : twice_square(2.0 * (lookback * lookback)) {}
    // The weight at j = 0 is exactly 1 and falls off with distance, e.g. at j = lookback it is
    // exp(-0.5).
    double operator()(double j) const { return std::exp(-(j * j) / twice_square); }
};

struct PeriodicWeight {
    double period, square;  ///< square: lookback²
    PeriodicWeight(double lookback, double period) : period(period), square(lookback * lookback) {}
    double operator()(double j) const {
        const double s = std::sin(j * pi / period);
        // The weight is 1 wherever j is a multiple of period. With period 4 and lookback 8, j = 2
        // gives s = 1 and a weight of exp(-2/64).
        return std::exp((s * s) * -2.0 / square);
    }
};

}  // namespace

double rational_quadratic_eval(KernelWeights& st, const FloatSeries& source, OptInt lookback, double relative_weight,
                               OptInt start_at_bar) {
    const double l = opt_to_f64(lookback);
    // Example: with lookback 8 and relative weight 8, h = 8 × 128 = 1024.
    const double h = relative_weight * ((l * l) * 2.0);
    // An na relative weight gives the exponent 0, but h is then na, and so every weight.
    const double exponent = double(saturating_f64_to_i64(-relative_weight));
    // The relative weight enters the key by its bit pattern, so any change in its bits rebuilds
    // the weights.
    const KernelWeights::Key key{rational_quadratic, lookback, {}, std::bit_cast<uint64_t>(relative_weight)};
    // Continuing the example, j = 32 gives 1024/1024 + 1 = 2 and the weight 2^-8 = 1/256, while j
    // = 0 gives 1.
    return kernel_regression(st, key, source, start_at_bar, [=](double j) { return na_pow(j * j / h + 1, exponent); });
}

double gaussian_eval(KernelWeights& st, const FloatSeries& source, OptInt lookback, OptInt start_at_bar) {
    // The key holds only the kernel tag and lookback, since those are the only parameters the
    // Gaussian weight depends on.
    return kernel_regression(st, {gaussian, lookback}, source, start_at_bar, GaussianWeight(opt_to_f64(lookback)));
}

double periodic_eval(KernelWeights& st, const FloatSeries& source, OptInt lookback, OptInt period,
                     OptInt start_at_bar) {
    return kernel_regression(st, {periodic, lookback, period}, source, start_at_bar,
                             PeriodicWeight(opt_to_f64(lookback), opt_to_f64(period)));
}

double locally_periodic_eval(KernelWeights& st, const FloatSeries& source, OptInt lookback, OptInt period,
                             OptInt start_at_bar) {
    const double l = opt_to_f64(lookback);
    const PeriodicWeight periodic_weight(l, opt_to_f64(period));
    const GaussianWeight gaussian_weight(l);
    // Each weight is the periodic weight times the Gaussian weight, both built from the same
    // lookback.
    return kernel_regression(st, {locally_periodic, lookback, period}, source, start_at_bar,
                             [&](double j) { return periodic_weight(j) * gaussian_weight(j); });
}

namespace {

// Each script instance keeps its own weight cache, which is reused across that instance's bars.
struct State {
    KernelWeights weights;
    FloatResult out;
};

void rational_quadratic_step(State& s, ScriptFrame& f, const Arg* a) {
    // The argument indices follow the parameter tables below. a[0] is the source, which is read as
    // the series f.inputs[0].
    s.out.result = rational_quadratic_eval(s.weights, f.inputs[0], a[1].integer, a[2].real, a[3].integer);
}

void gaussian_step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = gaussian_eval(s.weights, f.inputs[0], a[1].integer, a[2].integer);
}

void periodic_step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = periodic_eval(s.weights, f.inputs[0], a[1].integer, a[2].integer, a[3].integer);
}

void locally_periodic_step(State& s, ScriptFrame& f, const Arg* a) {
    s.out.result = locally_periodic_eval(s.weights, f.inputs[0], a[1].integer, a[2].integer, a[3].integer);
}

constexpr ParamDef rational_quadratic_params[] = {
    {"_22886__src", ParamKind::Float, true},
    {"_22887__lookback", ParamKind::Int},
    {"_22888__relativeWeight", ParamKind::Float},
    {"_22889_startAtBar", ParamKind::Int},
};
constexpr ParamDef gaussian_params[] = {
    {"_22898__src", ParamKind::Float, true},
    {"_22899__lookback", ParamKind::Int},
    {"_22900_startAtBar", ParamKind::Int},
};
constexpr ParamDef periodic_params[] = {
    {"_22909__src", ParamKind::Float, true},
    {"_22910__lookback", ParamKind::Int},
    {"_22911__period", ParamKind::Int},
    {"_22912_startAtBar", ParamKind::Int},
};
constexpr ParamDef locally_periodic_params[] = {
    {"_22921__src", ParamKind::Float, true},
    {"_22922__lookback", ParamKind::Int},
    {"_22923__period", ParamKind::Int},
    {"_22924_startAtBar", ParamKind::Int},
};

}  // namespace

// The kernels read only the source series passed to them, so no built-in series are declared.
const ScriptDef rational_quadratic_script{"Incr_fn_rationalQuadratic_f01809", false, {}, rational_quadratic_params,
                                          float_result, script_ops<State, rational_quadratic_step>(), no_builtins};
const ScriptDef gaussian_script{"Incr_fn_gaussian_07db55", false, {}, gaussian_params, float_result,
                                script_ops<State, gaussian_step>(), no_builtins};
const ScriptDef periodic_script{"Incr_fn_periodic_7c4bfe", false, {}, periodic_params, float_result,
                                script_ops<State, periodic_step>(), no_builtins};
const ScriptDef locally_periodic_script{"Incr_fn_locallyPeriodic_931244", false, {}, locally_periodic_params,
                                        float_result, script_ops<State, locally_periodic_step>(), no_builtins};

}  // namespace zelto::lib
