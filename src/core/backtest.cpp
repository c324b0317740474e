#include "core/backtest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/memory.h"
#include "core/rounding.h"

namespace zelto {

namespace {

// Bars ahead of the current one to fetch into the cache: about the memory latency over
// the time of one step.
constexpr std::size_t bar_prefetch_distance = 16;

}  // namespace

Backtest::Backtest(CtxHandle ctx_, double capital, bool on_close, bool debug_)
    : initial_capital(capital),
      process_orders_on_close(on_close),
      debug(debug_),
      ctx(std::move(ctx_)),
      orderbook(OrderBook{}, "order book") {
    {
        auto c = ctx.borrow();
        min_tick = c->sym.min_tick;
        min_qty = c->sym.min_qty;
        price_scale = c->sym.price_scale;
        source = c->ohlcv.get();
    }
    orderbook.borrow_mut()->min_qty = min_qty;
}

double Backtest::equity() const { return equity_list.empty() ? initial_capital : equity_list.back(); }

// The position follows the order book's quantity rounding, the same rounding every order
// size went through (the book's minimum quantity is the symbol's).
double Backtest::round_position(double size) const { return round_order_quantity(size, min_qty); }

// A price that does not exist is never used: a NaN close leaves the marking price at the
// last valid close, and a NaN fill price lets the orders wait for the next bar.
Backtest::BarPrices Backtest::prices_of(const OhlcvBar& bar) const {
    BarPrices p;
    p.has_close = !std::isnan(bar.close);
    p.close = p.has_close ? round_to_min_tick(bar.close, min_tick) : NaN;
    if (process_orders_on_close)
        p.fill = p.close;
    else
        p.fill = std::isnan(bar.open) ? NaN : round_to_min_tick(bar.open, min_tick);
    return p;
}

void Backtest::set_prices(const BarPrices& p) {
    if (p.has_close) price = p.close;
    orderbook.borrow_mut()->fill_price = p.fill;
}

void Backtest::process_orders_or_fail() {
    if (std::optional<OrderError> e = process_orders()) fail_result(e->to_text());
}

void Backtest::push_equity_placeholders() {
    push_back_large(equity_list, NaN);
    push_back_large(net_equity_list, NaN);
}

void Backtest::reserve_equity(std::size_t steps) {
    reserve_room(equity_list, steps);
    reserve_room(net_equity_list, steps);
}

// The bar is read after the placeholders are appended, so that a missing bar leaves
// them in place.
void Backtest::on_bar_open() {
    push_equity_placeholders();
    bar_open_step(prices_of(ctx.borrow()->bar()));
}

void Backtest::on_bar_close() { bar_close_step(prices_of(ctx.borrow()->bar())); }

std::optional<uint64_t> Backtest::next_bar() {
    std::optional<uint64_t> index;
    // The step runs no Python code and reads the store only through this bar.
    source->visit([&](std::span<const OhlcvBar> bars) {
        index = ctx_next_within(ctx, bars.size());
        if (!index) return;
        const std::size_t i = std::size_t(*index);
        // A Python loop reads the bars one by one, in order: ask for the later ones early.
        prefetch_ahead(bars.data(), i, bars.size(), bar_prefetch_distance);
        // Every later advance is one more bar-open step: room for all of them at once.
        if (equity_list.size() == equity_list.capacity()) reserve_equity(bars.size() - i);
        push_equity_placeholders();
        bar_open_step(prices_of(bars[i]));
    });
    return index;
}

void Backtest::bar_open_step(const BarPrices& p) {
    set_prices(p);
    if (!process_orders_on_close) process_orders_or_fail();
}

void Backtest::bar_close_step(const BarPrices& p) {
    set_prices(p);
    if (process_orders_on_close) process_orders_or_fail();
}

void Backtest::signal(SignalKind kind, double value) {
    switch (kind) {
        case SignalKind::Size: orderbook.borrow_mut()->place(value, std::nullopt); break;
        case SignalKind::EquityPct:
            if (auto order = order_for_equity_pct(value)) orderbook.borrow_mut()->place(order->second, order->first);
            break;
        case SignalKind::CloseAll: orderbook.borrow_mut()->place(-position_size, std::nullopt); break;
        case SignalKind::Hold: break;
    }
}

void Backtest::signal_list(const SignalRun& run) {
    const std::size_t count = run.count;
    const auto& signals = run.signals;
    const std::size_t bars_left = [&] {
        auto c = ctx.borrow();
        const std::size_t len = c->ohlcv->len();
        const std::size_t next = c->is_initialized ? std::size_t(c->bar_index) + 1 : 0;
        return next < len ? len - next : 0;
    }();
    const std::size_t steps = std::min(count, bars_left);
    reserve_equity(steps);
    // Room, not yet touched memory, for what the run adds: at most an order per signal,
    // and mostly at most a closed trade per order (an order that turns the position
    // closes one); more closed trades grow as they come.
    std::size_t orders = signals.size();
    {
        auto book = orderbook.borrow_mut();
        reserve_room(book->orders, signals.size());
        orders += book->pending.size();
    }
    reserve_room(closed_trades, orders);
    // No Python code runs during the run, so nothing can change the store meanwhile: the
    // bars are read in place under one read lock, which nothing inside the loop takes.
    std::size_t first;
    {
        auto c = ctx.borrow();
        first = c->is_initialized ? std::size_t(c->bar_index) + 1 : 0;
    }
    source->visit([&](std::span<const OhlcvBar> bars) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < steps; ++i) {
            {
                auto c = ctx.borrow_mut();
                c->bar_index = first + i;
                c->is_initialized = true;
            }
            // The bars are read once each, in order: ask for the later ones early.
            prefetch_ahead(bars.data(), first + i, bars.size(), bar_prefetch_distance);
            const BarPrices prices = prices_of(bars[first + i]);
            push_equity_placeholders();
            bar_open_step(prices);
            for (; k < signals.size() && signals[k].at == i; ++k) signal(signals[k].kind, signals[k].value);
            bar_close_step(prices);
        }
    });
}

