// Performance figures of a strategy from numbers the caller supplies. Stateless and
// never failing: a division by a guarded zero gives NaN, the others follow IEEE rules.
// Counts arrive as doubles; operands are combined exactly in the grouping written here,
// which decides the last bit of the result.
#pragma once

#include <span>

namespace zelto::metrics {

// Classification scores of a signal.
double f1(double precision, double recall);
double recall(double tp_count, double fn_count);
double precision(double tp_count, double fp_count);
double accuracy(double tp_count, double fp_count, double fn_count, double tn_count);

// Fractions of the initial capital (not multiplied by 100).
double short_net_profit_pct(double short_net_profit, double initial_capital);
double long_net_profit_pct(double long_net_profit, double initial_capital);
double gross_loss_pct(double gross_loss, double initial_capital);
double gross_profit_pct(double gross_profit, double initial_capital);
double net_profit_pct(double net_profit, double initial_capital);

// Risk-adjusted returns.
double omega_ratio(double positive_returns_sum, double negative_returns_sum, double risk_free_rate);
double sortino_ratio(double mean_returns, double negative_returns_stdev, double risk_free_rate);
double sharpe_ratio(double mean_returns, double std_returns, double risk_free_rate);

// Per-trade averages and ratios.
double avg_win_loss_ratio(double avg_winning_trade, double avg_losing_trade);
double avg_losing_trade(double gross_loss, double losing_trades);
double avg_winning_trade(double gross_profit, double winning_trades);
double avg_trade(double net_profit, double closed_trades);
double win_rate(double profitable_trades, double total_trades);
double long_net_profit_ratio(double long_net_profit, double short_net_profit);
double profit_factor(double gross_profit, double gross_loss);

// Profit of a position of `qty` (negative: short) opened at `entry_price`.
double pnl(double qty, double entry_price, double current_price);

double expectancy_score(double expectancy, double opportunity_bars);
// Expectancy of per-trade results; the smallest win is left out when there are two or more.
double expectancy(std::span<const double> pnl);

}  // namespace zelto::metrics
