// The test-only probe module: thin drivers over runtime pieces that no script class
// exposes on its own (each built-in on a fresh call-site state, dynamic values, shared
// arrays, series sources, the built-in series, alerts), and a probe script class whose
// internals (series and their room, the built-in series kept) can be read back. Not part
// of the public modules.
#include <cstring>
#include <string>
#include <vector>

#include "core/backtest.h"
#include "core/ctx.h"
#include "core/error.h"
#include "core/memory.h"
#include "py/classes.h"
#include "py/convert.h"
#include "py/module.h"
#include "py/script_class.h"
#include "py/script_records.h"
#include "runtime/alert.h"
#include "runtime/collect_run.h"
#include "runtime/script.h"
#include "runtime/script_object.h"
#include "runtime/script_ctx.h"
#include "runtime/series_source.h"
#include "runtime/ta.h"

namespace zelto::py {

namespace {

std::vector<double> floats_or_empty(const Call& call, int i) {
    return call.present(i) ? to_f64_vector(call.arg(i)) : std::vector<double>{};
}

VeskBool to_flag(PyObject* o) { return o == Py_None ? vesk_na : (to_bool(o) ? vesk_true : vesk_false); }

// ta(name, length, x, y=None, z=None): the built-in `name` stepped over the lists on one
// fresh state; atr takes high, low, close; value_when_prev takes conditions and values.
// A list of lengths gives each call its own (None: absent), its last serving past its end.
PyObject* py_ta(Call& call) {
    const std::string name = call.str(0);
    std::vector<OptInt> lengths;
    if (PyList_Check(call.arg(1)))
        for_each_item(call.arg(1), [&](PyObject* n) { lengths.push_back(n == Py_None ? OptInt() : to_i64(n)); });
    else if (call.present(1))
        lengths.push_back(call.i64(1));
    if (lengths.empty()) lengths.emplace_back();
    const std::vector<double> y = floats_or_empty(call, 3), z = floats_or_empty(call, 4);
    std::vector<double> out;
    if (name == "value_when_prev") {
        ValueWhenState st;
        std::size_t k = 0;
        for_each_item(call.arg(2), [&](PyObject* c) {
            out.push_back(value_when_prev(st, to_flag(c), k < y.size() ? y[k] : NaN));
            ++k;
        });
        return f64_list(out);
    }
    const std::vector<double> x = to_f64_vector(call.arg(2));
    FloatSeries sx, sy, sz;
    HighLowState hl;
    SmaState sma;
    HmaState hma;
    RmaState rma;
    AtrState atr;
    RsiState rsi;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const OptInt length = k < lengths.size() ? lengths[k] : lengths.back();
        sx.push(x[k]);
        sy.push(k < y.size() ? y[k] : NaN);
        sz.push(k < z.size() ? z[k] : NaN);
        double r;
        if (name == "highest") r = ta_highest(hl, sx, length);
        else if (name == "lowest") r = ta_lowest(hl, sx, length);
        else if (name == "sma") r = ta_sma(sma, sx, length);
        else if (name == "wma") r = ta_wma(sx, length);
        else if (name == "hma") r = ta_hma(hma, sx, length);
        else if (name == "rma") r = ta_rma(rma, sx, length);
        else if (name == "ema") r = ta_ema(rma, sx, length);
        else if (name == "atr") r = ta_atr(atr, length, sx, sy, sz);
        else if (name == "rsi") r = ta_rsi(rsi, sx, length);
        else fail(ErrorKind::Value, "unknown built-in " + name);
        out.push_back(r);
    }
    return f64_list(out);
}

// A dynamic value from (kind, payload).
VeskAny to_any(PyObject* o) {
    const std::string kind = to_str(PyTuple_GetItem(o, 0));
    PyObject* p = PyTuple_Size(o) > 1 ? PyTuple_GetItem(o, 1) : Py_None;
    const bool none = p == Py_None;
    VeskAny v;
    if (kind == "float") v.v = VeskFloat{to_f64(p)};
    else if (kind == "int") v.v = VeskInt{none ? OptInt() : OptInt(to_i64(p))};
    else if (kind == "str") v.v = VeskString{none ? std::nullopt : std::optional(to_str(p))};
    else if (kind == "bool") v.v = VeskBoolValue{to_flag(p)};
    else if (kind == "color") {
        OptColor c;
        if (!none) c = Rgbt{to_i64(PyTuple_GetItem(p, 0)), to_i64(PyTuple_GetItem(p, 1)), to_i64(PyTuple_GetItem(p, 2)),
                            to_i64(PyTuple_GetItem(p, 3))};
        v.v = VeskColor{c};
    } else if (kind == "table") {
        v.v = VeskTableRef{none ? std::nullopt : std::optional(VeskTableHandle(VeskTable{}, "table"))};
    } else if (kind == "array_float") {
        std::optional<VeskArrayF64> a;
        if (!none) {
            a.emplace();
            for (double x : to_f64_vector(p)) a->push(x);
        }
        v.v = VeskArrayFloat{a};
    } else if (kind == "array_int") {
        std::optional<VeskArrayOptInt> a;
        if (!none) {
            a.emplace();
            for_each_item(p, [&](PyObject* e) { a->push(e == Py_None ? OptInt() : OptInt(to_i64(e))); });
        }
        v.v = VeskArrayInt{a};
    }
    return v;
}

PyObject* flag_to_py(VeskBool b) {
    if (b == vesk_na) Py_RETURN_NONE;
    return PyBool_FromLong(b == vesk_true);
}

// any_op(op, a, b=None): gt, lt, eq, into_int, neg (of into_int), into_float or debug of
// dynamic values.
PyObject* py_any_op(Call& call) {
    const std::string op = call.str(0);
    VeskAny a = to_any(call.arg(1));
    if (op == "debug") return from_str(a.fmt_debug());
    if (op == "into_float") return from_f64(VeskAny::into_float(std::move(a)));
    if (op == "into_int" || op == "neg") {
        OptInt i = VeskAny::into_int(std::move(a));
        if (op == "neg") i = opt_neg(i);
        if (!i) Py_RETURN_NONE;
        return PyLong_FromLongLong(*i);
    }
    VeskAny b = to_any(call.arg(2));
    if (op == "gt") return flag_to_py(VeskAny::gt(a, b));
    if (op == "lt") return flag_to_py(VeskAny::lt(a, b));
    return PyBool_FromLong(VeskAny::eq(a, b));
}

// array_ops(ops): runs (name, arg) pairs on one float array and a copy of it made first;
// "copy_size" reads the copy.
PyObject* py_array_ops(Call& call) {
    VeskArrayF64 a;
    const VeskArrayF64 copy = a;
    Ref results = Ref::checked(PyList_New(0));
    for_each_item(call.arg(0), [&](PyObject* item) {
        const std::string op = to_str(PyTuple_GetItem(item, 0));
        PyObject* arg = PyTuple_Size(item) > 1 ? PyTuple_GetItem(item, 1) : nullptr;
        Ref r;
        if (op == "push") a.push(to_f64(arg)), r = Ref::borrow(Py_None);
        else if (op == "unshift") a.unshift(to_f64(arg)), r = Ref::borrow(Py_None);
        else if (op == "shift") {
            std::optional<double> x = a.shift();
            r = x ? Ref::steal(from_f64(*x)) : Ref::borrow(Py_None);
        } else if (op == "get") r = Ref::steal(from_f64(a.get(to_u64(arg))));
        else if (op == "size") r = Ref::checked(PyLong_FromSize_t(a.size()));
        else if (op == "copy_size") r = Ref::checked(PyLong_FromSize_t(copy.size()));
        else if (op == "sum") r = Ref::steal(from_f64(vesk_array_sum(a)));
        else if (op == "debug") r = Ref::steal(from_str(vesk_array_debug(a)));
        if (PyList_Append(results.get(), r.get()) < 0) throw_py_error();
    });
    return results.release();
}

// any_series(steps): runs ("push" | "set", value) and ("next",) steps on one series of
// dynamic values; returns the debug texts of its elements from the oldest (one past the
// end included), of x[-1] .. x[size] and of its last element.
PyObject* py_any_series(Call& call) {
    AnySeries s;
    for_each_item(call.arg(0), [&](PyObject* item) {
        const std::string op = to_str(PyTuple_GetItem(item, 0));
        if (op == "next") s.next();
        else if (op == "push") s.push(to_any(PyTuple_GetItem(item, 1)));
        else if (op == "set") s.set(to_any(PyTuple_GetItem(item, 1)));
        else fail(ErrorKind::Value, "unknown series step " + op);
    });
    Ref elements = Ref::checked(PyList_New(0)), reads = Ref::checked(PyList_New(0));
    const auto append = [](PyObject* list, const VeskAny& v) {
        if (PyList_Append(list, Ref::steal(from_str(v.fmt_debug())).get()) < 0) throw_py_error();
    };
    for (std::size_t i = 0; i <= s.size(); ++i) append(elements.get(), any_series_get_or_na(s, i));
    for (int64_t k = -1; k <= int64_t(s.size()); ++k) append(reads.get(), s[k]);
    return Ref::checked(Py_BuildValue("(OOs)", elements.get(), reads.get(),
                                      any_series_last_or_na(s).fmt_debug().c_str()))
        .release();
}

// series_source(source, ctx): walks the cursor and reads the source at every bar.
PyObject* py_series_source(Call& call) {
    SeriesSource source = extract_series_source(call.arg(0));
    CtxHandle cursor = call.copy_of<PyCtx>(1, ctx_class).into_ctx();
    ScriptCtx sc(cursor);
    std::vector<double> out;
    while (ctx_next(cursor)) {
        sc.update_builtins();
        out.push_back(source.current_value(sc));
    }
    return f64_list(out);
}

PyObject* int_series_list(const IntSeries& s) {
    Ref list = Ref::checked(PyList_New(Py_ssize_t(s.size())));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const OptInt& v = s.values()[i];
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), v ? PyLong_FromLongLong(*v) : Py_NewRef(Py_None));
    }
    return list.release();
}

