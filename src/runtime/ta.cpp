#include "runtime/ta.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"

namespace zelto {

namespace {

template <bool Highest>
inline bool better(double v, double best) {
    return Highest ? best <= v : best >= v;  // false for a na v: na values are skipped
}

// Two doubles as one vector value: one register where the target has vector registers.
using DoublePair = double __attribute__((vector_size(16)));

// The better of each pair of values, keeping `best` on ties and where v is na.
template <bool Highest>
inline DoublePair better_pair(DoublePair v, DoublePair best) {
    return Highest ? (v > best ? v : best) : (v < best ? v : best);
}
template <bool Highest>
inline double better_of(double v, double best) {
    return Highest ? (v > best ? v : best) : (v < best ? v : best);
}

// The best of x[0] and the `last` values before it (p points at x[0]), ties keeping the
// older value. Eight running bests, two to a register, keep the loop from waiting on
// each comparison, and the values left over go by pairs; the running bests are then
// merged. They hold the walk's value except for the sign of a zero (the only equal values
// that differ), so a zero result is settled by the plain walk.
template <bool Highest>
double window_best(const double* p, int64_t last, double best) {
    const DoublePair start = {best, best};
    DoublePair lanes[4] = {start, start, start, start};
    int64_t j = 1;
    for (; j + 7 <= last; j += 8) {
        const double* q = p - (j + 7);  // p[-(j + 7)] ... p[-j]
        for (int k = 0; k < 4; ++k) {
            DoublePair v;
            std::memcpy(&v, q + 2 * k, sizeof v);
            lanes[k] = better_pair<Highest>(v, lanes[k]);
        }
    }
    for (int k = 0; j + 1 <= last; j += 2, ++k) {  // at most three pairs
        DoublePair v;
        std::memcpy(&v, p - (j + 1), sizeof v);
        lanes[k] = better_pair<Highest>(v, lanes[k]);
    }
    lanes[0] = better_pair<Highest>(lanes[1], lanes[0]);
    lanes[2] = better_pair<Highest>(lanes[3], lanes[2]);
    lanes[0] = better_pair<Highest>(lanes[2], lanes[0]);
    double fast = better_of<Highest>(lanes[0][1], lanes[0][0]);
    if (j <= last) fast = better_of<Highest>(p[-j], fast);
    if (fast != 0) return fast;
    for (j = 1; j <= last; ++j)
        if (better<Highest>(p[-j], best)) best = p[-j];
    return best;
}

// The best of x[0] and the values before it within the window, skipping na and offsets
// before the start of the history. A na current value fails every comparison, so the
// result is na.
template <bool Highest>
double extreme(HighLowState& st, const FloatSeries& x, OptInt length) {
    const int64_t n = st.calls = wrapping_add(st.calls, 1);
    if (!length || negative_length(length)) return NaN;
    const int64_t len = *length;
    if (st.warm_up && n < len) return NaN;
    double best = x[0];
    if (len >= 1) {
        if (is_na(best)) return NaN;
        // Offsets past the start of the history read nothing: stop there.
        const int64_t last = std::min<int64_t>(len - 1, int64_t(x.size()) - 1);
        return window_best<Highest>(x.values().data() + (x.size() - 1), last, best);
    }
    // A length of 0 walks 1, 0, -1: offsets 1 and 0.
    for (double v : {x[1], x[0]})
        if (better<Highest>(v, best)) best = v;
    return best;
}

// The weight len × k as the integer product where it fits, else in floating point, so
// that no length overflows it.
double wma_weight(int64_t len, int64_t k) {
    if (OptInt p = checked_mul(len, k)) return double(*p);
    return double(len) * double(k);
}

// The WMA of the `len` values from `current` back: weight(len - j) for the value j bars
// back; na when any of them is na.
template <class Weight>
double weighted_mean(const double* current, int64_t len, Weight weight) {
    double numerator = 0.0, denominator = 0.0;
    for (int64_t j = 0; j < len; ++j) {
        const double v = current[-j];
        if (is_na(v)) return NaN;
        const double w = weight(len - j);
        numerator = numerator + v * w;
        denominator = denominator + w;
    }
    return numerator / denominator;
}

}  // namespace

double ta_highest(HighLowState& st, const FloatSeries& x, OptInt length) { return extreme<true>(st, x, length); }
double ta_lowest(HighLowState& st, const FloatSeries& x, OptInt length) { return extreme<false>(st, x, length); }

double ta_rma(RmaState& st, const FloatSeries& x, OptInt length) { return st.step(x, length, rma_alpha(length)); }
double ta_ema(RmaState& st, const FloatSeries& x, OptInt length) { return st.step(x, length, ema_alpha(length)); }

// A window sum formed anew, on a call whose length is not the previous call's.
//
// Up to `direct_window` values it adds them, the oldest first, as a sum begun at the
// window's first value would: a window of 1 is its value, a sum of non-negative values is
// never negative (nor one of non-positive values positive, nor one of zeros other than 0),
// and a call does at most 64 additions. A longer window is the difference of two prefix
// sums of the history, which the state keeps from its first long window on and extends by
// the values since its last one: each value is added once over the run, so lengths that
// alternate between 1 and the whole history stay linear in the calls.
//
// A difference of prefix sums rounds at the size of the history's sum, not the window's:
// over n values of like size it is off by about 2 eps × n / L of the window's sum, while a
// running sum of one length may drift by eps of the window's sum on each of n calls. The
// prefix sums never decrease over non-negative values, so their difference is never
// negative; likewise for non-positive values, and over zeros it is 0. A short window is
// where n / L is large (a window of 1 would lose the value itself to a long history),
// hence the direct sum below the cut; past it the loss stays under eps × n / 32 of the
// sum, for work that is bounded per call.

namespace {

// A value as the finite values' sum takes it: na and infinities as 0.
inline double finite_part(double v) { return std::isfinite(v) ? v : 0.0; }

// Notes the position of v in `plus` or `minus` when it is an infinity of that sign.
inline void note_infinity(int64_t& plus, int64_t& minus, double v, int64_t position) {
    if (std::isinf(v)) [[unlikely]]
        (v > 0 ? plus : minus) = position;
}
inline void note_infinity(SmaState& st, double v, int64_t position) {
    note_infinity(st.latest_plus_infinity, st.latest_minus_infinity, v, position);
}

}  // namespace

void PrefixSums::extend(const LargeVector<double>& values, std::size_t end) {
    if (finite.empty()) finite.push_back(0.0);
    if (end < finite.size()) return;
    // Room for the rest of a collect run too, so that the extensions of a run do not grow
    // the vector again.
    reserve_room(finite, end + 1 - finite.size() + collect_steps_left());
    for (std::size_t k = finite.size() - 1; k < end; ++k) {
        const double v = values[k];
        note_infinity(latest_plus_infinity, latest_minus_infinity, v, int64_t(k));
        finite.push_back(finite.back() + finite_part(v));
    }
}

namespace {

constexpr uint64_t direct_window = 64;

// The window sum of `st` once its finite values sum to `finite`, the window ending at
// position `current` with `length` values (none for 0, every value since the sum began
// for a negative length): an infinity of the window makes it that infinity, both make it
// na.
double window_of(const SmaState& st, int64_t current, int64_t length, double finite) {
    // No overflow: the current position is at least -1 and the length at least 0.
    const auto in_window = [&](int64_t position) { return position >= 0 && (length < 0 || position > current - length); };
    const bool plus = in_window(st.latest_plus_infinity), minus = in_window(st.latest_minus_infinity);
    if (plus || minus) return plus && minus ? NaN : plus ? HUGE_VAL : -HUGE_VAL;
    return finite;
}

// A finite values' sum past the largest float runs on at 2^-64 of its size (SmaState::wide),
// where each step rounds as it would with a wider exponent: a power of 2 scales every value
// exactly but those below 2^-958, which round away beside such a sum anyway.
constexpr double wide_scale = 0x1p-64, wide_unscale = 0x1p64;

// Sets the window sum of `st` from the sum of its finite values, `scaled` at 2^-64 of their
// size where `wide`.
void set_window_sum(SmaState& st, int64_t current, int64_t length, double finite, bool wide, double scaled) {
    st.wide = wide;
    st.finite = wide ? scaled : finite;
    st.sum = window_of(st, current, length, finite);
}

// Sets the sum of the last `length` values of `x` (na as 0), its infinities apart; 0 for a
// length below 1, which has no window.
void form_window_sum(SmaState& st, const FloatSeries& x, int64_t length) {
    st.latest_plus_infinity = st.latest_minus_infinity = -1;
    const std::size_t n = x.size();
    const int64_t last = int64_t(n) - 1;
    if (length <= 0 || n == 0) return set_window_sum(st, last, length, 0.0, false, 0.0);
    const std::size_t len = std::size_t(std::min<uint64_t>(uint64_t(length), n));  // past the start: na, 0
    const double* const current = x.values().data() + last;
    double finite = 0.0;
    if (len <= direct_window) {
        for (std::size_t j = len; j-- > 0;) {
            const double v = current[-std::ptrdiff_t(j)];
            note_infinity(st, v, last - int64_t(j));
            finite = finite + finite_part(v);
        }
    } else {
        if (!st.prefix) st.prefix = std::make_unique<PrefixSums>();
        // The values before the current one: only the current value may still be set again.
        st.prefix->extend(x.values(), n - 1);
        st.latest_plus_infinity = st.prefix->latest_plus_infinity;
        st.latest_minus_infinity = st.prefix->latest_minus_infinity;
        note_infinity(st, *current, last);
        finite = st.prefix->finite_between(n - len, n - 1) + finite_part(*current);
    }
    if (std::isfinite(finite)) [[likely]]
        return set_window_sum(st, last, length, finite, false, 0.0);
    // Past the largest float, or a prefix sum that passed it: the window's finite values are
    // added again at 2^-64 of their size.
    double scaled = 0.0;
    for (std::size_t j = len; j-- > 0;) scaled = scaled + finite_part(current[-std::ptrdiff_t(j)]) * wide_scale;
    finite = scaled * wide_unscale;
    set_window_sum(st, last, length, finite, !std::isfinite(finite), scaled);
}

}  // namespace

void sma_run_apart(SmaState& st, const FloatSeries& x, int64_t length) {
    const double v = x[0], old = x[length];
    const int64_t current = int64_t(x.size()) - 1;
    note_infinity(st, v, current);
    const double in = finite_part(v), out = finite_part(old);
    double scaled;
    if (!st.wide) {
        const double base = std::isfinite(st.sum) ? st.sum : st.finite;
        double finite = base + in;
        finite = finite - out;
        if (std::isfinite(finite)) [[likely]]
            return set_window_sum(st, current, length, finite, false, 0.0);
        scaled = base * wide_scale;
    } else {
        scaled = st.finite;
    }
    scaled = scaled + in * wide_scale;
    scaled = scaled - out * wide_scale;
    const double finite = scaled * wide_unscale;
    set_window_sum(st, current, length, finite, !std::isfinite(finite), scaled);
}

double sma_accumulate_new_length(SmaState& st, const FloatSeries& x, int64_t length) {
    const double v = x[0];
    if (!is_na(v)) st.valid = wrapping_add(st.valid, 1);
    st.latest_length = length;
    form_window_sum(st, x, length);
    return v;
}

double RmaState::step_with_new_length(const FloatSeries& s, bool given, int64_t length, double alpha) {
    return recurse(s, sma_accumulate_new_length(seed, s, length), given ? OptInt(length) : std::nullopt, alpha);
}

double RmaState::step_apart(const FloatSeries& s, bool given, int64_t length, double alpha) {
    sma_run_apart(seed, s, length);
    return recurse(s, s[0], given ? OptInt(length) : std::nullopt, alpha);
}

double window_sum_by_sign(SmaState& st, const FloatSeries& x, int64_t length) {
    const double sum = st.sum, v = x[0];
    const bool positive = sum > 0;
    if (!positive && !(sum < 0)) return sum;  // 0, or na
    if (positive ? v > 0 : v < 0) return sum;
    // The values before the current one are final: extend the positions over them.
    const int64_t current = int64_t(x.size()) - 1;
    const double* const values = x.values().data();
    int64_t latest_positive = st.latest_positive, latest_negative = st.latest_negative;
    for (int64_t k = st.scanned; k < current; ++k) {
        latest_positive = values[k] > 0 ? k : latest_positive;
        latest_negative = values[k] < 0 ? k : latest_negative;
    }
    st.latest_positive = latest_positive;
    st.latest_negative = latest_negative;
    st.scanned = std::max(st.scanned, current);
    // No overflow: the current position is at least -1 and the length at least 1.
    return (positive ? latest_positive : latest_negative) > current - length ? sum : 0.0;
}

double ta_wma(const FloatSeries& x, OptInt length) {
    if (!length || *length <= 0) return NaN;
    const int64_t len = *length;
    // A window that reaches before the first element is na: answer before scanning.
    if (uint64_t(len) > x.size()) return NaN;
    const double* const current = x.values().data() + (x.size() - 1);
    // Where len × len fits, every weight len × (len - j) is an exact integer product.
    if (checked_mul(len, len)) return weighted_mean(current, len, [len](int64_t k) { return double(len * k); });
    return weighted_mean(current, len, [len](int64_t k) { return wma_weight(len, k); });
}

// The series of a state start the bar and set its value with one append (`push`): nothing
// reads them between the two.

double ta_hma(HmaState& st, const FloatSeries& x, OptInt length) {
    if (!length) {
        // Every stage is na; there is no length to halve or take the root of.
        st.intermediate.push(NaN);
        return NaN;
    }
    const double lf = double(*length);
    const double a = ta_wma(x, saturating_f64_to_i64(lf * 0.5));
    const double b = ta_wma(x, length);
    st.intermediate.push((a + a) - b);
    if (negative_length(length)) return NaN;
    return ta_wma(st.intermediate, saturating_f64_to_i64(std::sqrt(lf)));
}

double ta_atr(AtrState& st, OptInt length, const FloatSeries& high, const FloatSeries& low, const FloatSeries& close) {
    const double h = high[0], l = low[0];
    const bool first = high.size() < 2 || low.size() < 2 || close.size() < 2 || is_na(high[1]) || is_na(low[1]) ||
                       is_na(close[1]);
    return atr_of_true_range(st, first ? h - l : true_range(h, l, close[1]), length);
}

double atr_of_true_range(AtrState& st, double tr, OptInt length) {
    st.true_range.push(tr);
    return st.rma.step(st.true_range, length, rma_alpha(length));
}

double ta_rsi(RsiState& st, const FloatSeries& x, OptInt length) {
    const double u = x[0] - x[1];
    const double d = x[1] - x[0];
    st.gains.push(is_na(u) ? NaN : (0 <= u ? u : 0.0));
    const double up = st.gains_rma.step(st.gains, length, rma_alpha(length));
    st.losses.push(is_na(d) ? NaN : (0 <= d ? d : 0.0));
    const double down = st.losses_rma.step(st.losses, length, rma_alpha(length));
    const double rs = up / down;
    return 100 - 100 / (1 + rs);
}

double value_when_prev(ValueWhenState& st, VeskBool condition, double value) {
    if (!st.initialized) {
        st.values = VeskArrayF64();
        st.initialized = true;
    }
    if (!st.values) fail_missing("the captured values of value_when_prev");
    if (condition == vesk_true) st.values->unshift(value);
    return st.values->size() >= 2 ? st.values->get(1) : NaN;
}

}  // namespace zelto
