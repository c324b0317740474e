// Large vectors of bars and columns are filled once right after they are reserved. Asking
// the kernel for huge pages before the first touch turns thousands of page faults into a
// few; it is only advice, and nothing changes where it is not taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

namespace zelto {

void advise_huge_pages(void* p, std::size_t bytes);

// Blocks of `large_block` bytes and more come straight from the kernel, aligned to huge
// pages, and freed they go to a small cache (at most 256 MiB, the oldest given back
// first): the next large vector takes a block that fits instead of fresh pages the kernel
// must find and clear. The pages of a kept block stay mapped, but the kernel may take
// them back whenever it needs memory. Both may be called from any thread.
inline constexpr std::size_t large_block = std::size_t(2) << 20;
void* large_block_allocate(std::size_t bytes);  // throws std::bad_alloc
void large_block_free(void* p, std::size_t bytes);

// The allocator of the vectors that grow with the bars.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n >= large_block / sizeof(T)) return static_cast<T*>(large_block_allocate(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n >= large_block / sizeof(T))
            large_block_free(p, n * sizeof(T));
        else
            std::allocator<T>().deallocate(p, n);
    }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};
template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// Huge-page advice for a vector's new block of room for n; the large allocator's blocks
// come advised.
template <class T, class A>
void advise_new_block(const std::vector<T, A>& v, std::size_t n) {
    if constexpr (!std::is_same_v<A, LargeAllocator<T>>) advise_huge_pages(const_cast<T*>(v.data()), n * sizeof(T));
}

// The advice is given before the elements move in, so that the move touches the new
// block's pages as huge ones too.
template <class T, class A>
void reserve_large(std::vector<T, A>& v, std::size_t n) {
    if (n <= v.capacity()) return;
    if (v.empty()) {
        v.reserve(n);
        advise_new_block(v, n);
        return;
    }
    std::vector<T, A> bigger;
    bigger.reserve(n);
    advise_new_block(bigger, n);
    bigger.insert(bigger.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(bigger);
}

// Room for `extra` more elements: exact for a first large run, geometric after, so that
// runs that alternate with single appends cannot make growth quadratic.
template <class T, class A>
void reserve_room(std::vector<T, A>& v, std::size_t extra) {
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
template <class T, class A>
[[gnu::noinline]] void grow_large(std::vector<T, A>& v) {
    reserve_large(v, v.capacity() < 16 ? 16 : 2 * v.capacity());
}
template <class T, class A>
inline void push_back_large(std::vector<T, A>& v, T x) {
    if (v.size() == v.capacity()) [[unlikely]]
        grow_large(v);
    v.push_back(std::move(x));
}

}  // namespace zelto