// builtins(ctx, updates=1): the thirteen built-in series after `updates` updates on the
// cursor's current bar (the cursor is not moved).
PyObject* py_builtins(Call& call) {
    CtxHandle cursor = call.copy_of<PyCtx>(0, ctx_class).into_ctx();
    const int64_t updates = call.present(1) ? call.i64(1) : 1;
    ScriptCtx sc(cursor);
    for (int64_t k = 0; k < updates; ++k) sc.update_builtins();
    Ref d = Ref::checked(PyDict_New());
    const std::pair<const char*, const FloatSeries*> floats[] = {
        {"open", &sc.open}, {"high", &sc.high}, {"low", &sc.low},     {"close", &sc.close}, {"volume", &sc.volume},
        {"hl2", &sc.hl2},   {"hlc3", &sc.hlc3}, {"hlcc4", &sc.hlcc4}, {"ohlc4", &sc.ohlc4},
    };
    for (auto [name, s] : floats) PyDict_SetItemString(d.get(), name, Ref::steal(f64_list(s->values())).get());
    const std::pair<const char*, const IntSeries*> ints[] = {
        {"bar_index", &sc.bar_index}, {"last_bar_index", &sc.last_bar_index}, {"time", &sc.time},
        {"time_close", &sc.time_close}};
    for (auto [name, s] : ints) PyDict_SetItemString(d.get(), name, Ref::steal(int_series_list(*s)).get());
    return d.release();
}

