// Python class Backtest: the engine on a cursor, bound to its creating thread. Arguments
// are converted before the engine cell is borrowed; Python objects are built only after
// the values they hold have been copied out.
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/backtest.h"
#include "core/datetime.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/pine_export.h"
#include "core/report.h"
#include "py/classes.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

// The engine handle together with the context it runs on; the context is kept because len, skip
// and signal_dict read the cursor through it.
struct PyBacktest {
    BacktestHandle backtest;
    PyCtx ctx;
};

// Two ways to reach the value: through the call's receiver, and from the raw pointer that getters
// and len receive.
const PyBacktest& value(Call& call) { return call.self_value<PyBacktest>(); }
const PyBacktest& value(void* v) { return *static_cast<const PyBacktest*>(v); }

PyObject* py_new(Call& call) {
    // Absent arguments take the same defaults new_params lists as text: capital 1000.0,
    // process_orders_on_close and debug off. The type from call.self() is passed to wrap so a
    // subclass is constructed as itself.
    PyCtx ctx = call.copy_of<PyCtx>(0, ctx_class);
    const double capital = call.given(1) ? call.f64(1) : 1000.0;
    const bool on_close = call.given(2) ? call.boolean(2) : false;
    const bool debug = call.given(3) ? call.boolean(3) : false;
    BacktestHandle backtest(Backtest(ctx.ctx, capital, on_close, debug), "backtest");
    return wrap(backtest_class, PyBacktest{std::move(backtest), std::move(ctx)},
                reinterpret_cast<PyTypeObject*>(call.self()));
}

PyObject* py_on_bar_open(Call& call) {
    backtest_on_bar_open(value(call).backtest);
    Py_RETURN_NONE;
}

PyObject* py_on_bar_close(Call& call) {
    backtest_on_bar_close(value(call).backtest);
    Py_RETURN_NONE;
}

// The engine reads the signal in place: nothing runs between the argument's borrow and
// its release but the engine's own step.
PyObject* py_signal(Call& call) {
    Borrow signal = call.borrow_arg(0, signal_class, BorrowMode::Shared);
    value(call).backtest.borrow_mut()->signal(signal.get<Signal>());
    Py_RETURN_NONE;
}

PyObject* py_signal_list(Call& call) {
    // The run is built from the sequence argument before the engine is borrowed mutably.
    SignalRun run = extract_signal_list_argument(call, 0);
    value(call).backtest.borrow_mut()->signal_list(run);
    Py_RETURN_NONE;
}

// Keys are bar positions counted from the cursor's next advance; keys past the series
// are ignored.
PyObject* py_signal_dict(Call& call) {
    PyObject* dict = call.dict(0);
    SignalRun run;
    reserve_large(run.signals, std::size_t(PyDict_GET_SIZE(dict)));
    // A key or value that fails conversion gets the parameter's name prefixed to its error before
    // it propagates.
    try {
        PyObject *key, *item;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dict, &pos, &key, &item)) append_run_entry(run, std::size_t(to_u64(key)), item);
    } catch (const PyError&) {
        add_argument_prefix(call.name(0));
        throw;
    }
    const PyBacktest& bt = value(call);
    // count is the series length, the bound that keys must stay under.
    run.count = bt.ctx.ctx.borrow()->ohlcv->len();
    auto& entries = run.signals;
    // Sorting by position lets one cut at the first entry at or past count drop every out-of-range
    // key; with 100 bars, keys 3, 120, 50 leave 3 then 50.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    entries.erase(std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.at >= run.count; }),
                  entries.end());
    bt.backtest.borrow_mut()->signal_list(run);
    Py_RETURN_NONE;
}