std::optional<std::pair<OrderTag, double>> Backtest::order_for_equity_pct(double target) {
    double eq = equity();
    // Between the two steps of a bar processed on close, the last entry is still the
    // placeholder of this bar: size from the accounting as it stands.
    if (std::isnan(eq)) eq = (initial_capital + net_profit) + open_profit;
    if (!(eq > 0.0)) return std::nullopt;
    if (std::isnan(target)) {
        if (std::isnan(last_equity_pct)) return std::nullopt;
    } else if (std::fabs(target - last_equity_pct) < 0.00001) {
        return std::nullopt;
    }
    // No valid close yet: nothing to size against.
    if (std::isnan(price)) return std::nullopt;
    last_equity_pct = target;
    // A target of 0 is the flat position: the order is the whole position, on whatever
    // grid its sizes lie (the contract rounding could leave part of it open).
    const double size =
        target == 0.0 ? -position_size : round_contracts((target * eq) / price - position_size, min_qty, price_scale);
    if (size == 0.0) return std::nullopt;
    return std::pair(OrderTag(ctx.borrow()->bar_index), size);
}

// The order bar of an order that fills on the current bar.
uint64_t Backtest::order_bar_index() const {
    const uint64_t bar = ctx.borrow()->bar_index;
    // An order filled at bar 0's open was placed before the first bar: record bar 0.
    return (process_orders_on_close || bar == 0) ? bar : bar - 1;
}

TradeEvent Backtest::fill_event(const OrderTag& tag, std::optional<uint64_t> order_bar) const {
    TradeEvent e;
    e.id = tag;
    e.fill_bar_index = ctx.borrow()->bar_index;
    e.order_bar_index = order_bar ? *order_bar : order_bar_index();
    e.price = orderbook.borrow()->fill_price;
    return e;
}