// input(kind, value): a main-script input converted by its kind, in its stored form.
PyObject* py_input(Call& call) {
    const std::string kind = call.str(0);
    const char* const kinds[] = {"float", "int", "bool", "color", "str", "source"};
    std::size_t k = 0;
    while (k < std::size(kinds) && kind != kinds[k]) ++k;
    if (k == std::size(kinds)) fail(ErrorKind::Value, "unknown input kind " + kind);
    const InputValue v = convert_input(call, 1, ValueKind(k));
    switch (ValueKind(k)) {
        case ValueKind::Float: return from_f64(v.real);
        case ValueKind::Int: return PyLong_FromLongLong(v.integer);
        case ValueKind::Bool: return PyBool_FromLong(v.flag);
        case ValueKind::Str: return from_str(v.text);
        case ValueKind::Color:
            return Py_BuildValue("(LLLL)", (long long)v.color.r, (long long)v.color.g, (long long)v.color.b,
                                 (long long)v.color.t);
        case ValueKind::Source:
            if (v.source.is_list) return f64_list(v.source.list);
            return PyLong_FromLong(long(v.source.selector));
    }
    Py_RETURN_NONE;
}

// alerts(items): items of (title, message, bar_index, time) in their Python form.
PyObject* py_alerts(Call& call) {
    std::vector<Alert> alerts;
    for_each_item(call.arg(0), [&](PyObject* t) {
        alerts.push_back(Alert{to_opt_str(PyTuple_GetItem(t, 0)), to_opt_str(PyTuple_GetItem(t, 1)),
                               to_u64(PyTuple_GetItem(t, 2)), to_datetime(PyTuple_GetItem(t, 3))});
    });
    return alerts_into_pylist(std::move(alerts));
}

