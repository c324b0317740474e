// Resampling a bar series into a coarser one: consecutive bars are cut into groups and
// each group is merged into one bar. Every kernel walks the bars once, in the order
// given (nothing is sorted), and never changes them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/bar.h"
#include "core/timeframe.h"

namespace zelto {

// Picks the kernel: Ticks/Ranges by count; otherwise calendar buckets when `align_utc`,
// else spans measured from each group's first bar. Unknown without alignment and a span
// beyond the duration range fail before any bar is read.
std::vector<OhlcvBar> resample(std::span<const OhlcvBar> bars, Timeframe timeframe, bool align_utc);

// Groups of n bars, the last one possibly shorter; n = 0 copies the bars.
std::vector<OhlcvBar> resample_by_count(std::span<const OhlcvBar> bars, uint64_t n);

// A bar joins the open group while it opens before the group's first open time + span.
std::vector<OhlcvBar> resample_by_duration(std::span<const OhlcvBar> bars, Duration span);

// Consecutive bars with the same UTC calendar bucket start form a group that opens at
// that start. Not for Ticks and Ranges.
std::vector<OhlcvBar> resample_calendar_aligned(std::span<const OhlcvBar> bars, TimeframeKind kind, uint64_t n);

// Days and Hours groups close n units after their bucket start; others keep the merged
// close time.
void set_aligned_close_time(OhlcvBar& group, TimeframeKind kind, uint64_t n);

}  // namespace zelto
