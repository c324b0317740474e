// The pending orders of one backtest, filled first in first out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/numeric.h"
#include "core/rounding.h"
#include "core/trade.h"

namespace zelto {

struct Order {
    uint64_t id = 0;
    double size = 0.0;               ///< > 0 buys, < 0 sells
    OrderTag tag;  ///< the id given to the events of the trades it touches
    /// The order bar of its events, kept from the first bar on which it could have filled
    /// but waited (no price, or an order before it failed); empty while it never waited.
    std::optional<uint64_t> order_bar_index;
    /// The size as given, before the book rounded it (the same without a minimum quantity)
    double given = 0.0;
};

// Order sizes, and so positions, are rounded to 6 decimals when a minimum quantity is set.
inline constexpr double order_qty_scale = 1000000.0;
inline double round_order_quantity(double size, double min_qty) { return round_contracts(size, min_qty, order_qty_scale); }

struct OrderBook {
    std::deque<uint64_t> pending;              ///< waiting to be processed
    LargeVector<Order> orders;  ///< every order ever placed; ids are positions, 0, 1, 2, ...
    uint64_t next_id = 0;
    double fill_price = NaN;    ///< where orders fill on the current bar
    double min_qty = NaN;       ///< rounding of sizes only when set

    // Places an order of `size` (rounded with round_order_quantity); returns its id.
    uint64_t place(double size, OrderTag tag);
    // The order with `id`; the internal error "Order should exist" when there is none.
    const Order& order(uint64_t id) const;
    // Every pending order waits for a later processing (the bar gives no fill price, or an
    // order before them failed), keeping `order_bar_index` unless it already waited before.
    void hold_pending(uint64_t order_bar_index);
};

// The engine's trade errors; only InvalidTradeSize can occur given its invariants.
struct OrderError {
    enum class Kind : unsigned char { NotEntered, NotActive, Closed, AlreadyEntered, AlreadyClosed, InvalidTradeSize };
    Kind kind;
    double size = NaN;  ///< InvalidTradeSize

    std::string to_text() const;
};

}  // namespace zelto
