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

}  // namespace zelto
