// The collect run in progress on this thread: how many steps it has left, counting the
// one being run. Series read it when they must grow, and then take room for every
// remaining step at once, so that no series grows by doubling inside a run and none is
// copied more than once per run. The run sets it for its whole length; outside a run it
// is 0 and series grow as vectors do.
#pragma once

#include <cstddef>

namespace zelto {

// 0 outside a run.
std::size_t collect_steps_left();

// Marks a run for its scope; nested scopes restore the outer one's count when they end,
// also by an exception.
class CollectRun {
public:
    explicit CollectRun(std::size_t steps);
    CollectRun(const CollectRun&) = delete;
    CollectRun& operator=(const CollectRun&) = delete;
    ~CollectRun() { *left_ = saved_; }

    // Called before each step with the steps left, that one included.
    void set_steps_left(std::size_t n) { *left_ = n; }

private:
    std::size_t* left_;  ///< this thread's count, looked up once
    std::size_t saved_;
};

}  // namespace zelto
