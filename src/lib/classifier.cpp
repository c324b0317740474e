// Nearest-neighbour classifier strategy: five normalised features per bar, a training
// label from the source's move over four bars, a Lorentzian-distance neighbour search
// whose labels add up to a prediction, market filters (volatility, regime, ADX) that gate
// it into a held trade direction, EMA and SMA trend filters, two kernel estimates of the
// source, and the entry and exit flags they give.
#include <cstddef>
#include <string>
#include <utility>

#include "lib/bars_since.h"
#include "lib/features.h"
#include "lib/filters.h"
#include "lib/kernels.h"
#include "lib/neighbour_search.h"
#include "lib/scripts.h"
#include "runtime/ta.h"
#include "runtime/var.h"

namespace zelto::lib {

namespace {

constexpr int64_t short_atr_length = 1, long_atr_length = 10;
constexpr int64_t adx_filter_length = 14;
constexpr int64_t long_direction = 1, short_direction = -1, neutral_direction = 0;

// The call-site states of one feature slot: one per kind. A slot's kind is fixed, so only
// its own kind's states ever change.
struct FeatureSlotState {
    NRsiState rsi;
    NWtState wt;
    NCciState cci;
    NAdxState adx;
};

enum class FeatureKind : uint8_t { None, Rsi, Wt, Cci, Adx };

// A slot's kind by its text, matched exactly: "RSI", "WT", "CCI" or "ADX"; any other text
// is none. The text is an input, fixed for the object's life, so it is matched once.
FeatureKind feature_kind(const std::string& text) {
    if (text == "RSI") return FeatureKind::Rsi;
    if (text == "WT") return FeatureKind::Wt;
    if (text == "CCI") return FeatureKind::Cci;
    if (text == "ADX") return FeatureKind::Adx;
    return FeatureKind::None;
}

// The feature of the current bar by the slot's kind; none gives na and touches no state.
// The script hands each body a history of the bar's close, high, low or hlc3 of its own,
// appended on every step: element for element the built-in series, which serve in their
// place.
double feature_value(FeatureSlotState& slot, FeatureKind kind, const ScriptCtx& c, OptInt a, OptInt b) {
    switch (kind) {
        case FeatureKind::Rsi: return n_rsi_eval(slot.rsi, c.close, a, b);
        case FeatureKind::Wt: return n_wt_eval(slot.wt, c.hlc3, a, b);
        case FeatureKind::Cci: return n_cci_eval(slot.cci, c.close, a, b);
        case FeatureKind::Adx: return n_adx_eval(slot.adx, c.high, c.low, c.close, a);
        case FeatureKind::None: break;
    }
    return NaN;
}

// a < b, na while either counter is absent.
VeskBool counter_less(const BarsSince& a, const BarsSince& b) {
    if (!a.count || !b.count) return vesk_na;
    return *a.count < *b.count ? vesk_true : vesk_false;
}

// x[k] of a history of integers, read in place: a copy made on the stack is built by
// parts and then read whole, which stalls the read until the parts are written.
const OptInt& back(const IntSeries& x, std::size_t k) {
    static const OptInt none;
    return k < x.size() ? x.values()[x.size() - 1 - k] : none;
}

// The places of the inputs in the table.
namespace at {
enum : std::size_t {
    source, neighbours, window, features, dynamic_exits = 6, volatility = 9, regime, adx, regime_threshold,
    adx_threshold, first_kind = 14,  // then the kind's two parameters: three inputs per slot
    ema = 29, ema_length, sma, sma_length, kernel_filter, smoothing = 35, lookback, relative_weight, start_at_bar,
    lag,
};
// The inputs that steer nothing exported, kept as given.
constexpr std::size_t drawing[] = {4, 5, 7, 8, 34, 40, 41, 42, 43};
}  // namespace at

struct State {
    // Inputs.
    SeriesSource source;
    int64_t k, w, f;  ///< neighbours, window length, features used
    bool dynamic_exits, use_volatility, use_regime, use_adx, use_ema, use_sma, use_kernel_filter, smoothing;
    double regime_threshold;
    OptInt adx_threshold, ema_length, sma_length, lookback, start_at_bar, lag;
    double relative_weight;
    std::string kinds[classifier_features];
    FeatureKind kind_of[classifier_features];  ///< the kinds' texts matched
    OptInt parameter_a[classifier_features], parameter_b[classifier_features];
    InputValue drawing[std::size(at::drawing)];

