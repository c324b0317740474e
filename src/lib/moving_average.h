// The moving average a script chooses by name, over the runtime's averages. Each script
// names the kinds it offers; a text it does not name selects none, and the average is
// then na on every bar with no state changing. The kind is an input, fixed when the
// script is built, so it is matched once and each call runs only its own average.
#pragma once

#include <span>
#include <string_view>

#include "runtime/ta.h"

namespace zelto::lib {

enum class MaKind : uint8_t { None, Sma, Ema, Rma, Wma, Hma, Vwma };

struct MaName {
    const char* text;
    MaKind kind;
};

// The kind of the first name equal to `text` (exact, case-sensitive); None without one.
MaKind ma_kind(std::string_view text, std::span<const MaName> names);

// One call site's state. Only the parts of its kind ever change.
struct MovingAverageState {
    MaKind kind = MaKind::None;
    FloatSeries values;               ///< the values the call received, one per call
    SmaState sma;                     ///< Sma
    RmaState recursive;               ///< Ema (alpha 2/(n + 1)), Rma (alpha 1/n)
    HmaState hma;                     ///< Hma
    FloatSeries weighted;             ///< Vwma: value × volume, one per call
    SmaState numerator, denominator;  ///< Vwma: means of the weighted values and of the volumes

    explicit MovingAverageState(MaKind k = MaKind::None) : kind(k) {}
};

// One call: the average of `x` (this bar's value) by the state's kind with `length`.
// `volume` is the built-in volume series with this bar's volume last; only Vwma reads it.
double moving_average(MovingAverageState& st, double x, OptInt length, const FloatSeries& volume);
// The same where the caller keeps the values the call receives, one per call with this
// bar's last: `values` stands in for the state's own series, which would hold the same
// (a kind of none is na, as there).
double moving_average_of(MovingAverageState& st, const FloatSeries& values, OptInt length,
                         const FloatSeries& volume);

}  // namespace zelto::lib
