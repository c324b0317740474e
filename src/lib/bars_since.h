// Bars since a condition last held: 0 on a bar where it holds, one more on each bar after,
// absent until it first holds.
#pragma once

#include "core/numeric.h"

namespace zelto::lib {

struct BarsSince {
    OptInt count;

    void step(bool condition) {
        if (condition)
            count = 0;
        else if (count)
            count = wrapping_add(*count, 1);
    }
};

}  // namespace zelto::lib
