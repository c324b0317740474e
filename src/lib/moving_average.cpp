/*
 * Matches a kind name once and routes each call to the one runtime average of that kind.
 * moving_average keeps the values it receives in the state's own series; moving_average_of reads a
 * series the caller keeps.
 */
#include "lib/moving_average.h"

namespace zelto::lib {

MaKind ma_kind(std::string_view text, std::span<const MaName> names) {
    for (const MaName& n : names)
        if (text == n.text) return n.kind;
    return MaKind::None;
}

double moving_average(MovingAverageState& st, double x, OptInt length, const FloatSeries& volume) {
    // A state of no kind returns before pushing, so its values series never grows and no state
    // changes.
    if (st.kind == MaKind::None) return NaN;
    st.values.push(x);
    return moving_average_of(st, st.values, length, volume);
}

double moving_average_of(MovingAverageState& st, const FloatSeries& values, OptInt length,
                         const FloatSeries& volume) {
    switch (st.kind) {
        case MaKind::Sma: return ta_sma(st.sma, values, length);
        // EMA and RMA share one recursive state, which is safe to do because a state runs only its
        // own kind.
        case MaKind::Ema: return ta_ema(st.recursive, values, length);
        case MaKind::Rma: return ta_rma(st.recursive, values, length);
        case MaKind::Wma: return ta_wma(values, length);
        case MaKind::Hma: return ta_hma(st.hma, values, length);
        case MaKind::Vwma: {
            // VWMA is the mean of value × volume over the mean of volume, both over the same
            // length.
            st.weighted.push(values[0] * volume.last());
            const double a = ta_sma(st.numerator, st.weighted, length);
            const double b = ta_sma(st.denominator, volume, length);
            return a / b;  // a window of zero volumes is 0 / 0, na
        }
        case MaKind::None: break;
    }
    return NaN;
}

}  // namespace zelto::lib