    // Call-site states.
    VolatilityFilterState volatility;
    RegimeFilterState regime;
    AdxFilterState adx;
    FeatureSlotState slots[classifier_features];
    RmaState ema;  ///< the trend filters' EMA: the states of the up and down tests see the same calls
    SmaState sma;  ///< and the SMA, likewise
    KernelWeights rational_quadratic, gaussian;
    BarsSince since_long_start, since_short_start, since_bullish_turn, since_bearish_turn;
    NeighbourSearch search;

    // Histories: the source (ADX filter, label, kernels; its built-in series when it is a
    // selector) and what is read bars back.
    FloatSeries list_source_history;  ///< the source's values when it is a list
    FloatSeries estimates;
    IntSeries signals;
    BoolSeries uptrends, downtrends;  ///< whether both trend tests held, read four bars back
    BoolSeries long_starts, short_starts;
    // Read only one bar back, so only the previous bar's value is kept (na at first).
    double previous_smoothed = NaN;
    VeskBool previous_long_armed = vesk_na, previous_short_armed = vesk_na;

    Var<OptInt> signal;
    struct Out {
        double prediction = 0.0;
        OptInt signal;
        OptInt barsHeld = 0;
        double kernelEstimate = NaN;
        VeskBool startLongTrade = vesk_na, startShortTrade = vesk_na, endLongTrade = vesk_na,
                 endShortTrade = vesk_na;
        OptInt backTestStream;
    } out;