// Walks forward bar by bar to the target, with both steps on every bar; never backwards.
PyObject* py_skip(Call& call) {
    CtxSkip skip = call.copy_of<CtxSkip>(0, ctx_skip_class);
    const PyBacktest& bt = value(call);
    // The target comes from the context's own rule for the skip value.
    const uint64_t target = bt.ctx.ctx.borrow()->skip_target(skip);
    auto engine = bt.backtest.borrow_mut();
    // The context is borrowed only for the check and released before ctx_next advances it. An
    // uninitialised cursor always advances at least once; the loop also stops, with no error, when
    // the series ends short of the target.
    for (;;) {
        {
            auto c = bt.ctx.ctx.borrow();
            if (c->is_initialized && c->bar_index >= target) break;
        }
        if (!ctx_next(bt.ctx.ctx)) break;
        engine->on_bar_open();
        engine->on_bar_close();
    }
    Py_RETURN_NONE;
}

PyObject* py_iternext(Call& call) {
    std::optional<uint64_t> i = value(call).backtest.borrow_mut()->next_bar();
    // An empty result from next_bar is the end of iteration, reported as StopIteration for the
    // iterator protocol.
    if (!i) {
        PyErr_SetString(PyExc_StopIteration, "No more items");
        throw_py_error();
    }
    return from_u64(*i);
}

PyObject* py_sharpe_ratio(Call& call) {
    const double rfr = call.f64(0);
    // Returns are derived from the equity list on every call; rfr is passed unchanged to the
    // ratio.
    std::vector<double> returns = returns_of(value(call).backtest.borrow()->equity_list);
    return from_f64(sharpe_ratio_of(returns, rfr));
}

PyObject* py_sortino_ratio(Call& call) {
    const double rfr = call.f64(0);
    std::vector<double> returns = returns_of(value(call).backtest.borrow()->equity_list);
    return from_f64(sortino_ratio_of(returns, rfr));
}

PyObject* py_to_pine(Call& call) {
    // The export is stamped with the current time, so two calls can differ.
    std::string text = pine_script(*value(call).backtest.borrow(), DateTime::now());
    return from_str(text);
}

// The descriptor behind an output stream, or -1 when it has none (an in-memory stream, a
// notebook's): only a real descriptor can be a terminal.
int descriptor_of(PyObject* stream) {
    Ref fileno = Ref::steal(PyObject_CallMethod(stream, "fileno", nullptr));
    const long fd = fileno ? PyLong_AsLong(fileno.get()) : -1;
    // A missing fileno or an ordinary exception from it (StringIO raises one) means no descriptor,
    // while errors outside Exception such as KeyboardInterrupt propagate; a value outside
    // 0..INT_MAX, including one too large for long, also gives -1.
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_py_error();
        PyErr_Clear();
        return -1;
    }
    return fd >= 0 && fd <= INT_MAX ? int(fd) : -1;
}

// Writes through sys.stdout itself, so that redirection and capture see the report. The
// text is built whole before Python runs again: write() may run any code.
PyObject* py_display(Call& call) {
    PyObject* stdout_now = PySys_GetObject("stdout");  // borrowed
    if (!stdout_now) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        throw_py_error();
    }
    // A None stdout prints nothing and is not an error.
    if (stdout_now == Py_None) Py_RETURN_NONE;
    Ref stream = Ref::borrow(stdout_now);  // fileno() may replace sys.stdout
    const TerminalFacts facts = terminal_facts(descriptor_of(stream.get()));
    Ref text = Ref::steal(from_str(report_text(*value(call).backtest.borrow(), facts)));
    Ref::checked(PyObject_CallMethod(stream.get(), "write", "O", text.get()));
    // flush is optional: a stream without it has still been written; any other lookup error
    // propagates.
    Ref flush = Ref::steal(PyObject_GetAttrString(stream.get(), "flush"));
    if (!flush) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_py_error();
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    Ref::checked(PyObject_CallNoArgs(flush.get()));
    Py_RETURN_NONE;
}

// len is the number of bars in the context's series, not the number processed so far.
std::size_t length(const void* v) { return static_cast<const PyBacktest*>(v)->ctx.ctx.borrow()->ohlcv->len(); }

// Getters.

