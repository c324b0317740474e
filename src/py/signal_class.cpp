// Python class Signal: static factories only; id and comment are free texts.
#include <cstddef>

#include "core/backtest.h"
#include "core/memory.h"
#include "py/classes.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

// Every factory builds its Signal here; a kind that takes no amount, such as Hold or CloseAll,
// gets value 0.
PyObject* make(SignalKind kind, double value = 0.0) { return wrap(signal_class, Signal{kind, value}); }

PyObject* py_size(Call& call) { return make(SignalKind::Size, call.f64(0)); }
PyObject* py_equity_pct(Call& call) { return make(SignalKind::EquityPct, call.f64(0)); }
// Long and Short are EquityPct with 1.0 and -1.0, so Long() holds the same kind and value as
// EquityPct(1.0).
PyObject* py_long(Call&) { return make(SignalKind::EquityPct, 1.0); }
PyObject* py_short(Call&) { return make(SignalKind::EquityPct, -1.0); }
PyObject* py_hold(Call&) { return make(SignalKind::Hold); }
PyObject* py_close_all(Call&) { return make(SignalKind::CloseAll); }

const Param size_param[] = {{"size"}};
const Param equity_pct_param[] = {{"equity_pct"}};

const FuncDef static_methods[] = {
    {"Size", py_size, size_param}, {"EquityPct", py_equity_pct, equity_pct_param},
    {"Long", py_long},             {"Short", py_short},
    {"Hold", py_hold},             {"CloseAll", py_close_all},
};

// id and comment are read and written in place at their offsets inside the Signal value, as
// optional strings.
const PropertyDef properties[] = {
    PropertyDef::plain("id", FieldKind::OptString, offsetof(Signal, id)),
    PropertyDef::plain("comment", FieldKind::OptString, offsetof(Signal, comment)),
};

}  // namespace

// Reads the Signal under a shared borrow and appends its kind and value with the position `at`;
// its id and comment do not go into the run.
void append_run_entry(SignalRun& run, std::size_t at, PyObject* signal) {
    Borrow b(signal, signal_class, BorrowMode::Shared);
    const Signal& s = b.get<Signal>();
    push_back_large(run.signals, {at, s.kind, s.value});
}

SignalRun extract_signal_list_argument(const Call& call, int i) {
    PyObject* seq = call.arg(i);
    try {
        SignalRun run;
        check_sequence(seq);
        // A list or tuple is counted first, which runs no Python code, so that the entries
        // are stored once in room of their final size instead of moved at each growth.
        if (PyList_CheckExact(seq) || PyTuple_CheckExact(seq)) {
            PyObject* const* items = PySequence_Fast_ITEMS(seq);
            std::size_t signals = 0;
            // Only non-None items become entries, so just those are counted: for [s, None, s] it
            // reserves 2, while count ends at 3.
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) signals += items[i] != Py_None;
            reserve_large(run.signals, signals);
        }
        for_each_item(seq, [&](PyObject* item) {
            // None leaves a gap: count still advances, so each entry's position is its index in
            // the sequence.
            if (item != Py_None) append_run_entry(run, run.count, item);
            ++run.count;
        });
        return run;
    } catch (const PyError&) {
        // Any conversion error, from the sequence check or an item, gets the argument's name as
        // prefix before it propagates.
        add_argument_prefix(call.name(i));
        throw;
    }
}

const ClassDef signal_class{
    .name = "Signal",
    .value_size = sizeof(Signal),
    .destroy = destroy_value<Signal>,
    .static_methods = static_methods,
    .properties = properties,
};

}  // namespace zelto::py