// The position the trade would make is checked first: it is not finite when the size is
// not (it then names that size, NaN or an infinity) or when the sum or its rounding
// overflows (it then names the infinity the position would become). Either way the fill
// fails and nothing changes, so the position stays finite and can always be closed.
std::optional<OrderError> Backtest::enter_trade(const Order& order, double size, std::optional<double> made) {
    const double position = made ? *made : round_position(net_of_open_trades() + size);
    if (!std::isfinite(position)) return OrderError{OrderError::Kind::InvalidTradeSize, position};
    Trade t;
    t.entry = fill_event(order.tag, order.order_bar_index);
    t.size = size;
    open_trades.push_back(std::move(t));
    position_size = position;
    return std::nullopt;
}

std::optional<OrderError> Backtest::exit_trade(Trade t, const Order& order) {
    if (!t.entry || t.exit) return OrderError{OrderError::Kind::NotActive};
    t.pnl = (orderbook.borrow()->fill_price - t.entry->price) * t.size;
    t.exit = fill_event(order.tag, order.order_bar_index);
    net_profit += t.pnl;
    if (t.pnl > 0.0) {
        ++winning_trades;
        gross_profit += t.pnl;
    } else {
        ++losing_trades;
        gross_loss += std::fabs(t.pnl);
    }
    push_back_large(closed_trades, std::move(t));
    return std::nullopt;
}

// How an order meets the open trades.
//
// On an instrument with a minimum quantity every size is a whole number of steps of 1e-6:
// the book rounds each order to them, and trades and the position are whole steps too.
// Below 2^50 steps (1.1e9 units) a float holds each of them exactly, so the walk counts
// steps and is exact: a sale takes the steps it asks for, however many orders came before,
// and a remainder of one step stays.
//
// Elsewhere (without a minimum quantity, or at larger sizes) the order's size, the trades'
// sizes and the position are floats: sums and differences of other sizes, each off the exact
// value by up to half a unit in its last place. Three bounds follow from that.
// - What is left of the order holds the rounding of the order itself, of each trade it met
//   and of each subtraction: half a unit in the last place of each. Once what is left is
//   within that, the order is used up and meets no further trade, whatever its size.
//   Size(-1e15) after a trade of 1e15 and ten of 0.5 closes the 1e15 and keeps the ten.
// - Until then, a trade the order falls short of by less than two units in the last place of
//   the order for each trade met is closed whole: the order may be a sum of those trades in
//   another order (a thousand Size(0.1) are 99.9999999999986, and Size(-100.0) closes them).
//   What is left after the last trade is dropped within the same tolerance.
// - A caller may also sum its own orders since the position was last flat, in any order,
//   and close with that sum: it rounds at the size of the position it went through, not at
//   the size of what is left ((1e6 + 0.405) - 1e6 is 0.40500000002793968). Each fill since the
//   position was last flat adds half a unit of its order and of the position it leaves to
//   `since_flat.rounding`, which bounds the rounding of such a sum taken in the order of the
//   fills, and of sums in other orders whose partial sums stay within those sizes. Within it
//   a trade is closed whole, and after one the order counts as the whole position: the
//   trades it falls short of by no more close too. A leftover within it opens nothing.
// Everything beyond those bounds is a real remainder, which stays or opens as usual:
// Size(1e9), Size(0.9), Size(-1e9) keeps the 0.9. The tolerance counts the smallest
// subnormal as a unit too, so that it never rounds to 0 (subnormals add and subtract exactly).
// With a minimum quantity, sizes there are also compared on the grid: a trade that would keep
// less than half a step is closed whole, and the two parts of a split trade and a leftover
// lie on the grid.
//
// Everywhere, an order of the whole position, equal to minus the position when it fills
// (CloseAll(), EquityPct(0.0), Size(-bt.position_size)), closes every open trade and opens
// nothing, also where the float position has lost part of the net. With a minimum quantity,
// so does an order whose size as given is minus the caller's own sum of the sizes it gave
// since the position was last flat (see closes_callers_sum).
namespace {

constexpr double unit = std::numeric_limits<double>::epsilon();  // of 1.0
constexpr double smallest = std::numeric_limits<double>::denorm_min();
// Units in the last place of the order that the walk may be off by for each trade it meets.
constexpr double walk_units_per_trade = 2.0;
// Sizes below 2^50 steps: a size on the grid times the steps per unit is its count of steps
// to within a quarter of a step, so the book's rounding gives that count back exactly.
constexpr double exact_grid_limit = 1125899906842624.0 / order_qty_scale;
constexpr double half_step = 0.5 / order_qty_scale;

// A unit in the last place of x, at least: its exponent's, or the subnormals' unit.
double unit_of(double x) { return unit * std::fabs(x) + smallest; }
// Half a unit in the last place of x, at least, where x is normal: what rounding to x may
// have moved. Sums and differences of subnormals are exact.
double half_unit_of(double x) { return 0.5 * unit * std::fabs(x); }

// Whether what is left of an order is nothing to trade: within the rounding it holds. On the
// grid what is left is a whole number of steps off by at most that rounding (the sizes' own
// rounding to a float is in it): less than half a step left is 0 steps, or a rounding of more
// than half a step, so what rounds to 0 on the grid is within the rounding as well.
bool used_up(double left, double rounding) { return !(left > rounding); }

// A size on the exact grid as its count of steps, and back, with the sign of `side`.
int64_t steps_of(double size) { return saturating_f64_to_i64(round_half_away(std::fabs(size) * order_qty_scale)); }
double size_of_steps(int64_t steps, double side) { return std::copysign(double(steps) / order_qty_scale, side); }

}  // namespace

