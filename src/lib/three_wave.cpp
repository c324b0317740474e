// Three-wave oscillator: a source, optionally smoothed (an EMA, then a centre of
// gravity), gives three waves, fast, normal and slow: each is the tanh transform of the
// source at its own period, scaled and shifted. From them come crossings (fast against
// normal, each wave against zero), a divergence test at the fast/normal crossings, two
// gaussian kernel estimates of a chosen trigger wave, kernel-trend and divergence-zone
// flags, two trigger-wave signals and one event code per bar. The colour outputs repeat
// the colour inputs.
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include "lib/bars_since.h"
#include "lib/kernels.h"
#include "lib/scripts.h"
#include "lib/transforms.h"
#include "runtime/ta.h"

namespace zelto::lib {

namespace {

// Input positions.
enum : std::size_t {
    in_source = 0,
    in_ema_on = 2,
    in_ema_length = 3,
    in_cog_on = 4,
    in_cog_length = 5,
    in_period = 6,
    in_window = 7,
    in_trigger = 8,
    in_offset = 12,
    in_fast_amplitude = 14,
    in_fast_factor = 15,
    in_normal_amplitude = 16,
    in_normal_factor = 17,
    in_slow_amplitude = 18,
    in_slow_factor = 19,
    in_zone_length = 20,
    in_divergence_ratio = 21,
    in_first_color = 34,
};
constexpr std::size_t color_count = 8;

enum class Trigger : uint8_t { Fast, Normal, Slow, None };

Trigger trigger_of(const std::string& selector) {
    if (selector == "Fast") return Trigger::Fast;
    if (selector == "Normal") return Trigger::Normal;
    if (selector == "Slow") return Trigger::Slow;
    return Trigger::None;
}

// a crossing under b, from the current and the previous values of both: na when a
// current value is na; false when a previous one is.
VeskBool cross_under(double a, double b, double a_previous, double b_previous) {
    if (is_na(a) || is_na(b)) return vesk_na;
    return a < b && b_previous <= a_previous ? vesk_true : vesk_false;
}
VeskBool cross_over(double a, double b, double a_previous, double b_previous) {
    return cross_under(b, a, b_previous, a_previous);
}

// Whether fewer than `length` steps have passed since the last true value of a condition,
// judged by the previous step's value; na before the first true value.
VeskBool within(BarsSince& since, VeskBool previous, int64_t length) {
    since.step(is_true(previous));
    return since.count ? vesk_of(*since.count < length) : vesk_na;
}

// A wave's filter period, P times the wave's factor; na for a negative P, which gives no
// wave (a negative product gives none either, by the filter's own rule).
double wave_period(int64_t base, double factor) { return base < 0 ? NaN : double(base) * factor; }

struct State {
    SeriesSource source;
    bool ema_on, cog_on;
    OptInt ema_length, cog_length, window;  ///< always present
    double ema_alpha;
    double fast_period, normal_period, slow_period;
    double fast_amplitude, normal_amplitude, slow_amplitude;
    double fast_offset, slow_offset;
    Trigger trigger;
    int64_t zone_length;
    double divergence_ratio;
    Rgbt colors[color_count];

    // x[0] is replaced after both sums take it (by the EMA, by the centre of gravity), so
    // both are read as they are (see SumRead).
    RmaState ema{.seed_read = SumRead::as_is};
    SmaState cog_denominator;
    FloatSeries x;
    // The three waves are tanh transforms of x at their own periods: the derivative and
    // tanh stages see the same calls in all three, so one serves them, and each wave keeps
    // its own filter.
    TanhStages waves;
    DualPoleFilterState fast_wave, normal_wave, slow_wave;
    // The previous step's waves and crossings; the zero line has no previous value on the
    // first step.
    double fast_previous = NaN, normal_previous = NaN, slow_previous = NaN, zero_previous = NaN;
    VeskBool bearish_previous = vesk_na, bullish_previous = vesk_na;
    ValueWhenState bearish_values, bullish_values;
    FloatSeries triggers;
    KernelWeights yhat0_weights, yhat1_weights;
    BarsSince bearish_zone, bullish_zone;
    bool colors_set = false;

