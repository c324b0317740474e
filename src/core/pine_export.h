// The trades of a backtest as a Pine Script v5 strategy that replays them on a chart:
// each trade is entered on the bar whose open time is its entry time and left on the bar
// whose open time is its exit time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelto {

struct Backtest;
struct DateTime;
struct Trade;
class OhlcvSource;

// Rarely run: kept small rather than fast.

// One item of the trade array; `index` is the trade's id in the script.
[[gnu::cold]] std::string format_trade_pine_line(std::size_t index, const Trade& trade, const OhlcvSource& bars);
// The items of the open trades, then of the closed ones, numbered from 0 in that order.
[[gnu::cold]] std::vector<std::string> collect_trade_pine_lines(const Backtest& backtest, const OhlcvSource& bars);

// The whole script, stamped with `generated_at`. Reads the backtest and its cursor
// (borrowed for reading); internal error when an event's order bar or its open time is
// missing.
[[gnu::cold]] std::string pine_script(const Backtest& backtest, const DateTime& generated_at);

}  // namespace zelto
