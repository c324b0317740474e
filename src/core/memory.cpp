#include "core/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace zelto {

namespace {

constexpr std::size_t huge_page = std::size_t(2) << 20;

// Under AddressSanitizer a kept block, and the part of a block beyond what was asked
// for, may not be touched: a use after free or past the end is caught as on the heap.
void mark_usable(void* p, std::size_t bytes, bool usable) {
#if defined(__SANITIZE_ADDRESS__)
    if (usable)
        ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    else
        ASAN_POISON_MEMORY_REGION(p, bytes);
#else
    (void)p, (void)bytes, (void)usable;
#endif
}

// The freed large blocks kept for reuse, oldest first.
class BlockCache {
public:
    // A kept block of `mapped` bytes: the smallest that fits without being more than twice
    // as large, cut to size (its free names only the size asked for).
    void* take(std::size_t mapped) {
        std::lock_guard lock(mutex_);
        std::size_t pick = count_;
        for (std::size_t k = 0; k < count_; ++k)
            if (blocks_[k].mapped >= mapped && blocks_[k].mapped <= 2 * mapped &&
                (pick == count_ || blocks_[k].mapped < blocks_[pick].mapped))
                pick = k;
        if (pick == count_) return nullptr;
        const Block b = blocks_[pick];
        kept_ -= b.mapped;
        remove(pick);
        if (b.mapped > mapped) {
            char* excess = static_cast<char*>(b.p) + mapped;
            mark_usable(excess, b.mapped - mapped, true);
            munmap(excess, b.mapped - mapped);
        }
        return b.p;
    }
    // Keeps the block, giving back the oldest ones beyond the limits; false when the block
    // alone is beyond them.
    bool keep(void* p, std::size_t mapped) {
        if (mapped > kept_limit) return false;
        // Its pages stay mapped, but the kernel may take them back whenever it needs memory.
        madvise(p, mapped, MADV_FREE);
        mark_usable(p, mapped, false);
        std::lock_guard lock(mutex_);
        while (count_ == slots || kept_ + mapped > kept_limit) {
            mark_usable(blocks_[0].p, blocks_[0].mapped, true);
            munmap(blocks_[0].p, blocks_[0].mapped);
            kept_ -= blocks_[0].mapped;
            remove(0);
        }
        blocks_[count_++] = {p, mapped};
        kept_ += mapped;
        return true;
    }

private:
    static constexpr std::size_t slots = 16;
    static constexpr std::size_t kept_limit = std::size_t(256) << 20;
    struct Block {
        void* p;
        std::size_t mapped;
    };
    void remove(std::size_t k) {
        for (; k + 1 < count_; ++k) blocks_[k] = blocks_[k + 1];
        --count_;
    }

    std::mutex mutex_;
    Block blocks_[slots];
    std::size_t count_ = 0;
    std::size_t kept_ = 0;
};

BlockCache& cache() {
    static BlockCache* c = new BlockCache;  // never destroyed: blocks may be freed at exit
    return *c;
}

std::size_t mapped_size(std::size_t bytes) { return (bytes + huge_page - 1) & ~(huge_page - 1); }

}  // namespace

void advise_huge_pages(void* p, std::size_t bytes) {
    constexpr std::uintptr_t huge = huge_page;
    if (bytes < 2 * huge) return;
    // Only whole huge pages inside the block.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* large_block_allocate(std::size_t bytes) {
    const std::size_t mapped = mapped_size(bytes);
    if (mapped < bytes || mapped > SIZE_MAX - huge_page) throw std::bad_alloc();
    if (void* p = cache().take(mapped)) {
        mark_usable(p, bytes, true);
        return p;
    }
    // Mapped one huge page larger, then cut to a huge-page boundary at both ends.
    void* raw = mmap(nullptr, mapped + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~std::uintptr_t(huge_page - 1);
    if (aligned > start) munmap(raw, aligned - start);
    if (const std::size_t tail = (start + mapped + huge_page) - (aligned + mapped)) munmap(reinterpret_cast<void*>(aligned + mapped), tail);
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, mapped, MADV_HUGEPAGE);
    mark_usable(static_cast<char*>(p) + bytes, mapped - bytes, false);
    return p;
}

void large_block_free(void* p, std::size_t bytes) {
    const std::size_t mapped = mapped_size(bytes);
    if (cache().keep(p, mapped)) return;
    mark_usable(p, mapped, true);
    munmap(p, mapped);
}

}  // namespace zelto
