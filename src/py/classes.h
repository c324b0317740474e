// The class records of both modules, and the conversions that several classes share.
#pragma once

#include <optional>
#include <vector>

#include "core/bar.h"
#include "py/binding.h"

namespace zelto {
class ArcOhlcv;
struct PyCtx;
struct Signal;
struct SignalRun;
struct Trade;
}

namespace zelto::py {

extern const ClassDef timeframe_class;
extern const ClassDef sym_class;
extern const ClassDef sym_kind_class;
extern const ClassDef ohlcv_bar_class;
extern const ClassDef ohlcv_class;
extern const ClassDef ctx_class;
extern const ClassDef ctx_skip_class;
extern const ClassDef signal_class;
extern const ClassDef trade_class;
extern const ClassDef trade_event_class;
extern const ClassDef trade_direction_class;
extern const ClassDef backtest_class;

// The bar's fields in declared order: the keys of its dict form and of a series'
// column dictionary.
extern const char* const bar_field_names[7];

// A sequence of OhlcvBar objects to bar values (copies). Refuses a str and a
// non-sequence; a TypeError names parameter `i`.
std::vector<OhlcvBar> extract_bar_list_argument(const Call& call, int i);
// A new list of new OhlcvBar objects.
PyObject* bar_vec_into_pylist(const std::vector<OhlcvBar>& bars);

// A sequence whose items are Signal objects (what the engine reads of them) or None.
SignalRun extract_signal_list_argument(const Call& call, int i);
// Appends the entry at position `at` for the Signal object `signal` (type-checked).
void append_run_entry(SignalRun& run, std::size_t at, PyObject* signal);
// A new list of new Trade objects: the trades of `a`, then those of `b`.
PyObject* trade_vec_into_pylist(const std::vector<Trade>& a, const std::vector<Trade>* b);

// A new Python Ohlcv holding `store` (a handle: the bars are shared).
PyObject* wrap_ohlcv(ArcOhlcv store);

// A copy of the PyCtx value of a Python Ctx (both handles counted again).
PyCtx extract_py_ctx(PyObject* obj);

// Ohlcv.from_pandas / Ohlcv.to_pandas / the column dictionary.
PyObject* py_ohlcv_from_pandas(Call& call);
PyObject* py_ohlcv_to_pandas(Call& call);
PyObject* ohlcv_column_dict(const ArcOhlcv& store);

}  // namespace zelto::py
