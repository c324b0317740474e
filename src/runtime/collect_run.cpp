/*
 * Holds this thread's remaining step count; each CollectRun saves the prior count and installs its
 * own.
 */
#include "runtime/collect_run.h"

namespace zelto {

namespace {

thread_local std::size_t steps_left = 0;

}  // namespace

std::size_t collect_steps_left() { return steps_left; }

CollectRun::CollectRun(std::size_t steps) : left_(&steps_left), saved_(steps_left) { steps_left = steps; }

}  // namespace zelto
