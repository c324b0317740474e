// Technical-analysis built-ins. A built-in with memory gets one call-site state per place
// in a script that calls it, so two calls never share history. Series arguments are the
// caller's series with the current value already set; a length is an optional integer
// (absent = na). A negative length has no window: every windowed result is na for it,
// while the call still moves the state as any other call does. The averages are na at a
// length of 0 too, also after calls with other lengths. A window sum, and so a mean, is
// that of the window's last values whatever lengths the calls before had. Warm-up flags
// are set at construction and never cleared.
#pragma once

#include <cmath>
#include <limits>
#include <memory>

#include "runtime/series.h"

namespace zelto {

struct HighLowState {
    bool warm_up = true;
    int64_t calls = 0;
};

// The running sums of the values of a series before its current one, which a window sum
// takes up once it must form a long window anew (see sma_accumulate). Infinities are kept
// apart by their latest positions, so that one of them leaves the later windows as it
// leaves a direct sum: a finite window never reads it.
struct PrefixSums {
    LargeVector<double> finite;  ///< finite[k]: the values 0 .. k - 1, na and infinities as 0
    int64_t latest_plus_infinity = -1, latest_minus_infinity = -1;  ///< positions; -1: none

    // Covers the values before position `end` of `values`, from where it stopped.
    void extend(const LargeVector<double>& values, std::size_t end);
    // The sum of the finite values at positions begin .. end - 1 (na and infinities as 0),
    // both within what it covers.
    double finite_between(std::size_t begin, std::size_t end) const { return finite[end] - finite[begin]; }
};

// A window sum keeps the infinities of its window apart from its finite values: `sum` is
// that of the finite values (na counted as 0) while the window holds no infinity, plus
// infinity while it holds a +inf, minus infinity while it holds a -inf and na while it
// holds both. So an infinity leaves the sum when it leaves the window, as it leaves a sum
// formed anew, where inf - inf would leave na for good.
struct SmaState {
    bool warm_up = true;
    bool wide = false;  ///< whether `finite` is kept at 2^-64 of its size (see there)
    int64_t valid = 0;  ///< non-na current values seen, over every call
    double sum = 0.0;   ///< the running window sum, as above; read by window_sum
    // While `sum` is not finite, the sum of the window's finite values, na and infinities as
    // 0 (while it is, `sum` is that sum and this one is not kept). Where that sum passes the
    // largest float, `wide` is set and this is the sum at 2^-64 of its size, so that it comes
    // back when the values that took it past have left.
    double finite = 0.0;
    // The positions in the series of the latest +inf and -inf that entered the sum, -1 for
    // none; each is in the window while it has not left (see sma_run).
    int64_t latest_plus_infinity = -1, latest_minus_infinity = -1;
    // The latest call's length, an absent one read as 0: the two move the sum alike (the
    // current value leaves as it enters) and neither has a mean. Before the first call it
    // is the most negative length: with a negative length nothing leaves, so calls of it
    // before the first would have left the sum at 0, as it is.
    int64_t latest_length = std::numeric_limits<int64_t>::min();
    std::unique_ptr<PrefixSums> prefix;  ///< made by the first long window formed anew
    // The positions of the latest positive and negative values before position `scanned` of
    // the series (an infinity by its sign; na and zeros are neither), -1 for none: what the
    // sum's reader finds when the values nearest its current one leave the window's sign
    // open (see window_sum). Each value is read once over a run.
    int64_t scanned = 0, latest_positive = -1, latest_negative = -1;

    // Whether a call with `length` keeps the latest call's length.
    bool keeps(OptInt length) const { return length.value_or(0) == latest_length; }
};

// How a reader takes a window sum. By its window's sign (window_sum) where the series
// still holds the values the sum took. As it is, the stored running sum, where the caller
// replaces the series' current value after the sum takes it: each value then enters as it
// was taken and leaves, `length` calls later, as it was replaced, so the sum is no window
// of the series' values and their signs say nothing of it. Read by them, a sum of real
// size could become 0 (and a centre of gravity over it an infinity). Infinities count by
// their positions there too: one that was taken makes the sum infinite for the `length`
// calls its position is in the window, whatever replaced it, and a value replaced by an
// infinity leaves taking nothing off, as one replaced by na does, so that what it entered
// as stays in the sum.
enum class SumRead : bool { by_sign, as_is };

// The recursive average behind ta_rma (alpha 1/L), ta_ema (alpha 2/(L + 1)), the ATR and
// the RSI. The seed is a simple average kept current on every call, so that a restart
// after an na result begins from the mean of the latest window.
struct RmaState {
    bool warm_up = true;
    // How the seed's sum is read: with its window's sign unless the caller replaces the
    // series' current value after the step (see SumRead).
    SumRead seed_read = SumRead::by_sign;
    int64_t calls = 0;
    SmaState seed;
    double previous = NaN;