double Backtest::net_of_open_trades() const {
    double net = 0.0;
    for (const Trade& t : open_trades) net += t.size;
    return net;
}

// A size on the grid times the steps per unit is within a quarter of a step of its count,
// and whole numbers below 2^53 add exactly.
double Backtest::steps_of_open_trades() const {
    double steps = 0.0;
    for (const Trade& t : open_trades) steps += nearest_whole_below_2_51(t.size * order_qty_scale);
    return steps;
}

bool Backtest::on_exact_grid(double size) const {
    return !std::isnan(min_qty) && std::fabs(size) < exact_grid_limit && std::fabs(position_size) < exact_grid_limit;
}

// A caller that sums the sizes it gives cannot see the book round each of them to the grid,
// nor the orders that opened nothing (below the minimum quantity): its sum is off the
// position by what those moved, and is its whole position all the same. The engine sums the
// sizes as given since the position was last flat, in the order of the fills: E, after the
// partial sums E_1 .. E_n of the sizes g_1 .. g_n. An order whose size as given is within R
// (callers_rounding, taken once a fill) of minus E closes every open trade, R bounding how
// far a caller's sum C of the same sizes can be from E. Where R is below half a step it
// closes them whatever trades the order would meet. A larger R (many or large sizes since the position was last
// flat) can hold real trades: the order then closes them only where it would split a trade
// or open a leftover, and one used up where a trade ends closes the trades before it, as it
// asks. The engine cannot tell a caller's sum from any other order of that size: a sale of
// all but k steps of the position is one where the sizes' roundings on the way add up to k
// steps (a sale worked out from the position, of sizes given on the grid, is not). The
// caller's sum may even be on the other side of 0 than the position, where the book's
// rounding took the position across: it is the whole position all the same.
bool Backtest::closes_callers_sum(const Order& order, bool before_the_walk) const {
    if (std::isnan(min_qty)) return false;
    const double rounding = since_flat.callers_bound;
    if (before_the_walk && !(rounding < half_step)) return false;
    // A sum within its rounding of 0 tells nothing of the caller's position, not even its side;
    // it is 0 while the position is flat.
    return rounding < std::fabs(since_flat.given) && std::fabs(order.given + since_flat.given) <= rounding;
}

