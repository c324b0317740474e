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
std::optional<OrderError> Backtest::enter_trade(const Order& order, double size, double rounding) {
    const double position = round_position(net_of_open_trades() + size);
    if (!std::isfinite(position)) return OrderError{OrderError::Kind::InvalidTradeSize, position};
    Trade t;
    t.entry = fill_event(order.tag, order.order_bar_index);
    t.size = size;
    t.size_rounding = rounding;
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

// The sizes an order meets come from sums and differences of earlier sizes, so they can
// differ from it in the last places: the position is a sum of the trades' sizes, a caller
// may have summed them in another order, and the walk below subtracts them one by one. Each
// of those sums and differences rounds by at most half a unit in the last place of the
// order's size (the sums it holds grow to that size), so after k trades they differ by
// less than k units; the literals the sizes were written as add half a unit each. Each
// trade met therefore widens the tolerance by two units of the order's size (2 epsilon
// times the size), and by the rounding that trade carries from the walks that opened or
// split it. A trade the order falls short of by less is closed whole, and a leftover
// smaller than the tolerance is dropped, even after thousands of fractional entries.
// Anything larger is a real remainder, which stays or opens as usual: Size(1e9), Size(0.9),
// Size(-1e9) keeps the 0.9. What a walk leaves, a leftover opened or a split trade's rest,
// carries the walk's tolerance on.
// With a minimum quantity, sizes are also compared on the grid the order sizes and the
// position lie on: a trade that would keep less than half a step is closed whole, and what
// is left of an order is used up once it rounds to 0. So an order of the whole position
// closes every trade and opens none, whatever the sizes before it.
constexpr double residue_units_per_trade = 2.0;

double Backtest::net_of_open_trades() const {
    double net = 0.0;
    for (const Trade& t : open_trades) net += t.size;
    return net;
}

bool Backtest::used_up(double left, double tolerance) const {
    return !(left > tolerance) || round_position(left) == 0.0;
}

std::optional<OrderError> Backtest::fill_order(const Order& order) {
    const double size = order.size;
    if (size == 0.0) return std::nullopt;
    // A size that is not a finite number (NaN, an infinity, an equity-percent size that
    // overflowed, a size that overflowed in the rounding) trades nothing: meeting an open
    // trade it fails the processing, and as a leftover it is dropped or fails as a NaN is.
    // Open trades and the position are always finite (see enter_trade).
    if (!std::isfinite(size)) {
        if (!open_trades.empty()) return OrderError{OrderError::Kind::InvalidTradeSize, open_trades.front().size + size};
        if (std::isnan(min_qty)) return enter_trade(order, size, 0.0);
        return std::nullopt;
    }
    const double tolerance_per_trade = residue_units_per_trade * std::numeric_limits<double>::epsilon() * std::fabs(size);
    double tolerance = 0.0;
    // What is left of the order, in its own direction. It goes below 0 when the order closes
    // a trade whole that it falls short of: by at most the tolerance, or on the grid by less
    // than half a step.
    double left = std::fabs(size);
    std::size_t i = 0;
    while (i < open_trades.size()) {
        Trade& t = open_trades[i];
        if (std::signbit(t.size) == std::signbit(size)) {
            ++i;
            continue;
        }
        // What is left may be off by the rounding of the walk so far and of the trades it
        // closed; the trade by its own on top.
        const double left_rounding = tolerance + tolerance_per_trade;
        tolerance = left_rounding + t.size_rounding;
        const double trade_size = std::fabs(t.size);
        double rest = 0.0;  // what the trade keeps when the order closes part of it
        if (trade_size > left + tolerance) {
            if (used_up(left, left_rounding)) break;  // the other trades stay
            rest = t.size + std::copysign(left, size);
        }
        // A trade that would keep nothing on the grid is covered too.
        if (rest == 0.0 || round_position(rest) == 0.0) {
            Trade closing = std::move(t);
            open_trades.erase(open_trades.begin() + std::ptrdiff_t(i));
            left = left - trade_size;
            if (auto e = exit_trade(std::move(closing), order)) return e;
        } else {
            t.size = rest;
            t.size_rounding = tolerance + std::numeric_limits<double>::epsilon() * std::fabs(rest);
            Trade closed = t;
            closed.size = (rest < 0.0 ? -1.0 : 1.0) * left;
            left = 0.0;
            if (auto e = exit_trade(std::move(closed), order)) return e;
            break;
        }
    }
    // A leftover is measured against the minimum quantity within the tolerance too: what is
    // left of 0.009 after a trade of 0.008 is 0.0009999999999999992, a minimum of 0.001.
    if (!used_up(left, tolerance) && (std::isnan(min_qty) || left + tolerance >= min_qty))
        return enter_trade(order, std::copysign(left, size), tolerance);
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
