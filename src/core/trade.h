// Positions taken by the backtest engine: a signed size, an entry, an exit once closed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/numeric.h"

namespace zelto {

// An order's tag: equity-percent orders are tagged with the bar index they were placed
// at, shown as its decimal text; other orders carry none. Kept as the number, so that
// trades stay small and copying one allocates nothing.
using OrderTag = std::optional<uint64_t>;

// Events made by the engine never carry a comment; the Python side shows it as None.
struct TradeEvent {
    OrderTag id;                   ///< the tag of the order that caused the event
    uint64_t order_bar_index = 0;  ///< the bar during which the order was placed
    uint64_t fill_bar_index = 0;   ///< the bar at which it was filled
    double price = NaN;            ///< the fill price, rounded to the minimum tick
};

struct Trade {
    std::optional<TradeEvent> entry;
    std::optional<TradeEvent> exit;  ///< absent while the trade is open
    double size = 0.0;               ///< > 0 long, < 0 short
    double pnl = NaN;                ///< realised when closed, else as of the last marking

    bool is_active() const { return entry.has_value() && !exit.has_value(); }
    bool is_closed() const { return exit.has_value(); }
};

enum class TradeDirection : int8_t { Long = 1, Short = -1 };

// Long for size >= 0 (both zeros), Short otherwise (NaN included).
inline TradeDirection direction_of(const Trade& t) { return t.size >= 0.0 ? TradeDirection::Long : TradeDirection::Short; }

}  // namespace zelto
