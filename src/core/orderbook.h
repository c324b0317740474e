// The pending orders of one backtest, filled first in first out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/numeric.h"
#include "core/trade.h"

namespace zelto {

struct Order {
    uint64_t id = 0;
    double size = 0.0;               ///< > 0 buys, < 0 sells
    OrderTag tag;  ///< the id given to the events of the trades it touches
    /// The order bar of its events, kept from the first bar on which it could have filled
    /// but found no price; empty while it never waited.
    std::optional<uint64_t> order_bar_index;
};

// The scale order sizes are rounded to when a minimum quantity is set: 6 decimals.
inline constexpr double order_qty_scale = 1000000.0;

struct OrderBook {
    std::deque<uint64_t> pending;              ///< waiting to be processed
    LargeVector<Order> orders;  ///< every order ever placed; ids are positions, 0, 1, 2, ...
    uint64_t next_id = 0;
    double fill_price = NaN;    ///< where orders fill on the current bar
    double min_qty = NaN;       ///< rounding of sizes only when set
    double qty_scale = order_qty_scale;

    // Places an order of `size` (rounded to the book's quantity scale); returns its id.
    uint64_t place(double size, OrderTag tag);
    double round_quantity(double size) const;
    // The order with `id`; the internal error "Order should exist" when there is none.
    const Order& order(uint64_t id) const;
    // The bar gives no fill price: every pending order waits for the next bar that does,
    // keeping `order_bar_index` unless it already waited before.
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
