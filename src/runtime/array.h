// The shared arrays of the script language: every copy of a `VeskArray` sees the same
// elements, kept in a double-ended queue so that an insert at the front costs as little as
// an append. Each operation borrows the cell for its own duration only and calls nothing
// while it holds it, so no operation of the library can meet a conflicting borrow.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "core/cell.h"
#include "core/numeric.h"

namespace zelto {

template <class T>
class VeskArray {
public:
    VeskArray() : inner_(std::deque<T>{}, "shared array") {}

    void push(T v) { inner_.borrow_mut()->push_back(v); }
    // Inserts at position 0; the other elements move up by one.
    void unshift(T v) {
        inner_.borrow_mut()->push_front(v);
    }
    // Removes and returns the element at position 0; absent on an empty array.
    std::optional<T> shift() {
        auto a = inner_.borrow_mut();
        if (a->empty()) return std::nullopt;
        T v = a->front();
        a->pop_front();
        return v;
    }
    // The element at `i`; na when `i` is not below the size.
    T get(std::size_t i) const {
        auto a = inner_.borrow();
        return i < a->size() ? (*a)[i] : na();
    }
    std::size_t size() const { return inner_.borrow()->size(); }
    const SharedCell<std::deque<T>>& cell() const { return inner_; }

private:
    static T na() {
        if constexpr (std::is_same_v<T, double>)
            return NaN;
        else
            return T{};
    }
    SharedCell<std::deque<T>> inner_;
};

using VeskArrayF64 = VeskArray<double>;
using VeskArrayOptInt = VeskArray<OptInt>;

// 0.0 for an empty array; the elements added from position 0 on; na once a term is na.
double vesk_array_sum(const VeskArrayF64& a);

// "VeskArray { inner: SharedCell { value: [1.0, 2.0] } }"; a cell held for writing shows
// "SharedCell { value: <borrowed> }".
std::string vesk_array_debug(const VeskArrayF64& a);
std::string vesk_array_debug(const VeskArrayOptInt& a);

}  // namespace zelto
