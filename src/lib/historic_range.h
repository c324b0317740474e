// The lowest and highest values a series has had, and the mapping of a value onto a
// target range by them: the normaliser's rule, and the last stage of the oscillator
// features (target 0 to 1).
#pragma once

#include "core/numeric.h"

namespace zelto::lib {

struct HistoricRange {
    double lowest = 1e11;    ///< only widens
    double highest = -1e11;  ///< only widens

    // Widens the range by x (an na x leaves it as it is), then maps x onto [min, max].
    // The range widens first, so the first value maps to min; a range narrower than 1e-9
    // divides by 1e-9.
    double normalize(double x, double min, double max) {
        if (!is_na(x)) {
            if (x <= lowest) lowest = x;
            if (highest <= x) highest = x;
        }
        return min + ((max - min) * (x - lowest)) / na_max(highest - lowest, 1e-9);
    }
};

}  // namespace zelto::lib