// ProbeScript(ctx, source="close", late_from=0, fail_at=-1): a main script that reads no
// built-in series of its own, only its source. Each step fails at bar `fail_at`, else
// appends the source's value to `early`, and from bar `late_from` on to `late` as well;
// it exports that value.
struct ProbeState {
    SeriesSource source;
    int64_t late_from, fail_at;
    FloatSeries early, late;
    struct Out {
        double value = NaN;
    } out;

    explicit ProbeState(std::span<const InputValue> in)
        : source(in[0].source), late_from(in[1].integer), fail_at(in[2].integer) {}
};

void probe_step(ProbeState& s, ScriptFrame& f, const Arg*) {
    const int64_t bar = int64_t(f.ctx.cached_bar_index);
    if (bar == s.fail_at) fail_internal("the probe script fails here");
    const double v = s.source.current_value(f.ctx);
    s.early.push(v);
    if (bar >= s.late_from) s.late.push(v);
    s.out.value = v;
}

const InputDef probe_inputs[] = {source_input("source", "close"), int_input("late_from", 0), int_input("fail_at", -1)};
const ExportDef probe_exports[] = {{"value", ValueKind::Float, offsetof(ProbeState::Out, value)}};
const ScriptDef probe_script{"ProbeScript", true, probe_inputs, {}, probe_exports,
                             script_ops<ProbeState, probe_step>(), no_builtins};

PyObject* size_and_room(const FloatSeries& s) {
    return Py_BuildValue("(nn)", Py_ssize_t(s.size()), Py_ssize_t(s.values().capacity()));
}

// script_internals(obj): the lengths of the thirteen built-in series, (size, capacity) of
// `early` and `late`, the collect run's step count on this thread (0 outside a run), and
// the equity entries of an attached backtest (None without one).
PyObject* py_script_internals(Call& call) {
    Borrow b(call.arg(0), script_class(probe_script), BorrowMode::Shared);
    const ScriptObject& obj = b.get<ScriptObject>();
    const ScriptCtx& sc = obj.frame().ctx;
    const auto& st = *static_cast<const ProbeState*>(obj.state());
    Ref lengths = Ref::checked(PyDict_New());
    const std::pair<const char*, std::size_t> series[] = {
        {"open", sc.open.size()},   {"high", sc.high.size()},   {"low", sc.low.size()},
        {"close", sc.close.size()}, {"volume", sc.volume.size()}, {"hl2", sc.hl2.size()},
        {"hlc3", sc.hlc3.size()},   {"hlcc4", sc.hlcc4.size()}, {"ohlc4", sc.ohlc4.size()},
        {"bar_index", sc.bar_index.size()}, {"last_bar_index", sc.last_bar_index.size()},
        {"time", sc.time.size()},   {"time_close", sc.time_close.size()}};
    for (auto [name, n] : series) PyDict_SetItemString(lengths.get(), name, Ref::steal(from_u64(n)).get());
    Ref equity = obj.frame().backtest ? Ref::steal(from_u64(obj.frame().backtest->borrow()->equity_list.size()))
                                      : Ref::borrow(Py_None);
    Ref early = Ref::checked(size_and_room(st.early)), late = Ref::checked(size_and_room(st.late));
    return Ref::checked(Py_BuildValue("{sOsOsOsnsO}", "builtins", lengths.get(), "early", early.get(), "late",
                                      late.get(), "steps_left", Py_ssize_t(collect_steps_left()), "equity",
                                      equity.get()))
        .release();
}

