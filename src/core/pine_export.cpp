/*
 * Builds the Pine Script text for a backtest. Each open trade, and then each closed trade, becomes
 * one Trade.new item. The item's times are the open times, in Unix milliseconds, of the bars on
 * which its entry and exit orders were given. The items fill the trades array, which sits between
 * the fixed type block and the replay block.
 */
#include "core/pine_export.h"

#include "core/backtest.h"
#include "core/datetime.h"
#include "core/error.h"
#include "core/float_text.h"

namespace zelto {

namespace {

constexpr const char* trade_type_block =
    "\ntype Trade\n"
    "    string id\n"
    "    int entry_open_time_ms\n"
    "    int exit_open_time_ms\n"
    "    float size\n"
    "        ";

constexpr const char* replay_block =
    "\nopen_time_ms = time\n"
    "\n"
    "for i = 0 to array.size(trades) - 1\n"
    "    item = array.get(trades, i)\n"
    "    qty = math.abs(item.size)\n"
    "\n"
    "    if item.entry_open_time_ms == open_time_ms\n"
    "        _dir = item.size > 0 ? strategy.long : strategy.short\n"
    "        strategy.order(id=item.id, direction=_dir, qty=qty)\n"
    "\n"
    "    if item.exit_open_time_ms == open_time_ms\n"
    "        _dir = item.size > 0 ? strategy.short : strategy.long\n"
    "        strategy.order(id=item.id, direction=_dir, qty=qty)\n"
    "    ";

// The open time of the bar on which the event's order was given, not filled: the replayed
// order is given on that same bar.
void append_event_time(std::string& out, const std::optional<TradeEvent>& event, const OhlcvSource& bars) {
    // An absent event prints na in place of a time.
    if (!event) {
        out += "na";
        return;
    }
    // The bar is looked up by the event's order bar index, and a missing bar or a missing open
    // time is an internal error.
    std::optional<OhlcvBar> bar = bars.get(std::size_t(event->order_bar_index));
    if (!bar) fail_missing("the bar at a trade event's order bar index");
    if (!bar->open_time) fail_missing("open time of the bar at a trade event's order bar index");
    out += std::to_string(bar->open_time->unix_millis());
}

}  // namespace

std::string format_trade_pine_line(std::size_t index, const Trade& trade, const OhlcvSource& bars) {
    std::string s = "Trade.new(id=\"";
    s += std::to_string(index);
    s += "\", entry_open_time_ms=";
    append_event_time(s, trade.entry, bars);
    s += ", exit_open_time_ms=";
    append_event_time(s, trade.exit, bars);
    s += ", size=";
    s += float_plain_text(trade.size);
    s += ")";
    return s;
}

std::vector<std::string> collect_trade_pine_lines(const Backtest& backtest, const OhlcvSource& bars) {
    std::vector<std::string> lines;
    lines.reserve(backtest.open_trades.size() + backtest.closed_trades.size());
    // lines.size() before each push is the running count, so ids run 0, 1, ... through the open
    // trades and continue through the closed ones.
    for (const Trade& t : backtest.open_trades) lines.push_back(format_trade_pine_line(lines.size(), t, bars));
    for (const Trade& t : backtest.closed_trades) lines.push_back(format_trade_pine_line(lines.size(), t, bars));
    return lines;
}

std::string pine_script(const Backtest& backtest, const DateTime& generated_at) {
    std::vector<std::string> lines;
    {
        // The borrow is scoped to this block, so it is released before the rest of the script is
        // assembled.
        auto ctx = backtest.ctx.borrow();
        lines = collect_trade_pine_lines(backtest, *ctx->ohlcv);
    }
    std::string s = "//@version=5\nstrategy(\"Strategy export\", overlay=true, initial_capital=";
    s += float_plain_text(backtest.initial_capital);
    s += ", default_qty_type = strategy.percent_of_equity, default_qty_value = 100)\n// Generated at ";
    s += generated_at.to_text();
    s += "\n// Exported by zelto\n\n";
    s += trade_type_block;
    s += "\ntrades = array.from<Trade>(";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Items are separated by commas only between them, so an empty backtest gives an empty
        // array.from<Trade>().
        if (i) s.push_back(',');
        s += lines[i];
    }
    s += ")";
    s += replay_block;
    return s;
}

}  // namespace zelto
