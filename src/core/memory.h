// Large vectors of bars and columns are filled once right after they are reserved. Asking
// the kernel for huge pages before the first touch turns thousands of page faults into a
// few; it is only advice, and nothing changes where it is not taken.
#pragma once

#include <cstddef>
#include <vector>

namespace zelto {

void advise_huge_pages(void* p, std::size_t bytes);

template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    advise_huge_pages(v.data(), n * sizeof(T));
}

// push_back for vectors that grow large one element at a time: each new block gets the
// same advice.
template <class T>
void push_back_large(std::vector<T>& v, const T& x) {
    if (v.size() == v.capacity()) reserve_large(v, v.capacity() < 16 ? 16 : 2 * v.capacity());
    v.push_back(x);
}

}  // namespace zelto