    explicit State(std::span<const InputValue> in)
        : source(in[at::source].source), k(in[at::neighbours].integer), w(in[at::window].integer),
          f(in[at::features].integer), dynamic_exits(in[at::dynamic_exits].flag),
          use_volatility(in[at::volatility].flag), use_regime(in[at::regime].flag), use_adx(in[at::adx].flag),
          use_ema(in[at::ema].flag), use_sma(in[at::sma].flag), use_kernel_filter(in[at::kernel_filter].flag),
          smoothing(in[at::smoothing].flag), regime_threshold(in[at::regime_threshold].real),
          adx_threshold(in[at::adx_threshold].integer), ema_length(in[at::ema_length].integer),
          sma_length(in[at::sma_length].integer), lookback(in[at::lookback].integer),
          start_at_bar(in[at::start_at_bar].integer), lag(in[at::lag].integer),
          relative_weight(in[at::relative_weight].real) {
        for (int s = 0; s < classifier_features; ++s) {
            const std::size_t kind = at::first_kind + 3 * std::size_t(s);
            kinds[s] = in[kind].text;
            kind_of[s] = feature_kind(kinds[s]);
            parameter_a[s] = in[kind + 1].integer;
            parameter_b[s] = in[kind + 2].integer;
        }
        for (std::size_t d = 0; d < std::size(at::drawing); ++d) drawing[d] = in[at::drawing[d]];
    }
};

void step(State& s, ScriptFrame& frame, const Arg*) {
    const ScriptCtx& c = frame.ctx;
    State::Out& o = s.out;
    const FloatSeries& source_history = s.source.history(c, s.list_source_history);
    const double v = source_history[0];
    const double close = c.close.last();

    // Market filters. Each switch is fixed for the object's life: a filter whose switch is
    // off gives true, and nothing else reads its state, so its body does not run (no body
    // can fail).
    const VeskBool volatility_ok =
        s.use_volatility ? filter_volatility_eval(s.volatility, short_atr_length, long_atr_length, vesk_true,
                                                  c.high, c.low, c.close)
                         : vesk_true;
    const VeskBool regime_ok =
        s.use_regime ? regime_filter_eval(s.regime, c.ohlc4, vesk_true, s.regime_threshold, c.high, c.low)
                     : vesk_true;
    const VeskBool adx_ok = s.use_adx ? filter_adx_eval(s.adx, &source_history, adx_filter_length,
                                                        s.adx_threshold, vesk_true, c.close, c.high, c.low)
                                      : vesk_true;
    const bool all_filters = is_true(volatility_ok) && is_true(regime_ok) && is_true(adx_ok);

    // Features.
    double x[classifier_features];
    for (int k = 0; k < classifier_features; ++k)
        x[k] = feature_value(s.slots[k], s.kind_of[k], c, s.parameter_a[k], s.parameter_b[k]);
    s.search.append_features(x);

    // The window: the last W + 1 bars of the whole series.
    // Only the current bar index and last bar index are read: the context's cached ones.
    const int64_t last_bar = c.cached_last_bar_index;
    const int64_t window_start = last_bar < s.w ? 0 : saturating_sub(last_bar, s.w);

    // Trend filters. The up and down tests of each average keep a state each, and the two
    // see the same calls and always agree: one call serves both. While a switch is off its
    // tests are true and nothing reads the average, so it does not run.
    const double ema = s.use_ema ? ta_ema(s.ema, c.close, s.ema_length) : NaN;
    const VeskBool ema_uptrend = s.use_ema ? na_greater(close, ema) : vesk_true;
    const VeskBool ema_downtrend = s.use_ema ? na_less(close, ema) : vesk_true;
    const double sma = s.use_sma ? ta_sma(s.sma, c.close, s.sma_length) : NaN;
    const VeskBool sma_uptrend = s.use_sma ? na_greater(close, sma) : vesk_true;
    const VeskBool sma_downtrend = s.use_sma ? na_less(close, sma) : vesk_true;
    s.uptrends.push(vesk_of(is_true(ema_uptrend) && is_true(sma_uptrend)));
    s.downtrends.push(vesk_of(is_true(ema_downtrend) && is_true(sma_downtrend)));

    // Training label: a source that rose over four bars is short, one that fell is long.
    const double v4 = source_history[4];
    const int64_t label = v4 < v ? short_direction : v4 > v ? long_direction : neutral_direction;
    OptInt& signal = s.signal.init([] { return OptInt(neutral_direction); });
    s.search.append_label(label);
    if (int64_t(c.cached_bar_index) >= window_start) o.prediction = s.search.predict(x, s.k, s.w, s.f);

    // Direction: it changes only where the filters let a prediction through.
    if (o.prediction > 0 && all_filters)
        signal = long_direction;
    else if (o.prediction < 0 && all_filters)
        signal = short_direction;
    s.signals.push(signal);
    const OptInt& signal1 = back(s.signals, 1);
    const bool signal_changed = signal1 && signal && *signal != *signal1;
    o.signal = signal;
    o.barsHeld = signal_changed ? 0 : wrapping_add(*o.barsHeld, 1);
    const bool held_four_bars = *o.barsHeld == 4;

    const bool is_long = signal == long_direction, is_short = signal == short_direction;
    const bool new_long = is_long && is_true(ema_uptrend) && is_true(sma_uptrend) && signal_changed;
    const bool new_short = is_short && is_true(ema_downtrend) && is_true(sma_downtrend) && signal_changed;
    const OptInt& signal4 = back(s.signals, 4);
    const bool long_four_bars_ago = signal4 == long_direction && is_true(s.uptrends[4]);
    const bool short_four_bars_ago = signal4 == short_direction && is_true(s.downtrends[4]);

    // Kernel estimates. The smoothed one is read only with the smoothing switch, which is
    // fixed for the object's life; without it neither the estimate nor its history runs.
    const double y = rational_quadratic_eval(s.rational_quadratic, source_history, s.lookback, s.relative_weight,
                                             s.start_at_bar);
    s.estimates.push(y);
    o.kernelEstimate = y;
    const double y1 = s.estimates[1], y2 = s.estimates[2];
    const bool turns_up = y1 < y && y1 < y2;
    const bool turns_down = y < y1 && y2 < y1;
    bool bullish = y > y1, bearish = y < y1, bullish_turn = turns_up, bearish_turn = turns_down;
    if (s.smoothing) {
        // Its lookback is the lookback less the lag; a difference beyond the 64-bit integers
        // is no lookback, and the estimate is then na.
        const double z =
            gaussian_eval(s.gaussian, source_history, checked_sub(*s.lookback, *s.lag), s.start_at_bar);
        const double z1 = std::exchange(s.previous_smoothed, z);
        bullish = z >= y;
        bearish = z <= y;
        bullish_turn = z > y && z1 <= y1;
        bearish_turn = z < y && z1 >= y1;
    }

    // Entries.
    const bool start_long = new_long && is_true(ema_uptrend) && is_true(sma_uptrend) && (!s.use_kernel_filter || bullish);
    const bool start_short =
        new_short && is_true(ema_downtrend) && is_true(sma_downtrend) && (!s.use_kernel_filter || bearish);
    s.long_starts.push(vesk_of(start_long));
    s.short_starts.push(vesk_of(start_short));

    // Exits: strict, or with dynamic exits (allowed only while the trend filters and the
    // smoothing are off, all fixed for the object's life) armed by an entry after the last
    // opposite kernel turn. The armed flags and their counters are read only by dynamic
    // exits, so only then do they run.
    const bool end_long_strict = is_true(s.long_starts[4]) && long_four_bars_ago && held_four_bars;
    const bool end_short_strict = is_true(s.short_starts[4]) && short_four_bars_ago && held_four_bars;
    bool end_long = end_long_strict, end_short = end_short_strict;
    if (s.dynamic_exits && !s.use_ema && !s.use_sma && !s.smoothing) {
        s.since_short_start.step(start_short);
        s.since_bullish_turn.step(bullish_turn);
        s.since_long_start.step(start_long);
        s.since_bearish_turn.step(bearish_turn);
        const VeskBool short_armed1 =
            std::exchange(s.previous_short_armed, counter_less(s.since_short_start, s.since_bullish_turn));
        const VeskBool long_armed1 =
            std::exchange(s.previous_long_armed, counter_less(s.since_long_start, s.since_bearish_turn));
        end_long = turns_down && is_true(long_armed1);
        end_short = turns_up && is_true(short_armed1);
    }

    o.startLongTrade = vesk_of(start_long);
    o.startShortTrade = vesk_of(start_short);
    o.endLongTrade = vesk_of(end_long);
    o.endShortTrade = vesk_of(end_short);
    o.backTestStream = start_long ? OptInt(1) : end_long ? OptInt(2) : start_short ? OptInt(-1)
                                                         : end_short ? OptInt(-2) : std::nullopt;
}

constexpr InputDef inputs[] = {
    source_input("_24066_input_Hd6w3x", "close"),
    int_input("_24068_input_m9Y5rq", 8),
    int_input("_24070_input_wesT9I", 2000),
    int_input("_24072_input_xzTgzK", 5),
    int_input("_24074_input_qcCl0i", 1),
    bool_input("_24076_input_2crX9h", false),
    bool_input("_24078_input_stiQ2v", false),
    bool_input("_24081_input_ZzP6Yv", true),
    bool_input("_24083_input_NvQH85", false),
    bool_input("_24085_input_GaCAGp", true),
    bool_input("_24087_input_IhHudS", true),
    bool_input("_24089_input_DaBhL9", false),
    float_input("_24091_input_l7NmYq", -0.1),
    int_input("_24093_input_HetPBD", 20),
    str_input("_24100_input_0MG3Lv", "RSI"),
    int_input("_24102_input_NAKgiu", 14),
    int_input("_24104_input_9o1HY6", 1),
    str_input("_24106_input_FWocjb", "WT"),
    int_input("_24108_input_u8a7oU", 10),
    int_input("_24110_input_a3vyiL", 11),
    str_input("_24112_input_43S4SM", "CCI"),
    int_input("_24114_input_jQPb5b", 20),
    int_input("_24116_input_oKoG9L", 1),
    str_input("_24118_input_88KbmF", "ADX"),
    int_input("_24120_input_7gWHUt", 20),
    int_input("_24122_input_6MAdDv", 2),
    str_input("_24124_input_HRQHbE", "RSI"),
    int_input("_24126_input_PDp1v8", 9),
    int_input("_24128_input_5E2dAT", 1),
    bool_input("_24148_input_2gCLEe", false),
    int_input("_24150_input_wptJfq", 200),
    bool_input("_24154_input_X9eeiE", false),
    int_input("_24156_input_hzdJC1", 200),
    bool_input("_24160_input_YugH5F", true),
    bool_input("_24162_input_GsmFBJ", true),
    bool_input("_24164_input_uRFwVt", false),
    int_input("_24166_input_yWmm2e", 8),
    float_input("_24168_input_eiiCTv", 8.0),
    int_input("_24170_input_N0mRsi", 25),
    int_input("_24172_input_20rrDN", 2),
    bool_input("_24174_input_UvgPUA", true),
    bool_input("_24176_input_aRn0lf", true),
    bool_input("_24178_input_w93Q8P", false),
    float_input("_24180_input_n1f0ji", 0.0),
};

#define EXPORT(name, kind) {#name, ValueKind::kind, offsetof(State::Out, name)}
constexpr ExportDef exports[] = {
    EXPORT(prediction, Float),     EXPORT(signal, Int),          EXPORT(barsHeld, Int),
    EXPORT(kernelEstimate, Float), EXPORT(startLongTrade, Bool), EXPORT(startShortTrade, Bool),
    EXPORT(endLongTrade, Bool),    EXPORT(endShortTrade, Bool),  EXPORT(backTestStream, Int),
};
#undef EXPORT

}  // namespace

const ScriptDef classifier_script{"Incr_fn_main_49a414", true, inputs, {}, exports, script_ops<State, step>(),
                                  reads({Builtin::High, Builtin::Low, Builtin::Close, Builtin::Hlc3, Builtin::Ohlc4})};

}  // namespace zelto::lib
