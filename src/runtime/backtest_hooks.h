// What a script's collect loop needs of the backtest engine: its handle type and the two
// bar steps. Declared here so that script states can carry an (always empty) handle
// without pulling the engine's headers into every script.
#pragma once

#include "core/cell.h"

namespace zelto {

struct Backtest;
using BacktestHandle = SharedCell<Backtest>;

// Each takes the backtest cell for writing for the duration of the step only.
void backtest_bar_open(const BacktestHandle& backtest);
void backtest_bar_close(const BacktestHandle& backtest);

}  // namespace zelto
