// A script's `var` variable: its initial value is computed on the first step only and the
// variable keeps whatever later steps assign to it.
#pragma once

#include <utility>

#include "runtime/series.h"

namespace zelto {

template <class T>
struct Var {
    T value = na_of<T>();
    bool initialized = false;  ///< clear at construction

    // On the first call, `value` becomes `first()`; later calls leave it alone.
    template <class F>
    T& init(F&& first) {
        if (!initialized) {
            value = std::forward<F>(first)();
            initialized = true;
        }
        return value;
    }
};

}  // namespace zelto
