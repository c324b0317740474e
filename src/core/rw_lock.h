// A small reader-writer lock: one atomic word, readers counted in the low bits, a writer
// in the top bit. Every use of a bar store happens with the Python interpreter lock
// held, so waiting is rare and short; a waiter yields its time slice.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace zelto {

class RwLock {
public:
    void lock_shared() {
        uint32_t s = state_.load(std::memory_order_relaxed);
        for (;;) {
            if (s & writer) {
                std::this_thread::yield();
                s = state_.load(std::memory_order_relaxed);
            } else if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
                return;
            }
        }
    }
    void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }

    void lock() {
        uint32_t expected = 0;
        while (!state_.compare_exchange_weak(expected, writer, std::memory_order_acquire, std::memory_order_relaxed)) {
            expected = 0;
            std::this_thread::yield();
        }
    }
    void unlock() { state_.store(0, std::memory_order_release); }

private:
    static constexpr uint32_t writer = 0x80000000u;
    std::atomic<uint32_t> state_{0};
};

}  // namespace zelto
