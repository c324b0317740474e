// Kernel regressions of a float series: the weighted average of its last startAtBar + 2
// values, the value j bars back weighted by a kernel of j. Each evaluation reads the whole
// history of `source` (current value last); a script calls it on a history of its own.
//
// The result is na when any value or weight of the window is na, when the history is
// shorter than the window, when startAtBar is -2 or less, and when startAtBar is na (an
// unbounded window).
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/series.h"

namespace zelto::lib {

// The call-site state of a kernel evaluation: the weights of the parameters it was last
// called with, evaluated again only when they change. A result depends on the window and
// the parameters alone; the state only saves evaluating the same weights on every bar.
struct KernelWeights {
    struct Key {
        uint8_t kernel = 0;  ///< 0: nothing evaluated yet
        OptInt lookback, period;
        uint64_t relative_weight = 0;  ///< the bits, so that na matches itself
        int64_t last = -1;             ///< the last term, startAtBar + 1
        bool operator==(const Key&) const = default;
    } key;
    std::vector<double> weights;  ///< w(0) .. w(last)
};

// Weight (j² / h + 1)^E with h = relativeWeight × 2 × lookback² and E = -relativeWeight
// truncated to an integer.
double rational_quadratic_eval(KernelWeights& st, const FloatSeries& source, OptInt lookback, double relative_weight,
                               OptInt start_at_bar);
// Weight exp(-j² / (2 × lookback²)).
double gaussian_eval(KernelWeights& st, const FloatSeries& source, OptInt lookback, OptInt start_at_bar);
// Weight exp(-2 sin(jπ / period)² / lookback²).
double periodic_eval(KernelWeights& st, const FloatSeries& source, OptInt lookback, OptInt period,
                     OptInt start_at_bar);
// The periodic weight times the gaussian weight.
double locally_periodic_eval(KernelWeights& st, const FloatSeries& source, OptInt lookback, OptInt period,
                             OptInt start_at_bar);

}  // namespace zelto::lib