// R, with u = 2^-53 (half a unit in the last place of 1), S the exact sum of the n sizes,
// G = |g_1| + .. + |g_n|, A = |E_1| + .. + |E_n| and L the largest |E_k|:
// - An addition rounds by at most u times its result, and one of subnormals is exact. So E
//   is within u·A of S, and a sum that adds two values at a time is within u times the sum of
//   its n - 1 additions' results.
// - In any order a sum of n values is within (n - 1)·u·G of S, with no term of second order
//   (for sums formed two values at a time, in any order, rounding to nearest): C and E are
//   each that close, and R_any = 2(n - 1)·u·G. It grows as n², since G grows with every
//   order. It is the bound the engine has always taken, to the bit: the rounding of G and of
//   the product is left out of it, as it always was, so that no sale that kept its steps
//   before closes them now.
// - The sums a strategy takes add runs of consecutive sizes. In time order C is E; reversed,
//   C passes through the sums of the last sizes; numpy's np.sum adds pairwise, in blocks of
//   at most 128 sizes, each block in 8 accumulators of every eighth size, the accumulators
//   and the blocks added by halves. A run's sum is the difference of two partial sums, at
//   most 2L, so those n - 1 additions round by 2(n - 1)·u·L at most. The exceptions are
//   np.sum's accumulators, from 16 sizes on: each holds at most 16 sizes, so a size is in at
//   most 15 of an accumulator's additions and in the 3 that join them, and they round by
//   18·u·G at most. Python's compensated sum (from 3.12) and math.fsum are within u·|S| of
//   S (and a term of n·u²·G for the first), which is less for two sizes or more; one size
//   is its own sum. Hence R_runs = u·(A + 2(n - 1)·L + 18·G), the last term from 16 sizes
//   on. For a position that stays within L it grows as n·L: a strategy that
//   reverses is never flat, and keeps its remainders as long as n·L stays below about
//   2e8 units (20,000 orders at 11,000 units).
// - R is the smaller of the two: R_any for a few large orders, R_runs for many orders.
// R_runs leaves out the rounding in the partial sums that it takes as exact (in L and A),
// the compensated sum's n·u²·G, and the rounding in the sums that form it: below 8·n·u
// times R_runs, which the factor 1 + 2^-10 covers for fewer than 2^40 orders since the
// position was last flat, more than a book holds in memory.
double Backtest::callers_rounding() const {
    const double n = double(since_flat.orders);
    const double any_order = 2.0 * (n - 1.0) * since_flat.given_half_units;
    const double accumulators = since_flat.orders >= 16 ? 18.0 * since_flat.given_half_units : 0.0;
    const double runs =
        since_flat.partial_half_units + 2.0 * (n - 1.0) * since_flat.largest_half_units + accumulators;
    return std::min(any_order, (1.0 + 0x1p-10) * runs);
}

void Backtest::note_since_flat(const Order& order) {
    if (open_trades.empty()) {
        since_flat = SinceFlat{};
        return;
    }
    // A size of 0 adds nothing to a sum: no rounding.
    if (order.size != 0.0)
        since_flat.rounding = since_flat.rounding + half_unit_of(order.size) + half_unit_of(position_size);
    // A caller's sum closes only where sizes are rounded (closes_callers_sum).
    if (std::isnan(min_qty)) return;
    since_flat.given = since_flat.given + order.given;
    const double partial = half_unit_of(since_flat.given);
    since_flat.given_half_units = since_flat.given_half_units + half_unit_of(order.given);
    since_flat.partial_half_units = since_flat.partial_half_units + partial;
    since_flat.largest_half_units = std::max(since_flat.largest_half_units, partial);
    ++since_flat.orders;
    since_flat.callers_bound = callers_rounding();
}

std::optional<OrderError> Backtest::close_trade_at(std::size_t i, const Order& order) {
    Trade closing = std::move(open_trades[i]);
    open_trades.erase(open_trades.begin() + std::ptrdiff_t(i));
    return exit_trade(std::move(closing), order);
}

std::optional<OrderError> Backtest::split_trade_at(std::size_t i, double rest, double closed_size,
                                                   const Order& order) {
    Trade& t = open_trades[i];
    t.size = rest;
    Trade closed = t;
    closed.size = closed_size;
    return exit_trade(std::move(closed), order);
}

