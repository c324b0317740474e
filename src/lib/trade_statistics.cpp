// Incr_fn_backtest_0e02ff: running counts of the trades a strategy signals bar by bar,
// each entry and exit valued at one market price per bar.
#include <cstddef>

#include "lib/scripts.h"
#include "runtime/var.h"

namespace zelto::lib {

namespace {

struct State {
    // Set by the current step only: cleared at its start, so a step outside the trade
    // window adds nothing to the totals.
    int64_t win_flag = 0, loss_flag = 0, early_flip_flag = 0;
    // The bar prices and the trade results are never read back: no history of them is
    // kept, only the values the step uses.
    Var<double> long_entry_price, short_entry_price;  ///< both the first step's price
    double total_early_flips = 0.0, total_wins = 0.0, total_losses = 0.0, total_trades = 0.0;
    struct Out {
        double wins = NaN, losses = NaN, early_flips = NaN, trades = NaN;
        std::optional<std::string> header = "\U0001F4C8 Trade Stats";
        double win_rate = NaN, win_share = NaN;
    } out;
};

// The parameters' positions.
namespace arg {
enum : std::size_t {
    high, low, open, start_long, end_long, start_short, end_short, early_flip, max_bars_back, this_bar, src,
    use_worst_case,
};
}

void step(State& s, ScriptFrame&, const Arg* a) {
    const double price = is_true(a[arg::use_worst_case].flag)
                             ? a[arg::src].real
                             : (a[arg::high].real + a[arg::low].real + a[arg::open].real + a[arg::open].real) * 0.25;
    double& long_entry = s.long_entry_price.init([&] { return price; });
    double& short_entry = s.short_entry_price.init([&] { return price; });
    s.win_flag = s.loss_flag = s.early_flip_flag = 0;
    const OptInt max_back = a[arg::max_bars_back].integer, bar = a[arg::this_bar].integer;
    if (max_back && bar && *bar > *max_back) {
        const bool early = is_true(a[arg::early_flip].flag);
        // A short exit on the bar of a long entry closes the short held before that bar.
        double short_held = short_entry;
        if (is_true(a[arg::start_long].flag)) {
            short_entry = 0.0;
            s.early_flip_flag = early;
            long_entry = price;
        }
        if (is_true(a[arg::end_long].flag)) {
            const double r = price - long_entry;
            s.win_flag = r > 0;
            s.loss_flag = r < 0;
        }
        if (is_true(a[arg::start_short].flag)) {
            long_entry = 0.0;
            short_entry = short_held = price;
        }
        if (is_true(a[arg::end_short].flag)) {
            s.early_flip_flag = early;
            const double r = short_held - price;
            s.win_flag = r > 0;
            s.loss_flag = r < 0;
        }
    }
    s.total_early_flips += double(s.early_flip_flag);
    s.total_wins += double(s.win_flag);
    s.total_losses += double(s.loss_flag);
    s.total_trades += double(s.win_flag + s.loss_flag);
    s.out.wins = s.total_wins;
    s.out.losses = s.total_losses;
    s.out.early_flips = s.total_early_flips;
    s.out.trades = s.total_trades;
    s.out.win_rate = s.total_wins / s.total_trades;
    s.out.win_share = s.total_wins / (s.total_wins + s.total_losses);
}

constexpr ParamDef params[] = {
    {"_23059_high", ParamKind::Float, true},
    {"_23060_low", ParamKind::Float, true},
    {"_23061_open", ParamKind::Float, true},
    {"_23062_startLongTrade", ParamKind::Bool, true},
    {"_23063_endLongTrade", ParamKind::Bool, true},
    {"_23064_startShortTrade", ParamKind::Bool, true},
    {"_23065_endShortTrade", ParamKind::Bool, true},
    {"_23066_isEarlySignalFlip", ParamKind::Bool, true},
    {"_23067_maxBarsBackIndex", ParamKind::Int},
    {"_23068_thisBarIndex", ParamKind::Int},
    {"_23069_src", ParamKind::Float, true},
    {"_23070_useWorstCase", ParamKind::Bool},
};

using Out = State::Out;
constexpr ExportDef exports[] = {
    {"totalWins", ValueKind::Float, offsetof(Out, wins)},
    {"totalLosses", ValueKind::Float, offsetof(Out, losses)},
    {"totalEarlyFlips", ValueKind::Float, offsetof(Out, early_flips)},
    {"totalTrades", ValueKind::Float, offsetof(Out, trades)},
    {"header", ValueKind::Str, offsetof(Out, header)},
    {"winRate", ValueKind::Float, offsetof(Out, win_rate)},
    {"winShare", ValueKind::Float, offsetof(Out, win_share)},
};

}  // namespace

// The step reads its parameters' current values only.
const ScriptDef trade_statistics_script{"Incr_fn_backtest_0e02ff", false, {}, params, exports,
                                        script_ops<State, step>(), no_builtins, false};

}  // namespace zelto::lib
