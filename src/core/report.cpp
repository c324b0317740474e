/*
 * Builds the terminal report of a backtest. figures_of reads the backtest once into a Figures
 * value. metrics_table and summary_table each render that same value as a full-width text table
 * for the given terminal, and equity_chart plots the net equity list itself. report_text calls
 * them in that order and joins the three parts, each followed by a line feed.
 */
#include "core/report.h"

#include "core/backtest.h"
#include "core/braille_chart.h"
#include "core/float_text.h"
#include "core/metrics.h"
#include "core/text_table.h"

namespace zelto {

namespace {

// Every figure the two tables print, computed once so that both tables show the same numbers.
struct Figures {
    std::string currency;  ///< " USD", or " ?" without a currency
    double net_profit, gross_profit, gross_loss, open_profit;
    double net_profit_pct, gross_profit_pct, gross_loss_pct;  ///< percent of the capital
    double sharpe, sortino, profit_factor, winning_share;
    double avg_trade, avg_winning_trade, avg_losing_trade, avg_win_loss_ratio;
    uint64_t closed, winning, losing;
};

Figures figures_of(const Backtest& b) {
    Figures f;
    // The currency is copied into a local optional, so nothing from the borrowed context is kept
    // past this line.
    const std::optional<std::string> currency = b.ctx.borrow()->sym.currency;
    f.currency = " " + currency.value_or("?");
    f.net_profit = b.net_profit;
    f.gross_profit = b.gross_profit;
    f.gross_loss = b.gross_loss;
    f.open_profit = b.open_profit;
    // Scaled by 100 here before printing, because percent() only formats the number and appends
    // the sign.
    f.net_profit_pct = metrics::net_profit_pct(b.net_profit, b.initial_capital) * 100.0;
    f.gross_profit_pct = metrics::gross_profit_pct(b.gross_profit, b.initial_capital) * 100.0;
    f.gross_loss_pct = metrics::gross_loss_pct(b.gross_loss, b.initial_capital) * 100.0;
    const std::vector<double> returns = returns_of(b.equity_list);
    f.sharpe = sharpe_ratio_of(returns, 0.0);
    f.sortino = sortino_ratio_of(returns, 0.0);
    f.profit_factor = metrics::profit_factor(b.gross_profit, b.gross_loss);
    f.closed = b.closed_count();
    f.winning = b.winning_trades;
    f.losing = b.losing_trades;
    // The share is taken over winning plus losing trades, not over f.closed. It stays a fraction:
    // the tables multiply it by 100, and the summary compares it with 0.5.
    f.winning_share = metrics::win_rate(double(f.winning), double(f.winning + f.losing));
    f.avg_trade = metrics::avg_trade(b.net_profit, double(f.closed));
    f.avg_winning_trade = metrics::avg_winning_trade(b.gross_profit, double(f.winning));
    f.avg_losing_trade = metrics::avg_losing_trade(b.gross_loss, double(f.losing));
    f.avg_win_loss_ratio = metrics::avg_win_loss_ratio(f.avg_winning_trade, f.avg_losing_trade);
    return f;
}

std::string percent(double x) { return fixed_text(x, 2) + "%"; }

TableCell plain(std::string text) { return TableCell{std::move(text)}; }

// Green above the threshold, red below, white at it and for NaN.
Colour against(double x, double threshold) {
    // For example, a profit factor of exactly 1.0 measured against 1.0 is neither above nor below
    // it, so it shows white.
    return x > threshold ? Colour::Green : x < threshold ? Colour::Red : Colour::White;
}

std::string metrics_table(const Figures& f, const TerminalFacts& out) {
    // Amounts get two decimals followed by the currency suffix chosen in figures_of.
    auto money = [&](double x) { return fixed_text(x, 2) + f.currency; };
    TextTable t;
    t.set_full_width();
    t.set_header({plain("Metric"), plain("Value")});
    // Fifteen rows in print order. Each of the three profit rows holds the amount and its
    // percentage in one value, separated by a line feed.
    const std::pair<const char*, std::string> rows[] = {
        {"Net Profit", money(f.net_profit) + "\n" + percent(f.net_profit_pct)},
        {"Gross Profit", money(f.gross_profit) + "\n" + percent(f.gross_profit_pct)},
        {"Gross Loss", money(f.gross_loss) + "\n" + percent(f.gross_loss_pct)},
        {"Sharpe Ratio", fixed_text(f.sharpe, 3)},
        {"Sortino Ratio", fixed_text(f.sortino, 3)},
        {"Profit Factor", fixed_text(f.profit_factor, 3)},
        {"Open P/L", money(f.open_profit)},
        {"Total Closed Trades", std::to_string(f.closed)},
        {"Number Winning Trades", std::to_string(f.winning)},
        {"Number Losing Trades", std::to_string(f.losing)},
        {"% Profitable", percent(f.winning_share * 100.0)},
        {"Avg Trade", money(f.avg_trade)},
        {"Avg Winning Trade", money(f.avg_winning_trade)},
        {"Avg Losing Trade", money(f.avg_losing_trade)},
        {"Ratio Avg Win / Avg Loss", fixed_text(f.avg_win_loss_ratio, 2)},
    };
    for (const auto& [label, value] : rows) t.add_row({plain(label), plain(value)});
    return t.render(out);
}

std::string summary_table(const Figures& f, const TerminalFacts& out) {
    auto money = [&](double x) { return fixed_text(x, 2) + f.currency; };
    TextTable t;
    t.load_style("││──╞═╪╡┆    ┬┴┌┐└┘");
    t.apply_modifier("││──╞═╪╡┆╌┼├┤┬┴┌┐└┘");
    t.set_full_width();
    // The summary has no header. It is two rows: five labels, then their five values in the same
    // column order.
    TableRow labels;
    for (const char* label : {"Net Profit", "Total Closed Trades", "% Profitable", "Profit Factor", "Avg Trade"})
        labels.push_back(TableCell{label, Align::Left, Colour::Default, true});
    t.add_row(std::move(labels));
    auto value = [](std::string text, Colour colour) { return TableCell{std::move(text), Align::Left, colour, true}; };
    // Each value is coloured against its break-even point: net profit against 0, the winning share
    // (a fraction) against 0.5, and the profit factor against 1. The trade count and the average
    // trade stay white.
    t.add_row({
        value(money(f.net_profit) + " " + percent(f.net_profit_pct), against(f.net_profit, 0.0)),
        value(std::to_string(f.closed), Colour::White),
        value(percent(f.winning_share * 100.0), against(f.winning_share, 0.5)),
        value(fixed_text(f.profit_factor, 3), against(f.profit_factor, 1.0)),
        value(money(f.avg_trade), Colour::White),
    });
    return t.render(out);
}

std::string equity_chart(const Backtest& b) {
    LineChart chart;
    const std::size_t n = b.net_equity_list.size();
    chart.x_min = 1.0f;
    // With n of 0 or 1, both ends of the x range are 1, so the range never runs backwards. For
    // example, 3 equity points plot at x = 1, 2 and 3, with x_max 3.
    chart.x_max = float(n > 1 ? n : 1);
    chart.line.reserve(n);
    // Points are numbered from 1, and each equity value is narrowed to float for the chart.
    for (std::size_t i = 0; i < n; ++i) chart.line.push_back({float(i + 1), float(b.net_equity_list[i])});
    return render_chart(chart);
}

}  // namespace

std::string report_text(const Backtest& b, const TerminalFacts& out) {
    const Figures f = figures_of(b);
    return metrics_table(f, out) + "\n" + summary_table(f, out) + "\n" + equity_chart(b) + "\n";
}

}  // namespace zelto