std::optional<OrderError> Backtest::close_open_trades(const Order& order) {
    while (!open_trades.empty()) {
        Trade t = std::move(open_trades.front());
        open_trades.pop_front();
        if (auto e = exit_trade(std::move(t), order)) return e;
    }
    position_size = 0.0;
    return std::nullopt;
}

std::optional<OrderError> Backtest::fill_order(const Order& order) {
    const double size = order.size;
    // A size that is not a finite number (NaN, an infinity, an equity-percent size that
    // overflowed, a size that overflowed in the rounding) trades nothing: meeting an open
    // trade it fails the processing, and as a leftover it is dropped or fails as a NaN is.
    // Open trades and the position are always finite (see enter_trade).
    if (!std::isfinite(size)) {
        if (!open_trades.empty()) return OrderError{OrderError::Kind::InvalidTradeSize, open_trades.front().size + size};
        if (std::isnan(min_qty)) return enter_trade(order, size);
        return std::nullopt;
    }
    std::optional<OrderError> e;
    if (size == 0.0) {
        // The book places a caller's sum within half a step of 0 as 0; it is the whole
        // position all the same. (While the position is flat the sum is 0 and closes nothing.)
        if (closes_callers_sum(order, true)) e = close_open_trades(order);
    } else if (size == -position_size || closes_callers_sum(order, true)) {
        e = close_open_trades(order);
    } else if (on_exact_grid(size)) {
        e = walk_steps(order);
    } else {
        e = walk_open_trades(order);
    }
    if (e) return e;
    note_since_flat(order);
    return std::nullopt;
}

std::optional<OrderError> Backtest::walk_steps(const Order& order) {
    const double size = order.size;
    int64_t left = steps_of(size);
    std::size_t i = 0;
    while (left > 0 && i < open_trades.size()) {
        const Trade& t = open_trades[i];
        if (std::signbit(t.size) == std::signbit(size)) {
            ++i;
            continue;
        }
        const int64_t held = steps_of(t.size);
        if (held > left) {
            if (closes_callers_sum(order, false)) return close_open_trades(order);
            const double side = t.size;
            if (auto e = split_trade_at(i, size_of_steps(held - left, side), size_of_steps(left, side), order)) return e;
            left = 0;
            break;
        }
        left -= held;
        if (auto e = close_trade_at(i, order)) return e;
    }
    // The position is the count of the trades' steps: a float sum of their sizes could be
    // a step off it.
    if (left > 0) {
        if (closes_callers_sum(order, false)) return close_open_trades(order);
        const double leftover = size_of_steps(left, size);
        if (std::fabs(leftover) >= min_qty)
            return enter_trade(order, leftover, (steps_of_open_trades() + std::copysign(double(left), size)) /
                                                    order_qty_scale);  // sets the position
    }
    position_size = steps_of_open_trades() / order_qty_scale;
    return std::nullopt;
}

std::optional<OrderError> Backtest::walk_open_trades(const Order& order) {
    const double size = order.size;
    const double tolerance_per_trade = walk_units_per_trade * unit_of(size);
    const double caller_rounding = since_flat.rounding;
    double tolerance = 0.0;  // above 0 once the order has met a trade
    // What is left of the order, in its own direction, and the rounding it holds. It goes
    // below 0 when the order closes a trade whole that it falls short of.
    double left = std::fabs(size);
    double rounding = half_unit_of(size);
    bool to_the_position = false;  // a trade closed whole within the caller's rounding only
    std::size_t i = 0;
    while (i < open_trades.size()) {
        const Trade& t = open_trades[i];
        if (std::signbit(t.size) == std::signbit(size)) {
            ++i;
            continue;
        }
        const bool spent = used_up(left, rounding);
        if (spent && !to_the_position) break;  // the other trades stay
        tolerance += tolerance_per_trade;
        const double trade_size = std::fabs(t.size);
        // What the trade keeps when the order closes part of it, on the grid of sizes; a
        // trade that would keep nothing there is covered too.
        double rest = 0.0;
        if (trade_size > left + tolerance) {
            if (trade_size <= left + tolerance + caller_rounding)
                to_the_position = true;
            else if (spent)
                break;
            else if (closes_callers_sum(order, false))
                return close_open_trades(order);
            else
                rest = round_position(t.size + std::copysign(left, size));
        }
        if (rest != 0.0) {
            if (auto e = split_trade_at(i, rest, round_position(std::copysign(left, rest)), order)) return e;
            left = 0.0;
            break;
        }
        left = left - trade_size;
        rounding += half_unit_of(trade_size) + half_unit_of(left);
        if (auto e = close_trade_at(i, order)) return e;
    }
    // What is left past the tolerance is past its rounding too, which is at most the tolerance.
    if (!(tolerance > 0.0) || left > tolerance + caller_rounding) {
        if (closes_callers_sum(order, false)) return close_open_trades(order);
        // What is left opens on the grid of order sizes, when it is a minimum quantity there.
        const double leftover = round_position(std::copysign(left, size));
        if (std::isnan(min_qty) || std::fabs(leftover) >= min_qty) return enter_trade(order, leftover);  // sets the position
    }
    position_size = round_position(net_of_open_trades());
    return std::nullopt;
}

