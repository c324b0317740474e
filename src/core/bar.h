// One bar: the prices of one period, its volume and its open and close times.
#pragma once

#include <string>

#include "core/datetime.h"
#include "core/numeric.h"

namespace zelto {

struct OhlcvBar {
    OptDateTime open_time;
    OptDateTime close_time;
    double open = NaN;
    double high = NaN;
    double low = NaN;
    double close = NaN;
    double volume = NaN;

    // "OhlcvBar { open_time: None, close_time: None, open: NaN, ... }"
    std::string to_text() const;
};

static_assert(sizeof(OhlcvBar) == 64, "bars are copied on every read: keep them small");

// The merge of a bar `a` with a later member `b`: open from the earlier open time, close
// from the later close time (ties keep `a`), high/low ignoring NaN sides, volume summed.
OhlcvBar merge_bars(const OhlcvBar& a, const OhlcvBar& b);

// Merges `b` into `a` in place (the resampling kernels' step).
void merge_into(OhlcvBar& a, const OhlcvBar& b);

}  // namespace zelto
