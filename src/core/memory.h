// Large vectors of bars and columns are filled once right after they are reserved. Asking
// the kernel for huge pages before the first touch turns thousands of page faults into a
// few; it is only advice, and nothing changes where it is not taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace zelto {

void advise_huge_pages(void* p, std::size_t bytes);

// The advice is given before the elements move in, so that the move touches the new
// block's pages as huge ones too.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
    if (n <= v.capacity()) return;
    if (v.empty()) {
        v.reserve(n);
        advise_huge_pages(v.data(), n * sizeof(T));
        return;
    }
    std::vector<T> bigger;
    bigger.reserve(n);
    advise_huge_pages(bigger.data(), n * sizeof(T));
    bigger.insert(bigger.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(bigger);
}

// Room for `extra` more elements: exact for a first large run, geometric after, so that
// runs that alternate with single appends cannot make growth quadratic.
template <class T>
void reserve_room(std::vector<T>& v, std::size_t extra) {
    const std::size_t need = v.size() + extra;
    if (need > v.capacity()) reserve_large(v, std::max(need, v.capacity() + v.capacity() / 2));
}

// A loop that walks arrays one element after another: on machines whose own prefetching
// falls short, it asks for the element `ahead` places on, once per cache line, so that
// enough lines are on their way. Nothing is fetched past `end`.
inline constexpr std::size_t cache_line = 64;
template <class T>
inline void prefetch_ahead(const T* p, std::size_t i, std::size_t end, std::size_t ahead) {
    if (i + ahead < end && (i * sizeof(T)) % cache_line == 0) __builtin_prefetch(p + i + ahead);
}
// The same for an array being written.
template <class T>
inline void prefetch_ahead_for_write(T* p, std::size_t i, std::size_t end, std::size_t ahead) {
    if (i + ahead < end && (i * sizeof(T)) % cache_line == 0) __builtin_prefetch(p + i + ahead, 1);
}

// push_back for vectors that grow large one element at a time: each new block gets the
// same advice.
template <class T>
[[gnu::noinline]] void grow_large(std::vector<T>& v) {
    reserve_large(v, v.capacity() < 16 ? 16 : 2 * v.capacity());
}
template <class T>
inline void push_back_large(std::vector<T>& v, T x) {
    if (v.size() == v.capacity()) [[unlikely]]
        grow_large(v);
    v.push_back(std::move(x));
}

}  // namespace zelto
