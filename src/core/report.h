// The terminal report of a backtest: a table of 15 metrics, a summary table of five
// coloured figures, and a chart of the net equity.
#pragma once

#include <string>

#include "core/terminal.h"

namespace zelto {

struct Backtest;

// The report as printed, each of its three parts followed by a line feed. Reads the
// engine and its cursor through shared borrows and changes nothing.
std::string report_text(const Backtest& backtest, const TerminalFacts& out);

}  // namespace zelto
