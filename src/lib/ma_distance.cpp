// Moving-average distance oscillator: the source smoothed three times in a row by one
// chosen average (v1), v1 smoothed once more by a second (v2), their distance raw and
// scaled into its 70-bar range, the 7-bar extremes of v1 and the bar's open-close midpoint.
#include <cstddef>
#include <string>

#include "lib/moving_average.h"
#include "lib/scripts.h"

namespace zelto::lib {

namespace {

constexpr MaName kinds[] = {{"SMA", MaKind::Sma}, {"EMA", MaKind::Ema}, {"RMA", MaKind::Rma}, {"WMA", MaKind::Wma}};

struct State {
    OptInt fast_length, slow_length;  ///< always present
    std::string fast_kind, slow_kind;
    SeriesSource source;
    Rgbt up_color, down_color;  ///< accepted and stored; read by nothing
    MovingAverageState first, second, third, slow;
    HighLowState dist_low, dist_high, v1_high, v1_low;
    FloatSeries list_source;  ///< a list source's values, the first average's input
    FloatSeries dist, v1;     ///< the inputs of the extremes; v1 also the slow average's
    struct Out {
        double v1 = NaN, v2 = NaN, dist = NaN, ndist = NaN, h = NaN, l = NaN, midp = NaN;
    } out;

    explicit State(std::span<const InputValue> in)
        : fast_length(in[0].integer),
          slow_length(in[1].integer),
          fast_kind(in[3].text),
          slow_kind(in[4].text),
          source(in[2].source),
          up_color(in[5].color),
          down_color(in[6].color),
          first(ma_kind(fast_kind, kinds)),
          second(first.kind),
          third(first.kind),
          slow(ma_kind(slow_kind, kinds)) {}
};

void step(State& s, ScriptFrame& f, const Arg*) {
    const FloatSeries& volume = f.ctx.volume;  // read by no kind of this script
    // The first average's inputs are the source's history, and the slow one's the history
    // of v1 the 7-bar extremes read: each kept once, not again in the average's own series.
    const FloatSeries& source = s.source.history(f.ctx, s.list_source);
    const double a1 = moving_average_of(s.first, source, s.fast_length, volume);
    const double a2 = moving_average(s.second, a1, s.fast_length, volume);
    const double v1 = moving_average(s.third, a2, s.fast_length, volume);
    s.v1.push(v1);
    const double v2 = moving_average_of(s.slow, s.v1, s.slow_length, volume);
    const double dist = v2 - v1;
    s.dist.push(dist);
    const double lo = ta_lowest(s.dist_low, s.dist, 70);
    const double hi = ta_highest(s.dist_high, s.dist, 70);
    auto& o = s.out;
    o.v1 = v1;
    o.v2 = v2;
    o.dist = dist;
    // The script takes the lowest of dist over 70 bars a second time for the divisor: a
    // state that sees the same calls gives the same value, so `lo` serves there too.
    o.ndist = (dist - lo) / (hi - lo);  // a flat window is 0 / 0, na
    o.h = ta_highest(s.v1_high, s.v1, 7);
    o.l = ta_lowest(s.v1_low, s.v1, 7);
    o.midp = (f.ctx.open.last() + f.ctx.close.last()) * 0.5;
}

constexpr InputDef inputs[] = {
    int_input("_23800_input_AvlkSq", 7),
    int_input("_23802_input_1ykuUq", 12),
    source_input("_23804_input_XmZWXS", "close"),
    str_input("_23806_input_cKiuCf", "EMA"),
    str_input("_23808_input_QNlmTl", "EMA"),
    color_input("_23810_input_7PRTRP", {255, 200, 0, 0}),
    color_input("_23812_input_oBfsXX", {255, 0, 119, 0}),
};

using Out = State::Out;
constexpr ExportDef exports[] = {
    {"v1", ValueKind::Float, offsetof(Out, v1)},       {"v2", ValueKind::Float, offsetof(Out, v2)},
    {"dist", ValueKind::Float, offsetof(Out, dist)},   {"ndist", ValueKind::Float, offsetof(Out, ndist)},
    {"h", ValueKind::Float, offsetof(Out, h)},         {"l", ValueKind::Float, offsetof(Out, l)},
    {"midp", ValueKind::Float, offsetof(Out, midp)},
};

}  // namespace

const ScriptDef ma_distance_script{"Incr_fn_main_be8a4a", true, inputs, {}, exports, script_ops<State, step>(),
                                   reads({Builtin::Open, Builtin::Close})};

}  // namespace zelto::lib