    struct Out {
        OptColor fastBullishColor, normalBullishColor, slowBullishColor, fastBearishColor, normalBearishColor,
            slowBearishColor, c_bullish, c_bearish;
        VeskBool bearishCross = vesk_na, bullishCross = vesk_na;
        VeskBool slowBearishMedianCross = vesk_na, slowBullishMedianCross = vesk_na;
        VeskBool normalBearishMedianCross = vesk_na, normalBullishMedianCross = vesk_na;
        VeskBool fastBearishMedianCross = vesk_na, fastBullishMedianCross = vesk_na;
        double yhat0 = NaN, yhat1 = NaN;
        VeskBool isBearishKernelTrend = vesk_na, isBullishKernelTrend = vesk_na;
        VeskBool isBearishDivZone = vesk_na, isBullishDivZone = vesk_na;
        VeskBool isBearishTriggerWave = vesk_na, isBullishTriggerWave = vesk_na;
        OptInt condition;
    } out;

    explicit State(std::span<const InputValue> in)
        : source(in[in_source].source),
          ema_on(in[in_ema_on].flag),
          cog_on(in[in_cog_on].flag),
          ema_length(in[in_ema_length].integer),
          cog_length(in[in_cog_length].integer),
          window(in[in_window].integer),
          ema_alpha(2.0 / (double(in[in_ema_length].integer) + 1.0)),
          fast_period(wave_period(in[in_period].integer, in[in_fast_factor].real)),
          normal_period(wave_period(in[in_period].integer, in[in_normal_factor].real)),
          slow_period(wave_period(in[in_period].integer, in[in_slow_factor].real)),
          fast_amplitude(in[in_fast_amplitude].real),
          normal_amplitude(in[in_normal_amplitude].real),
          slow_amplitude(in[in_slow_amplitude].real),
          fast_offset(double(in[in_offset].integer)),
          slow_offset(double(wrapping_neg(in[in_offset].integer))),
          trigger(trigger_of(in[in_trigger].text)),
          zone_length(in[in_zone_length].integer),
          divergence_ratio(double(in[in_divergence_ratio].integer) / 100.0) {
        for (std::size_t k = 0; k < color_count; ++k) colors[k] = in[in_first_color + k].color;
    }
};

constexpr OptColor State::Out::* color_outputs[color_count] = {
    &State::Out::fastBullishColor, &State::Out::normalBullishColor, &State::Out::slowBullishColor,
    &State::Out::fastBearishColor, &State::Out::normalBearishColor, &State::Out::slowBearishColor,
    &State::Out::c_bullish,        &State::Out::c_bearish,
};

// -Σ (i + 1) x[i] over the window sum of x, i = 0 .. m - 1; na as soon as a term is na, for
// m <= 0 (the walk 0, -1, ... reads before the current value) and while fewer than m
// values have been seen. The sum is the running one as it is: each value entered before
// this function replaced it.
double centre_of_gravity(SmaState& denominator, const FloatSeries& x, int64_t m) {
    if (m <= 0 || uint64_t(m) > x.size()) return NaN;
    double weighted = 0.0;
    for (int64_t i = 0; i < m; ++i) {
        const double term = double(i + 1) * x[i];
        if (is_na(term)) return NaN;
        weighted = weighted + term;
    }
    const double d = denominator.valid < m ? NaN : window_sum(denominator, x, m, SumRead::as_is);
    return -weighted / d;
}

// The number of the first event of the bar, na without one.
OptInt condition_of(const State::Out& o) {
    const std::pair<VeskBool, int64_t> events[] = {
        {o.bearishCross, 1},           {o.bullishCross, 2},
        {o.slowBearishMedianCross, 5}, {o.slowBullishMedianCross, 6},
        {o.normalBearishMedianCross, 7}, {o.normalBullishMedianCross, 8},
        {o.fastBearishMedianCross, 9}, {o.fastBullishMedianCross, 10},
    };
    for (const auto& [flag, code] : events)
        if (is_true(flag)) return code;
    return std::nullopt;
}

void step(State& s, ScriptFrame& f, const Arg*) {
    State::Out& o = s.out;

    // The processed source: the EMA and the centre of gravity's window sum move on every
    // step; each replaces x[0] when switched on, and history reads see the final values.
    s.x.push(s.source.current_value(f.ctx));
    const double ema = s.ema.step(s.x, s.ema_length, s.ema_alpha);
    if (s.ema_on) s.x.set(ema);
    sma_accumulate(s.cog_denominator, s.x, s.cog_length);
    // Nothing reads the centre of gravity while it is off.
    if (s.cog_on) s.x.set(centre_of_gravity(s.cog_denominator, s.x, *s.cog_length));

    if (!s.colors_set) {
        for (std::size_t k = 0; k < color_count; ++k) o.*color_outputs[k] = s.colors[k];
        s.colors_set = true;
    }

    // The three waves of x, at their own periods.
    tanh_stages_step(s.waves, s.x, s.window);
    const double wave1 = dual_pole_filter_eval(s.fast_wave, s.waves.tanh_values, s.fast_period);
    const double wave2 = dual_pole_filter_eval(s.normal_wave, s.waves.tanh_values, s.normal_period);
    const double wave3 = dual_pole_filter_eval(s.slow_wave, s.waves.tanh_values, s.slow_period);
    const double fast = s.fast_amplitude * wave1 + s.fast_offset;
    const double normal = s.normal_amplitude * wave2 + 0.0;
    const double slow = s.slow_amplitude * wave3 + s.slow_offset;
    double trigger = NaN;
    switch (s.trigger) {
        case Trigger::Fast: trigger = fast; break;
        case Trigger::Normal: trigger = normal; break;
        case Trigger::Slow: trigger = slow; break;
        case Trigger::None: break;
    }

    o.bearishCross = is_true(cross_under(fast, normal, s.fast_previous, s.normal_previous)) && normal > 0
                         ? vesk_true
                         : vesk_false;
    o.bullishCross = is_true(cross_over(fast, normal, s.fast_previous, s.normal_previous)) && normal < 0
                         ? vesk_true
                         : vesk_false;
    const double zero = 0.0;
    o.slowBearishMedianCross = cross_under(slow, zero, s.slow_previous, s.zero_previous);
    o.slowBullishMedianCross = cross_over(slow, zero, s.slow_previous, s.zero_previous);
    o.normalBearishMedianCross = cross_under(normal, zero, s.normal_previous, s.zero_previous);
    o.normalBullishMedianCross = cross_over(normal, zero, s.normal_previous, s.zero_previous);
    o.fastBearishMedianCross = cross_under(fast, zero, s.fast_previous, s.zero_previous);
    o.fastBullishMedianCross = cross_over(fast, zero, s.fast_previous, s.zero_previous);

    // The normal wave at the previous crossing of the same kind.
    const double bearish_value = value_when_prev(s.bearish_values, o.bearishCross, normal);
    const double bullish_value = value_when_prev(s.bullish_values, o.bullishCross, normal);
    const bool bearish_divergence = is_true(o.bearishCross) && normal < s.divergence_ratio * bearish_value;
    const bool bullish_divergence = is_true(o.bullishCross) && normal > s.divergence_ratio * bullish_value;

    s.triggers.push(trigger);
    o.yhat0 = gaussian_eval(s.yhat0_weights, s.triggers, 6, 6);
    o.yhat1 = gaussian_eval(s.yhat1_weights, s.triggers, 3, 2);
    o.isBearishKernelTrend = na_greater(slow, o.yhat0);
    o.isBullishKernelTrend = na_greater(o.yhat0, slow);

    o.isBearishDivZone = within(s.bearish_zone, s.bearish_previous, s.zone_length);
    o.isBullishDivZone = within(s.bullish_zone, s.bullish_previous, s.zone_length);
    o.isBearishTriggerWave =
        bearish_divergence && is_true(o.isBearishDivZone) && is_true(o.isBearishKernelTrend) ? vesk_true : vesk_false;
    o.isBullishTriggerWave =
        bullish_divergence && is_true(o.isBullishDivZone) && is_true(o.isBullishKernelTrend) ? vesk_true : vesk_false;
    o.condition = condition_of(o);

    s.fast_previous = fast;
    s.normal_previous = normal;
    s.slow_previous = slow;
    s.zero_previous = zero;
    s.bearish_previous = o.bearishCross;
    s.bullish_previous = o.bullishCross;
}

constexpr Rgbt bullish{0, 153, 136, 0}, bearish{204, 51, 17, 0};

constexpr InputDef inputs[] = {
    source_input("_24265_input_t1bNo3", "close"),
    bool_input("_24267_input_d5jjnG", false),
    bool_input("_24269_input_Jb07JY", false),
    int_input("_24271_input_z9UZb2", 3),
    bool_input("_24273_input_NuyByH", false),
    int_input("_24275_input_yfUoHM", 6),
    int_input("_24277_input_L1UC6D", 20),
    int_input("_24279_input_4GAeaG", 50),
    str_input("_24283_input_7crQKQ", "Slow"),
    int_input("_24285_input_dE9tOm", 2),
    bool_input("_24287_input_OW6fAO", false),
    bool_input("_24289_input_PvYgho", false),
    int_input("_24291_input_nYZJxK", 0),
    bool_input("_24293_input_iIGvHB", true),
    float_input("_24295_input_0KMYpf", 0.75),
    float_input("_24297_input_V0H4aG", 0.45),
    float_input("_24299_input_zdL9gH", 1.0),
    float_input("_24301_input_pLEOEN", 1.0),
    float_input("_24303_input_bkqTZx", 1.75),
    float_input("_24305_input_y3XXgs", 2.5),
    int_input("_24307_input_Rp3wVY", 30),
    int_input("_24309_input_mcSoZ7", 40),
    bool_input("_24311_input_i68big", false),
    bool_input("_24313_input_pVpigK", false),
    float_input("_24315_input_p1BAAv", 0.5),
    float_input("_24317_input_OQKC0n", 0.75),
    float_input("_24319_input_bwGxl6", -0.5),
    float_input("_24321_input_fp24xZ", -0.75),
    float_input("_24323_input_AVZSPb", 128.0),
    float_input("_24325_input_jrlowd", 64.0),
    float_input("_24327_input_L1cQKa", 2.6),
    float_input("_24329_input_udEoVk", 2.0),
    int_input("_24331_input_VHB8WW", 30),
    int_input("_24333_input_kxzMb7", 8),
    color_input("_24336_input_y23dKD", bullish),
    color_input("_24339_input_Bs9DkF", bullish),
    color_input("_24342_input_KGngP7", bullish),
    color_input("_24345_input_oi5Fl3", bearish),
    color_input("_24348_input_cLnj9l", bearish),
    color_input("_24351_input_x1HFLz", bearish),
    color_input("_24353_input_gPlgbJ", bullish),
    color_input("_24355_input_JRoWAp", bearish),
};
static_assert(std::size(inputs) == 42 && in_first_color + color_count == std::size(inputs));

#define EXPORT(name, kind) {#name, ValueKind::kind, offsetof(State::Out, name)}
constexpr ExportDef exports[] = {
    EXPORT(fastBullishColor, Color),         EXPORT(normalBullishColor, Color),
    EXPORT(slowBullishColor, Color),         EXPORT(fastBearishColor, Color),
    EXPORT(normalBearishColor, Color),       EXPORT(slowBearishColor, Color),
    EXPORT(c_bullish, Color),                EXPORT(c_bearish, Color),
    EXPORT(bearishCross, Bool),              EXPORT(bullishCross, Bool),
    EXPORT(slowBearishMedianCross, Bool),    EXPORT(slowBullishMedianCross, Bool),
    EXPORT(normalBearishMedianCross, Bool),  EXPORT(normalBullishMedianCross, Bool),
    EXPORT(fastBearishMedianCross, Bool),    EXPORT(fastBullishMedianCross, Bool),
    EXPORT(yhat0, Float),                    EXPORT(yhat1, Float),
    EXPORT(isBearishKernelTrend, Bool),      EXPORT(isBullishKernelTrend, Bool),
    EXPORT(isBearishDivZone, Bool),          EXPORT(isBullishDivZone, Bool),
    EXPORT(isBearishTriggerWave, Bool),      EXPORT(isBullishTriggerWave, Bool),
    EXPORT(condition, Int),
};
#undef EXPORT

}  // namespace

const ScriptDef three_wave_script{"Incr_fn_main_87d9fe", true, inputs, {}, exports, script_ops<State, step>(),
                                  no_builtins};

}  // namespace zelto::lib
