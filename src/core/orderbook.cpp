/*
 * Keeps the book's orders with ids equal to their positions, looks them up by position, and marks
 * the pending ones as waiting on a bar.
 */
#include "core/orderbook.h"

#include <cmath>

#include "core/error.h"
#include "core/float_text.h"
#include "core/memory.h"

namespace zelto {

uint64_t OrderBook::place(double size, OrderTag tag) {
    // The post-increment keeps each id equal to the order's position in orders, which order()
    // relies on.
    const uint64_t id = next_id++;
    push_back_large(orders, Order{id, round_order_quantity(size, min_qty), tag, std::nullopt, size});
    pending.push_back(id);
    return id;
}

const Order& OrderBook::order(uint64_t id) const {
    if (id >= orders.size()) fail_internal("Order should exist");
    return orders[std::size_t(id)];
}

[[gnu::cold]] void OrderBook::hold_pending(uint64_t order_bar_index) {
    for (uint64_t id : pending) {
        order(id);  // checks that it exists
        Order& o = orders[std::size_t(id)];
        // Only the first bar an order waits on is kept; later holds leave it unchanged.
        if (!o.order_bar_index) o.order_bar_index = order_bar_index;
    }
}

std::string OrderError::to_text() const {
    switch (kind) {
        case Kind::NotEntered: return "NotEntered";
        case Kind::NotActive: return "NotActive";
        case Kind::Closed: return "Closed";
        case Kind::AlreadyEntered: return "AlreadyEntered";
        case Kind::AlreadyClosed: return "AlreadyClosed";
        case Kind::InvalidTradeSize: break;
    }
    // Only InvalidTradeSize falls out of the switch, so only it carries the size in its text.
    return "InvalidTradeSize(" + float_text(size) + ")";
}

}  // namespace zelto
