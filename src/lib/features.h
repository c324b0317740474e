// The normalised features of the classifier: oscillators of a price series rescaled onto
// 0..1. Each body computes one bar from its call-site state and the caller's history of
// the source (current value last, appended by the caller); every call appends one element
// to every series of the state, so a body runs exactly once per bar and call site. The
// states keep the histories their bodies read back, and no history of a value that
// nothing reads (the smoothed results, the ADX and the wave-trend difference).
#pragma once

#include "lib/directional_movement.h"
#include "lib/historic_range.h"
#include "runtime/ta.h"

namespace zelto::lib {

// The RSI over n1 bars, smoothed by an EMA over n2 bars, divided by 100.
struct NRsiState {
    RmaState ema;
    RsiState rsi;
    FloatSeries rsi_values;  ///< the input of the EMA
};
double n_rsi_eval(NRsiState& st, const FloatSeries& src, OptInt n1, OptInt n2);

// The CCI over n1 bars, smoothed by an EMA over n2 bars and normalised by its historic
// range. The mean deviation takes n1 steps per call, never more than the history holds.
struct NCciState {
    RmaState ema;
    SmaState mean;  ///< the window mean, both of the numerator and of the deviation
    FloatSeries cci_values;  ///< the input of the EMA
    HistoricRange range;
};
double n_cci_eval(NCciState& st, const FloatSeries& src, OptInt n1, OptInt n2);

// The wave-trend difference wt1 - wt2 (channel length n1, average length n2, signal over
// 4 bars), normalised by its historic range. Left out, n1 is 10 and n2 is 11; na stays na.
inline constexpr int64_t n_wt_default_n1 = 10, n_wt_default_n2 = 11;
struct NWtState {
    RmaState esa, distance_average, wt1_average;
    SmaState signal;
    FloatSeries distances, ci_values, wt1_values;  ///< the inputs of the averages
    HistoricRange range;
};
double n_wt_eval(NWtState& st, const FloatSeries& src, OptInt n1 = n_wt_default_n1, OptInt n2 = n_wt_default_n2);

// The ADX over n1 bars divided by 100; the previous close is the close series' own.
struct NAdxState {
    DirectionalMovementState movement;
};
double n_adx_eval(NAdxState& st, const FloatSeries& high, const FloatSeries& low, const FloatSeries& close, OptInt n1);

}  // namespace zelto::lib
