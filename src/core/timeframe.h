// What period one bar covers: a count of calendar or clock units, of ticks or of price
// ranges, or Unknown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/datetime.h"

namespace zelto {

enum class TimeframeKind : unsigned char { Years, Months, Weeks, Days, Hours, Minutes, Seconds, Ticks, Ranges, Unknown };

struct Timeframe {
    TimeframeKind kind = TimeframeKind::Unknown;
    uint64_t count = 0;

    static Timeframe unknown() { return {}; }

    // "15m", "4h", "?"
    std::string to_text() const;
    // "Minutes(15)", "Unknown"
    std::string to_debug_text() const;

    // The timeframe text grammar: digits and one unit letter in any order, or "?".
    // Anything else reads as Unknown; never fails.
    static Timeframe parse(std::string_view text);

    // From a duration's whole seconds; throws the "Invalid duration" ValueError below one second.
    static Timeframe from_duration(Duration d);

    // count x the unit's length. Throws the "Invalid timeframe" ValueError for Ticks,
    // Ranges and Unknown, and the internal error when the product leaves the duration range.
    Duration duration() const;

    bool operator==(const Timeframe&) const = default;
};

const char* timeframe_kind_name(TimeframeKind kind);

}  // namespace zelto
