// RSI with moving average and supertrend: the RSI of a chosen source, optionally its Hull
// average, then a moving average of a chosen kind and a supertrend on that RSI line whose
// average true range is built from the line's own highest and lowest values. The two
// routines take dynamic values, as the script passes them, and keep the previous values
// they read back as dynamic values.
#include <cstddef>
#include <string>
#include <utility>

#include "lib/moving_average.h"
#include "lib/scripts.h"

namespace zelto::lib {

namespace {

constexpr MaName kinds[] = {{"SMA", MaKind::Sma},        {"HMA", MaKind::Hma}, {"EMA", MaKind::Ema},
                             {"SMMA (RMA)", MaKind::Rma}, {"WMA", MaKind::Wma}, {"VWMA", MaKind::Vwma}};

VeskAny any_float(double x) { return VeskAny{VeskFloat{x}}; }
VeskAny any_int(OptInt x) { return VeskAny{VeskInt{x}}; }

// The kind text, compared as a dynamic text with each offered name.
MaKind kind_of(const std::string& text) {
    const VeskAny kind{VeskString{text}};
    for (const MaName& n : kinds)
        if (VeskAny::eq(kind, VeskAny{VeskString{std::string(n.text)}})) return n.kind;
    return MaKind::None;
}

// The moving average of the RSI line: the source read as a float, the length as an
// integer (the rules of `into_float` and `into_int`). `line` holds the source's floats,
// this bar's last: the history the average's own series would keep.
double rsi_moving_average(MovingAverageState& st, const FloatSeries& line, const VeskAny& length,
                          const FloatSeries& volume) {
    return moving_average_of(st, line, length.integer_value(), volume);
}

struct SupertrendState {
    HighLowState highest, lowest;
    AtrState atr;                ///< true ranges of the source's own extremes, and their average
    // Of the source as passed, the final bands, the highest results, the average true
    // ranges and the levels only the previous bar's value is ever read, so only that is
    // kept (na before the first bar).
    VeskAny previous_source, previous_lower, previous_upper;
    double previous_high = NaN, previous_atr = NaN, previous_level = NaN;
};

struct Supertrend {
    double level;
    OptInt direction;
};

// The arguments are read as numbers by the rules of `into_float` and `into_int`; the
// comparisons that involve them use the dynamic comparisons. `line` holds the source's
// floats, this bar's last: the input of both extremes.
Supertrend supertrend(SupertrendState& st, const VeskAny& factor, const VeskAny& period, const VeskAny& source,
                      const FloatSeries& line) {
    const double s = source.numeric_value();
    const double f = factor.numeric_value();
    const OptInt p = period.integer_value();
    const VeskAny s1 = std::exchange(st.previous_source, source);  // VeskNa on the first bar
    const double s1f = s1.numeric_value();

    const double hi = ta_highest(st.highest, line, p);
    const double hi1 = std::exchange(st.previous_high, hi);
    const double lo = ta_lowest(st.lowest, line, p);
    const double tr = is_na(hi1) ? hi - lo : true_range(hi, lo, s1f);
    const double atr = atr_of_true_range(st.atr, tr, p);
    const double atr1 = std::exchange(st.previous_atr, atr);

    double up = s + f * atr;
    double dn = s - f * atr;
    const double prev_dn = nz(st.previous_lower.numeric_value());
    const double prev_up = nz(st.previous_upper.numeric_value());
    if (!(is_true(na_greater(dn, prev_dn)) || is_true(VeskAny::lt(s1, any_float(prev_dn))))) dn = prev_dn;
    if (!(is_true(na_less(up, prev_up)) || is_true(VeskAny::gt(s1, any_float(prev_up))))) up = prev_up;
    st.previous_lower = any_float(dn);
    st.previous_upper = any_float(up);

    const double prev_level = st.previous_level;
    int64_t direction;
    if (is_na(atr1))
        direction = 1;
    else if (prev_level == prev_up)
        direction = is_true(VeskAny::gt(source, any_float(up))) ? -1 : 1;
    else
        direction = is_true(VeskAny::lt(source, any_float(dn))) ? 1 : -1;
    const double level = direction == -1 ? dn : up;
    st.previous_level = level;
    return {level, direction};
}

struct State {
    OptInt rsi_length, smoothing_length, average_length, period;  ///< always present
    SeriesSource source;
    bool smoothed;
    std::string kind;
    double factor;
    FloatSeries values;  ///< a list source's values, the input of the RSI
    RsiState rsi;
    FloatSeries rsis;  ///< the RSI's results, the input of its Hull average
    HmaState smoothing;
    FloatSeries line;  ///< the RSI line as a float: the input of the moving average and the extremes
    MovingAverageState average;
    SupertrendState trend;
    struct Out {
        double rsiValue = NaN, rsiMovingAverage = NaN, rsiSupertrend = NaN;
        OptInt trendDirection;
    } out;