// attach_backtest(obj): gives the probe script a backtest on its own cursor, so that
// collect runs the bar hooks.
PyObject* py_attach_backtest(Call& call) {
    Borrow b(call.arg(0), script_class(probe_script), BorrowMode::Exclusive);
    ScriptFrame& frame = b.get<ScriptObject>().frame();
    frame.backtest = BacktestHandle(Backtest(frame.cursor, 1000.0, false, false), "backtest");
    Py_RETURN_NONE;
}

PyObject* input_default(const InputDef& in) {
    switch (in.kind) {
        case ValueKind::Int: return PyLong_FromLongLong(in.integer);
        case ValueKind::Float: return from_f64(in.real);
        case ValueKind::Bool: return PyBool_FromLong(in.integer != 0);
        case ValueKind::Str:
        case ValueKind::Source: return from_str(in.text);
        case ValueKind::Color:
            return Py_BuildValue("(LLLL)", (long long)in.color.r, (long long)in.color.g, (long long)in.color.b,
                                 (long long)in.color.t);
    }
    Py_RETURN_NONE;
}

// script_descriptor(cls): what the descriptor of a script class says, for tests that
// derive their calls from it: {"main", "inputs": [(name, kind, default)],
// "params": [(name, kind, series, has_default)], "exports": [(name, kind)],
// "builtins": [names of the built-in series the step reads]}.
PyObject* py_script_descriptor(Call& call) {
    const ScriptDef* def = script_def_of(call.arg(0));
    if (!def) fail(ErrorKind::Type, "not a script class");
    Ref inputs = Ref::checked(PyList_New(0)), params = Ref::checked(PyList_New(0)), exports = Ref::checked(PyList_New(0));
    auto append = [](PyObject* list, PyObject* item) {
        Ref owned = Ref::checked(item);
        if (PyList_Append(list, owned.get()) < 0) throw_py_error();
    };
    for (const InputDef& in : def->inputs) {
        Ref d = Ref::checked(input_default(in));
        append(inputs.get(), Py_BuildValue("(ssO)", in.name, kind_text(in.kind), d.get()));
    }
    for (const ParamDef& p : def->params)
        append(params.get(), Py_BuildValue("(ssOO)", p.name, kind_text(p.kind), p.series ? Py_True : Py_False,
                                           p.has_default ? Py_True : Py_False));
    for (const ExportDef& e : def->exports)
        append(exports.get(), Py_BuildValue("(ss)", e.name, kind_text(e.kind)));
    const char* const builtin_names[] = {"open", "high", "low", "close", "volume", "hl2", "hlc3", "hlcc4", "ohlc4",
                                         "bar_index", "last_bar_index", "time", "time_close"};
    Ref builtins = Ref::checked(PyList_New(0));
    for (std::size_t b = 0; b < std::size(builtin_names); ++b)
        if (def->builtins & (BuiltinSet(1) << b)) append(builtins.get(), from_str(builtin_names[b]));
    return Ref::checked(Py_BuildValue("{sOsOsOsOsO}", "main", def->main ? Py_True : Py_False, "inputs", inputs.get(),
                                      "params", params.get(), "exports", exports.get(), "builtins", builtins.get()))
        .release();
}

// large_blocks(ops): drives the large-block allocator; each op n > 0 takes a block of n
// MiB and stacks it, each 0 frees the block on top. Blocks left at the end are freed.
PyObject* py_large_blocks(Call& call) {
    std::vector<std::pair<void*, std::size_t>> held;
    const auto free_top = [&] {
        large_block_free(held.back().first, held.back().second);
        held.pop_back();
    };
    for_each_item(call.arg(0), [&](PyObject* op) {
        const int64_t mib = to_i64(op);
        if (mib > 0) {
            const std::size_t bytes = std::size_t(mib) << 20;
            held.emplace_back(large_block_allocate(bytes), bytes);
        } else if (!held.empty()) {
            free_top();
        }
    });
    while (!held.empty()) free_top();
    Py_RETURN_NONE;
}

// A callable of many parameters and what it is registered with, kept for the process as
// the function objects and types that point into it are.
struct WideRecords {
    std::vector<std::string> names;
    std::vector<Param> params;
    FuncDef callable, maker;
    ClassDef cls;
};

