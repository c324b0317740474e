// The backtest engine: signals become orders, orders fill against the bars of a cursor
// at the bar's open (or its close), trades open, split and close first in first out,
// and equity and profit are tracked bar by bar.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "core/cell.h"
#include "core/ctx.h"
#include "core/memory.h"
#include "core/orderbook.h"
#include "core/signal.h"
#include "core/trade.h"

namespace zelto {

// The entries of a signal run: `count` entries, of which those listed (by position,
// ascending) hold a signal. Most entries of a long run are empty. A signal is kept as
// what the engine reads of it: its kind and value (its id and comment are free texts).
struct SignalRun {
    struct Entry {
        std::size_t at;
        SignalKind kind;
        double value;
    };
    std::size_t count = 0;
    std::vector<Entry> signals;
};

struct Backtest {
    LargeVector<Trade> closed_trades;  ///< oldest first; only ever appended to
    std::deque<Trade> open_trades;    ///< oldest entry first; all in one direction
    LargeVector<double> equity_list;      ///< one entry per bar-open step
    LargeVector<double> net_equity_list;  ///< one entry per bar-open step
    double initial_capital;
    bool process_orders_on_close;
    bool debug;  ///< stored; changes nothing
    CtxHandle ctx;
    SharedCell<OrderBook> orderbook;
    /// The last valid close rounded to the minimum tick (NaN before the first one); open
    /// trades are marked and equity-percent orders sized at it
    double price = NaN;
    double open_profit = 0.0;
    double net_profit = 0.0;
    double gross_profit = 0.0;
    double gross_loss = 0.0;  ///< never negative
    uint64_t winning_trades = 0;
    uint64_t losing_trades = 0;
    /// The net size of the open trades, rounded as order sizes are; 0 exactly when none is open
    double position_size = 0.0;
    double last_equity_pct = 0.0;  ///< the last equity-percent target that passed the change test
    /// What a caller's own sum of the orders filled since the position was last flat is
    /// measured against; all 0 while the position is flat, and but for `rounding` also
    /// without a minimum quantity. Half units are of 2^-53, half a unit in the last place
    /// of 1: u × |x| for a value x.
    struct SinceFlat {
        double rounding = 0.0;  ///< half a unit in the last place of each size and of each position left
        double given = 0.0;     ///< the sizes as given, summed in the order of the fills
        double given_half_units = 0.0;    ///< of each size as given, summed
        double partial_half_units = 0.0;  ///< of `given` after each fill, summed
        double largest_half_units = 0.0;  ///< of `given` after a fill, the largest
        uint64_t orders = 0;              ///< how many
        double callers_bound = 0.0;       ///< how far a caller's own sum of them may be from `given`
    } since_flat;
    // The cursor's symbol and bar source are set when the cursor is made and never
    // replaced: its steps and the source are read once. `ctx` keeps the source alive.
    double min_tick, min_qty, price_scale;
    const OhlcvSource* source;

    Backtest(CtxHandle ctx, double initial_capital, bool process_orders_on_close, bool debug);

    // The bar-open step: new equity entries, prices, and order processing unless orders
    // are processed on close. The bar-close step: prices, and processing on close.
    void on_bar_open();
    void on_bar_close();
    // Advances the cursor and runs the bar-open step on the new bar, read in place under
    // the one store lock of the advance; empty at the end of the bars (nothing changes).
    std::optional<uint64_t> next_bar();
    // Places at most one order.
    void signal(const Signal& s) { signal(s.kind, s.value); }
    void signal(SignalKind kind, double value);
    // One bar per entry: advance, bar-open step, the entry's signal, bar-close step;
    // stops silently at the end of the bars.
    void signal_list(const SignalRun& run);

    // The last equity entry, or the initial capital before the first bar.
    double equity() const;
    std::size_t closed_count() const { return closed_trades.size(); }

private:
    // What a bar gives the engine, rounded to the minimum tick once: the marking price
    // (its close, when valid) and the fill price (its open, or its close when orders are
    // processed on close; NaN when the bar has none).
    struct BarPrices {
        bool has_close;
        double close;
        double fill;
    };
    BarPrices prices_of(const OhlcvBar& bar) const;
    void set_prices(const BarPrices& p);
    // The two steps for a bar already priced: no Python code runs inside a signal run, so
    // the bar cannot change between them and its prices serve both.
    void bar_open_step(const BarPrices& p);
    void bar_close_step(const BarPrices& p);
    // The not-a-number entries of a bar-open step, and room for `steps` more of them.
    void push_equity_placeholders();
    void reserve_equity(std::size_t steps);
    void process_orders_or_fail();
    std::optional<OrderError> process_orders();
    // Fills one order against the open trades, first in first out, and opens a trade with
    // what is left of it; an order of the whole position closes them all.
    std::optional<OrderError> fill_order(const Order& order);
    // Whether an order is minus a caller's own sum of the sizes it gave since the position
    // was last flat (on an instrument with a minimum quantity): the whole position. Asked
    // before the walk (the order may end where a trade ends) and where it would split a
    // trade or open a leftover.
    bool closes_callers_sum(const Order& order, bool before_the_walk) const;
    // How far a caller's own sum of those sizes may be from the engine's (kept in
    // `since_flat.callers_bound` after each fill).
    double callers_rounding() const;
    // Whether the order and the position are whole numbers of steps of the grid of sizes
    // that a float holds exactly (on an instrument with a minimum quantity).
    bool on_exact_grid(double size) const;
    std::optional<OrderError> walk_steps(const Order& order);
    std::optional<OrderError> walk_open_trades(const Order& order);
    std::optional<OrderError> close_open_trades(const Order& order);
    // Closes the open trade at position i whole, or the part of it that leaves it `rest`.
    std::optional<OrderError> close_trade_at(std::size_t i, const Order& order);
    std::optional<OrderError> split_trade_at(std::size_t i, double rest, double closed_size, const Order& order);
    void note_since_flat(const Order& order);
    double net_of_open_trades() const;
    // The same, exactly, where every open trade is a whole number of steps below 2^51 of
    // them: their count of steps.
    double steps_of_open_trades() const;
    std::optional<std::pair<OrderTag, double>> order_for_equity_pct(double target);
    // Opens a trade of `size`; the position it makes is `position`, or the rounded net of
    // the open trades and `size` when not given.
    std::optional<OrderError> enter_trade(const Order& order, double size, std::optional<double> position = {});
    std::optional<OrderError> exit_trade(Trade trade, const Order& order);
    uint64_t order_bar_index() const;
    TradeEvent fill_event(const OrderTag& tag, std::optional<uint64_t> order_bar) const;
    double round_position(double size) const;
};

using BacktestHandle = SharedCell<Backtest>;

void backtest_on_bar_open(const BacktestHandle& backtest);
void backtest_on_bar_close(const BacktestHandle& backtest);

// Returns of consecutive equity entries, and the two risk ratios over them.
std::vector<double> returns_of(std::span<const double> equity);
double sharpe_ratio_of(const std::vector<double>& returns, double rfr);
double sortino_ratio_of(const std::vector<double>& returns, double rfr);

}  // namespace zelto
