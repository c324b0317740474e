/*
 * Computes classification scores, capital fractions, risk ratios and per-trade figures as plain
 * double arithmetic on totals the caller supplies. Most ratios pass through guarded_div, which
 * turns a zero denominator into NaN; recall, precision, accuracy and the percentage functions
 * divide directly. expectancy alone takes raw per-trade results, splitting them into wins and
 * losses before averaging.
 */
#include "core/metrics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/numeric.h"

namespace zelto::metrics {

namespace {

// Plain equality: both zeros are refused, a NaN denominator passes and gives NaN.
double guarded_div(double num, double den) { return den == 0.0 ? NaN : num / den; }

double sum(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
}

}  // namespace

double f1(double precision, double recall) {
    const double s = precision + recall;
    // E.g. precision 0.5 and recall 1 give 1 / 1.5, about 0.667; both zero make the sum zero and
    // the result NaN.
    return guarded_div((precision * recall) * 2, s);
}

// Unguarded: with both counts zero the division is 0/0 and gives NaN.
double recall(double tp_count, double fn_count) { return tp_count / (fn_count + tp_count); }
double precision(double tp_count, double fp_count) { return tp_count / (fp_count + tp_count); }
double accuracy(double tp_count, double fp_count, double fn_count, double tn_count) {
    return (tp_count + tn_count) / (((fp_count + tp_count) + fn_count) + tn_count);
}

double short_net_profit_pct(double short_net_profit, double initial_capital) { return short_net_profit / initial_capital; }
double long_net_profit_pct(double long_net_profit, double initial_capital) { return long_net_profit / initial_capital; }
double gross_loss_pct(double gross_loss, double initial_capital) { return gross_loss / initial_capital; }
double gross_profit_pct(double gross_profit, double initial_capital) { return gross_profit / initial_capital; }
double net_profit_pct(double net_profit, double initial_capital) { return net_profit / initial_capital; }

double omega_ratio(double positive_returns_sum, double negative_returns_sum, double risk_free_rate) {
    return guarded_div(positive_returns_sum - risk_free_rate, negative_returns_sum);
}
double sortino_ratio(double mean_returns, double negative_returns_stdev, double risk_free_rate) {
    return guarded_div(mean_returns - risk_free_rate, negative_returns_stdev);
}
double sharpe_ratio(double mean_returns, double std_returns, double risk_free_rate) {
    return guarded_div(mean_returns - risk_free_rate, std_returns);
}

double avg_win_loss_ratio(double avg_winning_trade, double avg_losing_trade) {
    return guarded_div(avg_winning_trade, avg_losing_trade);
}
double avg_losing_trade(double gross_loss, double losing_trades) { return guarded_div(gross_loss, losing_trades); }
double avg_winning_trade(double gross_profit, double winning_trades) { return guarded_div(gross_profit, winning_trades); }
double avg_trade(double net_profit, double closed_trades) { return guarded_div(net_profit, closed_trades); }
double win_rate(double profitable_trades, double total_trades) { return guarded_div(profitable_trades, total_trades); }
double long_net_profit_ratio(double long_net_profit, double short_net_profit) {
    // The long profit is negated, e.g. long 50 and short -25 give 2.
    return guarded_div(-long_net_profit, short_net_profit);
}
double profit_factor(double gross_profit, double gross_loss) { return guarded_div(gross_profit, gross_loss); }

double pnl(double qty, double entry_price, double current_price) { return qty * (current_price - entry_price); }

double expectancy_score(double expectancy, double opportunity_bars) { return expectancy * opportunity_bars; }

double expectancy(std::span<const double> pnl) {
    std::vector<double> wins, losses;
    // Zero counts as a loss, since only strictly positive results go to wins.
    for (double x : pnl) (x > 0.0 ? wins : losses).push_back(x);
    if (wins.size() >= 2) {
        std::sort(wins.begin(), wins.end(), std::greater<>());
        // After the descending sort the last element is the smallest win, which is dropped: wins
        // 5, 2, 8 keep 8 and 5.
        wins.pop_back();
    }
    const double w = double(wins.size());
    const double l = double(losses.size());
    const double n = w + l;
    const double win_rate = n == 0.0 ? 0.0 : w / n;
    // With no trades the rates fall back to 0 and 1.
    const double loss_rate = n == 0.0 ? 1.0 : l / n;
    const double avg_win = sum(wins) / w;
    const double avg_loss = sum(losses) / l;
    // Worked: results 10, 4, -5 leave wins {10} after 4 is dropped; win rate 0.5, loss rate 0.5,
    // averages 10 and -5, so (5 - 2.5) / 5 = 0.5.
    return (avg_win * win_rate + loss_rate * avg_loss) / std::fabs(avg_loss);
}

}  // namespace zelto::metrics
