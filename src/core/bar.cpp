/*
 * Merges bars for resampling and renders one bar as debug text. merge_into folds a later bar into
 * an earlier one in place, taking open and close from whichever side has the outer time and
 * combining high, low and volume; merge_bars copies `a` and runs the same fold.
 */
#include "core/bar.h"

#include <cmath>

#include "core/float_text.h"

namespace zelto {

namespace {

// A NaN side yields the other side, so one unknown high or low does not hide the other bar's; the
// result is NaN only when both are.
double max_ignoring_nan(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

double min_ignoring_nan(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

}  // namespace

void merge_into(OhlcvBar& a, const OhlcvBar& b) {
    if (opt_time_less(b.open_time, a.open_time)) {
        a.open_time = b.open_time;
        a.open = b.open;
    }
    if (opt_time_less(a.close_time, b.close_time)) {
        a.close_time = b.close_time;
        a.close = b.close;
    }
    a.high = max_ignoring_nan(a.high, b.high);
    a.low = min_ignoring_nan(a.low, b.low);
    // Volume is summed plainly, so a NaN volume on either side makes the merged volume NaN.
    a.volume = a.volume + b.volume;
}

OhlcvBar merge_bars(const OhlcvBar& a, const OhlcvBar& b) {
    OhlcvBar r = a;
    merge_into(r, b);
    return r;
}

std::string OhlcvBar::to_text() const {
    std::string s = "OhlcvBar { open_time: ";
    s += opt_time_text(open_time);
    s += ", close_time: ";
    s += opt_time_text(close_time);
    const char* names[] = {", open: ", ", high: ", ", low: ", ", close: ", ", volume: "};
    const double values[] = {open, high, low, close, volume};
    for (int i = 0; i < 5; ++i) {
        s += names[i];
        append_float_text(s, values[i]);
    }
    s += " }";
    return s;
}

}  // namespace zelto