    explicit State(std::span<const InputValue> in)
        : rsi_length(in[0].integer),
          smoothing_length(in[1].integer),
          average_length(in[4].integer),
          period(in[7].integer),
          source(in[2].source),
          smoothed(in[3].flag),
          kind(in[5].text),
          factor(in[6].real),
          average(kind_of(kind)) {}
};

void step(State& s, ScriptFrame& f, const Arg*) {
    const FloatSeries& values = s.source.history(f.ctx, s.values);
    // The script takes the RSI twice, over the same series with the same length: two
    // states that see the same calls give the same value, so one call serves both.
    const double r = ta_rsi(s.rsi, values, s.rsi_length);
    // The switch is fixed for the object's life. While it is off nothing ever reads the
    // Hull average or its history, and it cannot fail, so it is not run.
    double value = r;
    if (s.smoothed) {
        s.rsis.push(r);
        value = ta_hma(s.smoothing, s.rsis, s.smoothing_length);
    }
    auto& o = s.out;
    o.rsiValue = value;
    // Both routines keep a history of the RSI line as a float, element for element the
    // same: one serves both.
    s.line.push(any_float(value).numeric_value());
    o.rsiMovingAverage = rsi_moving_average(s.average, s.line, any_int(s.average_length), f.ctx.volume);
    const Supertrend t = supertrend(s.trend, any_float(s.factor), any_int(s.period), any_float(value), s.line);
    o.rsiSupertrend = t.level;
    o.trendDirection = t.direction;
}

constexpr InputDef inputs[] = {
    int_input("_23761_input_BAYEeF", 14),
    int_input("_23763_input_bW8rhI", 21),
    source_input("_23765_input_rQ5vbG", "close"),
    bool_input("_23767_input_ULzF7T", false),
    int_input("_23769_input_rAL7rC", 14),
    str_input("_23771_input_vfpay5", "HMA"),
    float_input("_23773_input_kD6ZHW", 0.8),
    int_input("_23775_input_Ye3DMc", 10),
};

using Out = State::Out;
constexpr ExportDef exports[] = {
    {"rsiValue", ValueKind::Float, offsetof(Out, rsiValue)},
    {"rsiMovingAverage", ValueKind::Float, offsetof(Out, rsiMovingAverage)},
    {"rsiSupertrend", ValueKind::Float, offsetof(Out, rsiSupertrend)},
    {"trendDirection", ValueKind::Int, offsetof(Out, trendDirection)},
};

// Only the "VWMA" kind reads the built-in volume series.
BuiltinSet builtins_with(std::span<const InputValue> in) {
    return kind_of(in[5].text) == MaKind::Vwma ? reads({Builtin::Volume}) : no_builtins;
}

}  // namespace

const ScriptDef rsi_supertrend_script{"Incr_fn_main_bd878b", true, inputs, {}, exports, script_ops<State, step>(),
                                      reads({Builtin::Volume}), true, builtins_with};

}  // namespace zelto::lib
