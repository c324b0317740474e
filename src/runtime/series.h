// Per-bar series: one growable history per script variable, one element per step, never
// trimmed. A step starts the bar on every series (`next` repeats the last element) and
// then sets the current element, so the pair adds exactly one element. Inside a collect
// run a series that must grow takes room for the rest of the run at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "core/numeric.h"
#include "runtime/any.h"
#include "runtime/collect_run.h"

namespace zelto {

template <class T>
inline T na_of() {
    if constexpr (std::is_same_v<T, double>)
        return NaN;
    else if constexpr (std::is_same_v<T, VeskBool>)
        return vesk_na;
    else
        return T{};  // absent optional, VeskNa
}

template <class T>
class Series {
public:
    // "Start a bar": repeats the last element; an empty series stays empty.
    void next() {
        if (v_.empty()) return;
        make_room();
        v_.push_back(v_.back());
    }
    // "Set the current value": replaces the last element, or gives an empty series its first.
    void set(T x) {
        if (v_.empty())
            push(std::move(x));
        else
            v_.back() = std::move(x);
    }
    // `next` then `set` in one append.
    void push(T x) {
        make_room();
        v_.push_back(std::move(x));
    }

    // Room for `extra` more elements (exact for a first large run, geometric after).
    void reserve(std::size_t extra) { reserve_room(v_, extra); }

    // History read x[k]: k = 0 is the current element; na before the start and for k < 0.
    T operator[](int64_t k) const {
        if (uint64_t(k) >= v_.size()) return na_of<T>();  // a negative k wraps past every size
        return v_[v_.size() - 1 - std::size_t(k)];
    }
    T last() const { return v_.empty() ? na_of<T>() : v_.back(); }
    std::size_t size() const { return v_.size(); }
    bool empty() const { return v_.empty(); }
    const LargeVector<T>& values() const { return v_; }

private:
    void make_room() {
        if (v_.size() == v_.capacity()) [[unlikely]]
            grow_for_run();
    }
    // Outside a run the vector grows on its own.
    [[gnu::noinline]] void grow_for_run() {
        if (const std::size_t left = collect_steps_left()) reserve(left);
    }

    LargeVector<T> v_;
};

using FloatSeries = Series<double>;
using IntSeries = Series<OptInt>;
using BoolSeries = Series<VeskBool>;

}  // namespace zelto

// Series<VeskAny> (AnySeries) keeps its elements in a compact form of its own.
#include "runtime/any_series.h"
