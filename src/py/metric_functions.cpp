// Module functions over zelto::metrics: each converts its arguments in parameter order
// (floats, or counts as unsigned 64-bit integers) and returns a float.
#include "py/metric_functions.h"

#include <utility>
#include <vector>

#include "core/metrics.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

namespace m = zelto::metrics;

// How one positional argument is read. Float means a float, and Count means an unsigned 64-bit
// integer that is then widened to double.
enum class Arg : unsigned char { Float, Count };

// Both branches yield a double, so every metric receives only doubles. `i` is the parameter's
// position.
double convert(const Call& call, int i, Arg kind) { return kind == Arg::Count ? double(call.u64(i)) : call.f64(i); }

// Builds one entry point from a metric function and one Arg per parameter. The pack must match
// fn's arity and the row's Param table; for example, py_metric<m::win_rate, C, C> reads two counts
// and calls win_rate(a0, a1).
template <auto fn, Arg... kinds>
PyObject* py_metric(Call& call) {
    // An immediately invoked lambda templated on an index pack pairs each position 0..N-1 with its
    // kind.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        // A braced list is evaluated left to right: the first bad argument is the one reported.
        const double args[] = {convert(call, int(I), kinds)...};
        // The pack expands args[0], args[1], ... in order, and the metric's double goes back to
        // Python as a float.
        return from_f64(fn(args[I]...));
    }(std::index_sequence_for<decltype(kinds)...>{});
}

// Short aliases keep the rows of the table readable.
constexpr Arg F = Arg::Float, C = Arg::Count;

// expectancy takes a whole sequence of floats rather than scalars, so py_metric cannot serve it.
PyObject* py_expectancy(Call& call) {
    std::vector<double> pnl;
    try {
        pnl = to_f64_vector(call.arg(0));
    } catch (const PyError&) {
        // A failed conversion has its pending error prefixed with the parameter's name, then the
        // same PyError propagates.
        add_argument_prefix(call.name(0));
        throw;
    }
    return from_f64(m::expectancy(pnl));
}

// Parameter names in positional order; each table's length must equal the number of kinds in its
// row below.
const Param expectancy_params[] = {{"pnl"}};
const Param expectancy_score_params[] = {{"expectancy"}, {"opportunity_bars"}};
const Param pnl_params[] = {{"qty"}, {"entry_price"}, {"current_price"}};
const Param profit_factor_params[] = {{"gross_profit"}, {"gross_loss"}};
const Param long_net_profit_ratio_params[] = {{"long_net_profit"}, {"short_net_profit"}};
const Param win_rate_params[] = {{"profitable_trades"}, {"total_trades"}};
const Param avg_trade_params[] = {{"net_profit"}, {"closed_trades"}};
const Param avg_winning_trade_params[] = {{"gross_profit"}, {"winning_trades"}};
const Param avg_losing_trade_params[] = {{"gross_loss"}, {"losing_trades"}};
const Param avg_win_loss_ratio_params[] = {{"avg_winning_trade"}, {"avg_losing_trade"}};
const Param sharpe_ratio_params[] = {{"mean_returns"}, {"std_returns"}, {"risk_free_rate"}};
const Param sortino_ratio_params[] = {{"mean_returns"}, {"negative_returns_stdev"}, {"risk_free_rate"}};
const Param omega_ratio_params[] = {{"positive_returns_sum"}, {"negative_returns_sum"}, {"risk_free_rate"}};
const Param net_profit_pct_params[] = {{"net_profit"}, {"initial_capital"}};
const Param gross_profit_pct_params[] = {{"gross_profit"}, {"initial_capital"}};
const Param gross_loss_pct_params[] = {{"gross_loss"}, {"initial_capital"}};
const Param long_net_profit_pct_params[] = {{"long_net_profit"}, {"initial_capital"}};
const Param short_net_profit_pct_params[] = {{"short_net_profit"}, {"initial_capital"}};
const Param accuracy_params[] = {{"tp_count"}, {"fp_count"}, {"fn_count"}, {"tn_count"}};
const Param precision_params[] = {{"tp_count"}, {"fp_count"}};
const Param recall_params[] = {{"tp_count"}, {"fn_count"}};
const Param f1_params[] = {{"precision"}, {"recall"}};

// Each row pairs a Python name with its entry and its parameters; the row order is the
// registration order.
const FuncDef table[] = {
    {"expectancy", py_expectancy, expectancy_params},
    {"expectancy_score", py_metric<m::expectancy_score, F, F>, expectancy_score_params},
    {"pnl", py_metric<m::pnl, F, F, F>, pnl_params},
    {"profit_factor", py_metric<m::profit_factor, F, F>, profit_factor_params},
    {"long_net_profit_ratio", py_metric<m::long_net_profit_ratio, F, F>, long_net_profit_ratio_params},
    {"win_rate", py_metric<m::win_rate, C, C>, win_rate_params},
    {"avg_trade", py_metric<m::avg_trade, F, C>, avg_trade_params},
    {"avg_winning_trade", py_metric<m::avg_winning_trade, F, C>, avg_winning_trade_params},
    {"avg_losing_trade", py_metric<m::avg_losing_trade, F, C>, avg_losing_trade_params},
    {"avg_win_loss_ratio", py_metric<m::avg_win_loss_ratio, F, F>, avg_win_loss_ratio_params},
    {"sharpe_ratio", py_metric<m::sharpe_ratio, F, F, F>, sharpe_ratio_params},
    {"sortino_ratio", py_metric<m::sortino_ratio, F, F, F>, sortino_ratio_params},
    {"omega_ratio", py_metric<m::omega_ratio, F, F, F>, omega_ratio_params},
    {"net_profit_pct", py_metric<m::net_profit_pct, F, F>, net_profit_pct_params},
    {"gross_profit_pct", py_metric<m::gross_profit_pct, F, F>, gross_profit_pct_params},
    {"gross_loss_pct", py_metric<m::gross_loss_pct, F, F>, gross_loss_pct_params},
    {"long_net_profit_pct", py_metric<m::long_net_profit_pct, F, F>, long_net_profit_pct_params},
    {"short_net_profit_pct", py_metric<m::short_net_profit_pct, F, F>, short_net_profit_pct_params},
    {"accuracy", py_metric<m::accuracy, F, F, F, F>, accuracy_params},
    {"precision", py_metric<m::precision, F, F>, precision_params},
    {"recall", py_metric<m::recall, F, F>, recall_params},
    {"f1", py_metric<m::f1, F, F>, f1_params},
};

}  // namespace

// A span over the internal array carries the table's length, and the array has static storage, so
// the span stays valid for the process.
const std::span<const FuncDef> metric_functions = table;

}  // namespace zelto::py