    inline double step(const FloatSeries& s, OptInt length, double alpha);
    // `step` on a call whose length is not the latest call's, out of line. The length
    // comes as its two parts, whether it is given and its value (0 when not), in
    // registers (see sma_accumulate_new_length).
    [[gnu::noinline]] double step_with_new_length(const FloatSeries& s, bool given, int64_t length, double alpha);
    // `step` on a call whose seed's sum is not finite (see sma_run_apart), likewise.
    [[gnu::noinline]] double step_apart(const FloatSeries& s, bool given, int64_t length, double alpha);

private:
    // The rest of a step, once the seed has taken the current value v of s.
    inline double recurse(const FloatSeries& s, double v, OptInt length, double alpha);
};

struct AtrState {
    RmaState rma;
    FloatSeries true_range;
};

struct RsiState {
    RmaState gains_rma, losses_rma;
    FloatSeries gains, losses;
};

struct HmaState {
    FloatSeries intermediate;
};

struct ValueWhenState {
    std::optional<VeskArrayF64> values;
    bool initialized = false;
};

double ta_highest(HighLowState& st, const FloatSeries& x, OptInt length);
double ta_lowest(HighLowState& st, const FloatSeries& x, OptInt length);
double ta_wma(const FloatSeries& x, OptInt length);
double ta_hma(HmaState& st, const FloatSeries& x, OptInt length);
double ta_rma(RmaState& st, const FloatSeries& x, OptInt length);
double ta_ema(RmaState& st, const FloatSeries& x, OptInt length);
double ta_atr(AtrState& st, OptInt length, const FloatSeries& high, const FloatSeries& low, const FloatSeries& close);
// The true range of a bar with high h and low l against the previous close c1: the
// largest of h - l, |h - c1| and |l - c1|.
inline double true_range(double h, double l, double c1) {
    return na_max(na_max(h - l, std::fabs(h - c1)), std::fabs(l - c1));
}
// The average of true ranges formed by the caller: appends `tr` and smooths it as ta_atr
// does.
double atr_of_true_range(AtrState& st, double tr, OptInt length);
double ta_rsi(RsiState& st, const FloatSeries& x, OptInt length);
// The value captured at the previous true condition, counting the current bar.
double value_when_prev(ValueWhenState& st, VeskBool condition, double value);

// A length that spans no window: the windowed results are na for it.
inline bool negative_length(OptInt length) { return length && *length < 0; }
// A length an average cannot divide by: a negative one, and 0. Its mean is na, whatever
// lengths the calls before it had.
inline bool no_average_length(OptInt length) { return length && *length <= 0; }

// The alphas of the two recursive averages; na for an absent length. The sum length + 1
// wraps only for the largest length, whose warm-up never ends: that alpha is never used.
inline double rma_alpha(OptInt length) { return length ? 1.0 / double(*length) : NaN; }
inline double ema_alpha(OptInt length) { return length ? 2.0 / double(wrapping_add(*length, 1)) : NaN; }

// The two halves of ta_sma, which the recursive averages' seed needs apart: the window
// sum moves on every call, the mean is taken only when it is the result. The current
// value is returned for callers that read it too.
//
// While the length stays the same, the sum runs: the current value enters and the one
// `length` back leaves. A call with another length forms its window's sum anew, since the
// running sum of the old length holds other values; from there it runs again. That call
// goes out of line, so that a fixed length's path holds no call.
//
// An infinity is in the window from the call it enters on until the one its position
// leaves on (`length` calls later; a length of 0, or an absent one, lets it leave as it
// enters, and a negative one never). A value leaving as an infinity takes nothing off the
// finite values' sum, as na takes nothing off it: one that entered so was never in it.
//
// The step runs inline where it adds and takes off numbers and its sum stays finite: it is
// then (sum + v) - old. A step where na or an infinity enters or leaves, or where the window
// holds an infinity, makes that sum na or infinite, and so does a sum of finite values past
// the largest float (which is then inf until it fits again): such a step goes out of line
// (sma_run_apart), which counts na as 0 and keeps the infinities apart. So one test on the
// sum formed stands for the two tests of na, and the numbers keep their bits.
//
// The count of non-na values, then the sum's step where it stays finite (true); where it
// does not, the step is left to sma_run_apart, which takes it from the start (false).
inline bool sma_run_finite(SmaState& st, const FloatSeries& x, OptInt length, double v) {
    if (!is_na(v)) st.valid = wrapping_add(st.valid, 1);
    const double old = length ? x[*length] : x[0];
    double sum = st.sum + v;
    sum = sum - old;
    // sum - sum is 0 for a finite sum and na for an infinite or na one.
    if (is_na(sum - sum)) [[unlikely]]
        return false;
    st.sum = sum;
    return true;
}
// The length comes as an integer, 0 for an absent one, which moves the sum alike.
[[gnu::noinline]] void sma_run_apart(SmaState& st, const FloatSeries& x, int64_t length);
inline double sma_run(SmaState& st, const FloatSeries& x, OptInt length) {
    const double v = x[0];
    if (!sma_run_finite(st, x, length, v)) [[unlikely]]
        sma_run_apart(st, x, length.value_or(0));
    return v;
}
// A call whose length is not the latest call's (read as SmaState reads it): the sum of its
// window, formed anew. A first call is one, but for the most negative length: its window,
// in a history that begins with it, holds its one value, as the running sum would. A
// length below 1 has no window and no mean: its sum is 0. The length comes as an integer,
// in a register, where an optional passed on would be copied through memory on every
// call, also on the calls that keep their length.
[[gnu::noinline]] double sma_accumulate_new_length(SmaState& st, const FloatSeries& x, int64_t length);
inline double sma_accumulate(SmaState& st, const FloatSeries& x, OptInt length) {
    if (!st.keeps(length)) [[unlikely]]
        return sma_accumulate_new_length(st, x, length.value_or(0));
    return sma_run(st, x, length);
}
// The sum of the window of `length` (1 or more) that ends at the current value of `x`, the
// series of the latest call, with the sign of the window's values: 0 where none of them
// is positive and the sum is, or none is negative and the sum is. A running sum keeps the
// rounding residue of values that have left, so a window of zeros would sum to about
// ±1e-17 and one of non-negative values could sum below 0; a sum formed anew has its
// window's sign already. The stored sum keeps its bits, so that later windows run on as
// they did, and a na sum (a window with both infinities) is na.
//
// The current value, or the one before it, settles most calls (a product is na past the
// start of the history, and 0 where it underflows: neither settles a call); the test has
// no branch of its own, since the signs of an oscillator near 0 come and go. The rest go
// out of line, so that the recursive averages, which read their seed's sum only on a
// restart, keep the fixed length's path as it was.
[[gnu::noinline]] double window_sum_by_sign(SmaState& st, const FloatSeries& x, int64_t length);
inline double window_sum(SmaState& st, const FloatSeries& x, int64_t length) {
    const double sum = st.sum;
    if ((sum * x[0] > 0) | ((sum * x[1] > 0) & (length >= 2))) [[likely]]
        return sum;
    return window_sum_by_sign(st, x, length);
}
// The window sum as `read` takes it.
inline double window_sum(SmaState& st, const FloatSeries& x, int64_t length, SumRead read) {
    return read == SumRead::as_is ? st.sum : window_sum(st, x, length);
}
inline double sma_mean(SmaState& st, const FloatSeries& x, OptInt length, SumRead read = SumRead::by_sign) {
    if (!length || no_average_length(length)) return NaN;
    if (st.warm_up && st.valid < *length) return NaN;
    return window_sum(st, x, *length, read) / double(*length);
}
inline double ta_sma(SmaState& st, const FloatSeries& x, OptInt length) {
    sma_accumulate(st, x, length);
    return sma_mean(st, x, length);
}

// The seed advances on every call, so its sum always holds the latest window; a seed that
// moved only on seed calls would subtract values it never added on a restart. A call with
// a new length leaves by a tail call, so that ta_rma and ta_ema need no frame of their own.
inline double RmaState::step(const FloatSeries& s, OptInt length, double alpha) {
    if (!seed.keeps(length)) [[unlikely]]
        return step_with_new_length(s, length.has_value(), length.value_or(0), alpha);
    const double v = s[0];
    if (!sma_run_finite(seed, s, length, v)) [[unlikely]]
        return step_apart(s, length.has_value(), length.value_or(0), alpha);
    return recurse(s, v, length, alpha);
}

inline double RmaState::recurse(const FloatSeries& s, double v, OptInt length, double alpha) {
    const int64_t n = calls = wrapping_add(calls, 1);
    double result;
    // A negative length, or 0, takes the seed, whose mean is na for it. The result is what
    // the next call recurses from, so after such a length that call starts from the seed.
    if ((warm_up && length && n < *length) || is_na(previous) || no_average_length(length))
        result = sma_mean(seed, s, length, seed_read);
    else
        result = (previous * (1 - alpha)) + (v * alpha);
    previous = result;
    return result;
}

}  // namespace zelto
