// What script states and their collect loops need of the backtest engine (core/backtest.h):
// its handle type and its two bar hooks, declared here so that every script can carry an
// (always empty) handle without including the engine.
#pragma once

#include "core/cell.h"

namespace zelto {

struct Backtest;
using BacktestHandle = SharedCell<Backtest>;

// Each takes the backtest cell for writing for the duration of its step only.
void backtest_on_bar_open(const BacktestHandle& backtest);
void backtest_on_bar_close(const BacktestHandle& backtest);

}  // namespace zelto