template <class F>
PyObject* float_of(void* v, F f) {
    // The engine borrow ends with this statement, so from_f64 runs with the engine free.
    double x = f(*value(v).backtest.borrow());
    return from_f64(x);
}

// Defines get_<name> as float_of over an expression in b, the borrowed engine.
#define FLOAT_GETTER(name, expr) \
    PyObject* get_##name(void* v) { return float_of(v, [](const Backtest& b) { return (expr); }); }

// Counts go to the metrics as doubles; net_equity falls back to initial_capital while
// net_equity_list is empty, and avg_win_loss_ratio is built from the same two averages as their
// own getters.
FLOAT_GETTER(initial_capital, b.initial_capital)
FLOAT_GETTER(equity, b.equity())
FLOAT_GETTER(net_equity, b.net_equity_list.empty() ? b.initial_capital : b.net_equity_list.back())
FLOAT_GETTER(open_profit, b.open_profit)
FLOAT_GETTER(net_profit, b.net_profit)
FLOAT_GETTER(net_profit_pct, metrics::net_profit_pct(b.net_profit, b.initial_capital))
FLOAT_GETTER(gross_profit, b.gross_profit)
FLOAT_GETTER(gross_profit_pct, metrics::gross_profit_pct(b.gross_profit, b.initial_capital))
FLOAT_GETTER(gross_loss, b.gross_loss)
FLOAT_GETTER(gross_loss_pct, metrics::gross_loss_pct(b.gross_loss, b.initial_capital))
FLOAT_GETTER(win_rate, metrics::win_rate(double(b.winning_trades), double(b.closed_count())))
FLOAT_GETTER(profit_factor, metrics::profit_factor(b.gross_profit, b.gross_loss))
FLOAT_GETTER(avg_trade, metrics::avg_trade(b.net_profit, double(b.closed_count())))
FLOAT_GETTER(avg_winning_trade, metrics::avg_winning_trade(b.gross_profit, double(b.winning_trades)))
FLOAT_GETTER(avg_losing_trade, metrics::avg_losing_trade(b.gross_loss, double(b.losing_trades)))
FLOAT_GETTER(avg_win_loss_ratio,
             metrics::avg_win_loss_ratio(metrics::avg_winning_trade(b.gross_profit, double(b.winning_trades)),
                                         metrics::avg_losing_trade(b.gross_loss, double(b.losing_trades))))
FLOAT_GETTER(position_size, b.position_size)
#undef FLOAT_GETTER

PyObject* get_process_orders_on_close(void* v) {
    return PyBool_FromLong(value(v).backtest.borrow()->process_orders_on_close);
}

PyObject* get_ctx(void* v) { return wrap(ctx_class, value(v).ctx); }

// Copies are taken before any Python object is made.
template <class V>
std::vector<typename V::value_type> copy_of(const V& v) {
    return {v.begin(), v.end()};
}

PyObject* get_equity_list(void* v) { return f64_list(copy_of(value(v).backtest.borrow()->equity_list)); }
PyObject* get_net_equity_list(void* v) {
    return f64_list(copy_of(value(v).backtest.borrow()->net_equity_list));
}
PyObject* get_returns_list(void* v) { return f64_list(returns_of(value(v).backtest.borrow()->equity_list)); }
PyObject* get_pnl_list(void* v) {
    std::vector<double> pnl;
    {
        auto b = value(v).backtest.borrow();
        pnl.reserve(b->closed_trades.size());
        for (const Trade& t : b->closed_trades) pnl.push_back(t.pnl);
    }
    return f64_list(pnl);
}

// Shared by open_trades and trades so both copy the open list the same way.
std::vector<Trade> open_trades_of(const Backtest& b) { return copy_of(b.open_trades); }