struct Blank {};

// The tuple of the arguments, None for each not given.
PyObject* py_wide_arguments(Call& call) {
    const std::size_t n = call.def().params.size();
    Ref tuple = Ref::checked(PyTuple_New(Py_ssize_t(n)));
    for (std::size_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), Py_NewRef(call.given(int(i)) ? call.arg(int(i)) : Py_None));
    return tuple.release();
}

PyObject* py_wide_new(Call& call) {
    const auto& records = *static_cast<const WideRecords*>(call.def().data);
    return wrap(records.cls, Blank{}, reinterpret_cast<PyTypeObject*>(call.self()));
}

// wide(kind, count): registers a callable of `count` optional parameters p0, p1, ... that
// returns the tuple of its arguments: a function of this module (kind "function",
// returned), or the constructor, a method or a static method of a class "Wide" added to a
// new module "wide" (returned), as an import adds its classes.
PyObject* py_wide(Call& call) {
    const std::string kind = call.str(0);
    const uint64_t count = call.u64(1);
    if (kind != "function" && kind != "constructor" && kind != "method" && kind != "static method")
        fail(ErrorKind::Value, "unknown kind " + kind);
    auto* r = new WideRecords{};
    for (uint64_t i = 0; i < count; ++i) r->names.push_back("p" + std::to_string(i));
    for (const std::string& name : r->names) r->params.push_back({name.c_str(), "None"});
    const Receiver receiver = kind == "method" ? Receiver::Shared : Receiver::None;
    r->callable = FuncDef{kind == "constructor" ? "__new__" : "wide", py_wide_arguments, r->params, receiver};
    if (kind == "function") return new_module_function(r->callable, call.self());
    r->maker = FuncDef{"__new__", py_wide_new, {}, Receiver::None, nullptr, r};
    r->cls = ClassDef{.name = "Wide", .value_size = sizeof(Blank), .destroy = destroy_value<Blank>};
    r->cls.constructor = kind == "constructor" ? &r->callable : &r->maker;
    if (kind == "method") r->cls.methods = {&r->callable, 1};
    if (kind == "static method") r->cls.static_methods = {&r->callable, 1};
    Ref module = Ref::checked(PyModule_New("wide"));
    add_class(module.get(), r->cls);
    return module.release();
}

const Param ta_params[] = {{"name"}, {"length"}, {"x"}, {"y", "None"}, {"z", "None"}};
const Param any_params[] = {{"op"}, {"a"}, {"b", "None"}};
const Param one_param[] = {{"items"}};
const Param source_params[] = {{"source"}, {"ctx"}};
const Param input_params[] = {{"kind"}, {"value"}};
const Param builtins_params[] = {{"ctx"}, {"updates", "None"}};
const Param object_param[] = {{"obj"}};
const Param class_param[] = {{"cls"}};
const Param wide_params[] = {{"kind"}, {"count"}};

const FuncDef probe_functions[] = {
    {"ta", py_ta, ta_params},
    {"any_op", py_any_op, any_params},
    {"array_ops", py_array_ops, one_param},
    {"any_series", py_any_series, one_param},
    {"series_source", py_series_source, source_params},
    {"builtins", py_builtins, builtins_params},
    {"alerts", py_alerts, one_param},
    {"input", py_input, input_params},
    {"script_internals", py_script_internals, object_param},
    {"attach_backtest", py_attach_backtest, object_param},
    {"script_descriptor", py_script_descriptor, class_param},
    {"large_blocks", py_large_blocks, one_param},
    {"wide", py_wide, wide_params},
};

void init_probe_module(PyObject* module) {
    for (const FuncDef& f : probe_functions) add_to_module(module, f.name, new_module_function(f, module));
    add_class(module, script_class(probe_script));
}

PyModuleDef probe_module_def = {PyModuleDef_HEAD_INIT, "_zelto_probe", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

ModuleEntry probe_entry{&probe_module_def, init_probe_module};

}  // namespace

}  // namespace zelto::py

ZELTO_EXPORT PyObject* zelto_probe_module_entry() { return zelto::py::enter_module(zelto::py::probe_entry); }
