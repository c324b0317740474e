// The consistency check of a bar series: plain texts describing what is wrong with it.
// It changes nothing and never fails on content.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bar.h"

namespace zelto {

// Series-wide texts first, then one text per bar with problems, in storage order; each bar
// is compared only with the one stored before it. Empty when nothing is wrong.
std::optional<std::vector<std::string>> sanity_check(std::span<const OhlcvBar> bars);

}  // namespace zelto