PyObject* get_open_trades(void* v) {
    std::vector<Trade> open = open_trades_of(*value(v).backtest.borrow());
    return trade_vec_into_pylist(open, nullptr);
}
PyObject* get_closed_trades(void* v) {
    std::vector<Trade> closed = copy_of(value(v).backtest.borrow()->closed_trades);
    return trade_vec_into_pylist(closed, nullptr);
}
PyObject* get_trades(void* v) {
    std::vector<Trade> open, closed;
    {
        auto b = value(v).backtest.borrow();
        open = open_trades_of(*b);
        closed = copy_of(b->closed_trades);
    }
    // Giving the closed copies as the second argument yields one list from both; the single-list
    // getters pass null.
    return trade_vec_into_pylist(open, &closed);
}

// The default texts only make these parameters optional and show in the signature; py_new applies
// its own values when one is absent.
const Param new_params[] = {
    {"ctx"}, {"initial_capital", "1000.0"}, {"process_orders_on_close", "False"}, {"debug", "False"}};
const Param rfr_param[] = {{"rfr"}};
const Param signal_param[] = {{"signal"}};
const Param signals_param[] = {{"signals"}};
const Param skip_param[] = {{"skip"}};

const FuncDef constructor{"__new__", py_new, new_params};
// __next__ needs the receiver exclusively, as next_bar borrows the engine mutably.
const FuncDef next{"__next__", py_iternext, {}, Receiver::Exclusive};

// Methods that change the engine take the receiver exclusively; those that only read it share.
constexpr Receiver shared = Receiver::Shared, exclusive = Receiver::Exclusive;

const FuncDef methods[] = {
    {"sharpe_ratio", py_sharpe_ratio, rfr_param, shared},
    {"sortino_ratio", py_sortino_ratio, rfr_param, shared},
    {"on_bar_open", py_on_bar_open, {}, exclusive},
    {"on_bar_close", py_on_bar_close, {}, exclusive},
    {"signal", py_signal, signal_param, exclusive},
    {"signal_list", py_signal_list, signals_param, exclusive},
    {"signal_dict", py_signal_dict, signals_param, exclusive},
    {"skip", py_skip, skip_param, exclusive},
    {"to_pine", py_to_pine, {}, shared},
    {"display", py_display, {}, shared},
};

// Each entry pairs a name with its getter; net_equity alone adds a text.
const PropertyDef properties[] = {
    {"initial_capital", get_initial_capital},
    {"process_orders_on_close", get_process_orders_on_close},
    {"ctx", get_ctx},
    {"equity", get_equity},
    {"equity_list", get_equity_list},
    {"net_equity", get_net_equity, nullptr, "`initial_capital + net_profit`"},
    {"net_equity_list", get_net_equity_list},
    {"pnl_list", get_pnl_list},
    {"open_profit", get_open_profit},
    {"net_profit", get_net_profit},
    {"net_profit_pct", get_net_profit_pct},
    {"gross_profit", get_gross_profit},
    {"gross_profit_pct", get_gross_profit_pct},
    {"gross_loss", get_gross_loss},
    {"gross_loss_pct", get_gross_loss_pct},
    {"win_rate", get_win_rate},
    {"profit_factor", get_profit_factor},
    {"avg_trade", get_avg_trade},
    {"avg_winning_trade", get_avg_winning_trade},
    {"avg_losing_trade", get_avg_losing_trade},
    {"avg_win_loss_ratio", get_avg_win_loss_ratio},
    {"returns_list", get_returns_list},
    {"position_size", get_position_size},
    {"open_trades", get_open_trades},
    {"closed_trades", get_closed_trades},
    {"trades", get_trades},
};

}  // namespace

// With iter_self and next the object is its own iterator, so iterating a Backtest yields what
// next_bar returns until it runs out; len reports the series length.
const ClassDef backtest_class{
    .name = "Backtest",
    .type_path = "zelto_core::backtest_py::PyBacktest",
    .value_size = sizeof(PyBacktest),
    .destroy = destroy_value<PyBacktest>,
    .constructor = &constructor,
    .methods = methods,
    .properties = properties,
    .len = length,
    .iter_self = true,
    .next = &next,
};

}  // namespace zelto::py