std::optional<OrderError> Backtest::process_orders() {
    for (;;) {
        uint64_t id;
        {
            auto book = orderbook.borrow_mut();
            if (book->pending.empty()) break;
            if (std::isnan(book->fill_price)) {
                // No price to fill at on this bar: the orders wait for the next bar that has one.
                book->hold_pending(order_bar_index());
                break;
            }
            id = book->pending.front();
            book->pending.pop_front();
        }
        Order order;  // a copy: the book is not borrowed while trades change
        {
            auto book = orderbook.borrow();
            order = book->order(id);
        }
        if (auto e = fill_order(order)) {
            // The orders behind it wait for the next processing, keeping the bar they were
            // given on, as orders waiting for a price do.
            orderbook.borrow_mut()->hold_pending(order_bar_index());
            return e;
        }
    }
    double sum = 0.0;
    for (Trade& t : open_trades) {
        if (!t.is_active()) return OrderError{OrderError::Kind::NotActive};
        // Before the first valid close there is no price to mark at: the marks stay.
        if (std::isnan(price)) continue;
        t.pnl = (price - t.entry->price) * t.size;
        sum += t.pnl;
    }
    if (!std::isnan(price)) open_profit = sum;
    if (!equity_list.empty()) equity_list.back() = (initial_capital + net_profit) + open_profit;
    if (!net_equity_list.empty()) net_equity_list.back() = initial_capital + net_profit;
    return std::nullopt;
}

void backtest_on_bar_open(const BacktestHandle& backtest) { backtest.borrow_mut()->on_bar_open(); }
void backtest_on_bar_close(const BacktestHandle& backtest) { backtest.borrow_mut()->on_bar_close(); }

std::vector<double> returns_of(std::span<const double> e) {
    std::vector<double> r;
    if (e.size() < 2) return r;
    r.reserve(e.size() - 1);
    for (std::size_t i = 0; i + 1 < e.size(); ++i) r.push_back((e[i + 1] - e[i]) / e[i]);
    return r;
}

namespace {

double mean_of(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum / double(v.size());
}

double population_variance(const std::vector<double>& v, double mean) {
    double sum = 0.0;
    for (double x : v) sum += (x - mean) * (x - mean);
    return sum / double(v.size());
}

}  // namespace

double sharpe_ratio_of(const std::vector<double>& r, double rfr) {
    if (r.empty()) return NaN;
    const double mean = mean_of(r);
    const double variance = population_variance(r, mean);
    if (variance == 0.0) return NaN;
    return (mean - rfr) / std::sqrt(variance);
}

double sortino_ratio_of(const std::vector<double>& r, double rfr) {
    const double mean = r.empty() ? NaN : mean_of(r);
    std::vector<double> down;
    for (double x : r)
        if (x < 0.0) down.push_back(x);
    if (down.empty()) return NaN;
    const double variance = population_variance(down, mean_of(down));
    if (variance == 0.0) return NaN;
    return (mean - rfr) / std::sqrt(variance);
}

}  // namespace zelto
