// One generic implementation behind all compiled-script classes: the descriptor says what
// a class takes and exports; this file converts Python values to the runtime's, runs the
// protocol on a `ScriptObject`, and converts the results once, after the run.
#include "py/script_class.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <string>

#include "core/ctx.h"
#include "core/error.h"
#include "py/classes.h"
#include "py/convert.h"
#include "runtime/alert.h"
#include "runtime/script_object.h"

namespace zelto::py {

namespace {

struct ScriptClass {
    const ScriptDef* def;
    std::string type_path;
    std::vector<Param> constructor_params, next_params, collect_params;
    FuncDef constructor;
    FuncDef methods[2];
    ClassDef cls;
};

const ScriptClass& script_class_of(const Call& call) { return *static_cast<const ScriptClass*>(call.def().data); }

// Runs a conversion of argument `i`; a TypeError gets the argument prefix.
template <class F>
auto convert_arg(const Call& call, int i, F&& convert) {
    try {
        return convert(call.arg(i));
    } catch (const PyError&) {
        add_argument_prefix(call.name(i));
        throw;
    }
}

// ---------------------------------------------------------------------------------------
// Python to runtime values

Rgbt to_color(PyObject* o) {
    if (!PyTuple_Check(o)) throw_conversion_error(o, "tuple");
    const Py_ssize_t n = PyTuple_GET_SIZE(o);
    if (n != 4) {
        PyErr_Format(PyExc_ValueError, "expected tuple of length 4, but got tuple of length %zd", n);
        throw_py_error();
    }
    const int64_t r = to_i64(PyTuple_GET_ITEM(o, 0)), g = to_i64(PyTuple_GET_ITEM(o, 1)),
                  b = to_i64(PyTuple_GET_ITEM(o, 2)), t = to_i64(PyTuple_GET_ITEM(o, 3));
    // Python gives transparency where scripts keep opacity.
    return {r, g, b, wrapping_sub(1, t)};
}

// A scalar parameter; not given (left out or None) takes the declared default, else na.
Arg convert_param(const Call& call, int i, const ParamDef& p) {
    Arg a;
    if (p.kind == ParamKind::Float) {
        a.given = true;
        if (call.given(i)) a.real = call.f64(i);
        return a;
    }
    if (!call.present(i)) {
        if (!p.has_default) return a;
        a.given = true;
        a.real = p.real;
        a.integer = p.integer;
        a.flag = p.integer ? vesk_true : vesk_false;
        return a;
    }
    a.given = true;
    switch (p.kind) {
        case ParamKind::OptFloat: a.real = call.f64(i); break;
        case ParamKind::Int: a.integer = call.i64(i); break;
        case ParamKind::Bool: a.flag = call.boolean(i) ? vesk_true : vesk_false; break;
        case ParamKind::Float: break;
    }
    return a;
}

std::vector<double> to_opt_f64_vector(PyObject* seq) {
    std::vector<double> v;
    v.reserve(check_sequence(seq));
    for_each_item(
        seq, [&](PyObject* item) { v.push_back(item == Py_None ? NaN : to_f64(item)); },
        [](PyObject* item) { return is_exact_float(item) || item == Py_None; });
    return v;
}

std::vector<VeskBool> to_opt_bool_vector(PyObject* seq) {
    // Filled through a local pointer and count: a byte store may alias the vector's own
    // fields, which push_back would then read back from memory on every item.
    std::vector<VeskBool> v(check_sequence(seq));
    VeskBool* out = v.data();
    std::size_t n = 0;
    for_each_item(
        seq,
        [&](PyObject* item) {
            const VeskBool b = item == Py_True    ? vesk_true
                               : item == Py_False ? vesk_false
                               : item == Py_None  ? vesk_na
                               : to_bool(item)    ? vesk_true
                                                  : vesk_false;
            if (n == v.size()) {
                v.resize(std::max<std::size_t>(16, 2 * n));
                out = v.data();
            }
            out[n++] = b;
        },
        is_bool_or_none);
    v.resize(n);
    return v;
}

// A series parameter of collect: left out is an empty list (na on every bar); None is
// refused except for an optional float series, which is then not given on every bar.
SeriesArg convert_series_param(const Call& call, int i, const ParamDef& p, Arg& scalar) {
    SeriesArg s;
    scalar.given = true;
    if (!call.given(i)) return s;
    if (p.kind == ParamKind::OptFloat && call.arg(i) == Py_None) {
        s.given = false;
        scalar = Arg{};
        return s;
    }
    if (p.kind == ParamKind::Bool)
        s.flags = convert_arg(call, i, to_opt_bool_vector);
    else if (p.kind == ParamKind::OptFloat)
        s.reals = convert_arg(call, i, to_opt_f64_vector);
    else
        s.reals = convert_arg(call, i, to_f64_vector);
    return s;
}

// ---------------------------------------------------------------------------------------
// Runtime values to Python

PyObject* value_to_py(ValueKind kind, const void* field) {
    switch (kind) {
        case ValueKind::Float: return from_f64(*static_cast<const double*>(field));
        case ValueKind::Int: {
            const OptInt& v = *static_cast<const OptInt*>(field);
            if (!v) Py_RETURN_NONE;
            return Ref::checked(PyLong_FromLongLong(*v)).release();
        }
        case ValueKind::Bool: {
            const VeskBool b = *static_cast<const VeskBool*>(field);
            if (b == vesk_na) Py_RETURN_NONE;
            return PyBool_FromLong(b == vesk_true);
        }
        case ValueKind::Color: {
            const OptColor& c = *static_cast<const OptColor*>(field);
            if (!c) Py_RETURN_NONE;
            return Ref::checked(Py_BuildValue("(LLLL)", (long long)c->r, (long long)c->g, (long long)c->b,
                                              (long long)c->t))
                .release();
        }
        case ValueKind::Str: {
            const auto& s = *static_cast<const std::optional<std::string>*>(field);
            return from_opt_str(s ? &*s : nullptr);
        }
        case ValueKind::Source: break;
    }
    fail_internal("a series source cannot be exported");
}

// Element j of a column.
PyObject* column_item(const Column& c, std::size_t j) {
    switch (c.kind) {
        case ValueKind::Float: return from_f64(c.reals[j]);
        case ValueKind::Int: return value_to_py(c.kind, &c.ints[j]);
        case ValueKind::Bool: return value_to_py(c.kind, &c.flags[j]);
        case ValueKind::Color: return value_to_py(c.kind, &c.colors[c.runs[j]]);
        case ValueKind::Str: return value_to_py(c.kind, &c.texts[c.runs[j]]);
        case ValueKind::Source: break;
    }
    fail_internal("a series source cannot be exported");
}

// A column's elements in order as Python objects. The values are immutable, so a run of
// equal ones (floats compared by their bits) shares one object: a result that changes now
// and then costs an object per change, not per bar.
class ColumnItems {
public:
    explicit ColumnItems(const Column& c) : c_(c) {}

    // Whether element j (> 0) equals element j - 1.
    bool repeats(std::size_t j) const {
        switch (c_.kind) {
            case ValueKind::Float:
                return std::bit_cast<uint64_t>(c_.reals[j]) == std::bit_cast<uint64_t>(c_.reals[j - 1]);
            case ValueKind::Int: return c_.ints[j] == c_.ints[j - 1];
            case ValueKind::Bool: return c_.flags[j] == c_.flags[j - 1];
            case ValueKind::Color:
            case ValueKind::Str: return c_.runs[j] == c_.runs[j - 1];
            case ValueKind::Source: break;
        }
        return false;
    }

    // A new reference to element j. The elements are read in order; those skipped since
    // the last call must repeat the last one read.
    PyObject* item(std::size_t j) {
        if (!last_ || !repeats(j)) last_ = Ref::steal(column_item(c_, j));
        return Ref::borrow(last_.get()).release();
    }

private:
    const Column& c_;
    Ref last_;
};

// A new list of n elements, kept out of the collector's sight until `filled`: its items
// (numbers, texts, colours and tuples of them) cannot form a cycle, and each collection
// that their allocations start would otherwise walk the whole list again.
Ref new_result_list(std::size_t n) {
    Ref list = Ref::checked(PyList_New(Py_ssize_t(n)));
    PyObject_GC_UnTrack(list.get());
    return list;
}
PyObject* filled(Ref list) {
    PyObject_GC_Track(list.get());
    return list.release();
}

// The list of a column; a float column's list was filled in place (`prepared`).
PyObject* column_to_list(const Column& c, std::optional<RawF64List>& prepared) {
    if (prepared) return prepared->finish();
    const std::size_t n = c.size();
    Ref list = new_result_list(n);
    ColumnItems items(c);
    for (std::size_t j = 0; j < n; ++j) PyList_SET_ITEM(list.get(), Py_ssize_t(j), items.item(j));
    return filled(std::move(list));
}

// A library function's result: its one value, or a tuple of its values.
PyObject* result_to_py(const ScriptObject& obj) {
    const auto exports = obj.def().exports;
    const char* out = static_cast<const char*>(obj.out());
    if (exports.size() == 1) return value_to_py(exports[0].kind, out + exports[0].offset);
    Ref tuple = Ref::checked(PyTuple_New(Py_ssize_t(exports.size())));
    for (std::size_t e = 0; e < exports.size(); ++e)
        PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(e), value_to_py(exports[e].kind, out + exports[e].offset));
    return tuple.release();
}

// A library function's results: its one value per bar, or a tuple per run of bars with
// equal records (`records`), shared by the run's bars.
PyObject* results_to_list(std::span<const ExportDef> exports, const std::vector<Column>& columns,
                          std::vector<std::optional<RawF64List>>& prepared, const RecordRuns& records) {
    if (exports.size() == 1) return column_to_list(columns[0], prepared[0]);
    const std::size_t n = records.steps, runs = records.starts.size();
    Ref list = new_result_list(n);
    std::vector<ColumnItems> items(columns.begin(), columns.end());
    for (std::size_t r = 0; r < runs; ++r) {
        Ref tuple = Ref::checked(PyTuple_New(Py_ssize_t(columns.size())));
        for (std::size_t e = 0; e < columns.size(); ++e)
            PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(e), items[e].item(r));
        // Numbers, texts and colours cannot form a cycle: the collector need not scan
        // these tuples again and again while the list is built.
        PyObject_GC_UnTrack(tuple.get());
        const std::size_t end = r + 1 < runs ? records.starts[r + 1] : n;
        for (std::size_t j = records.starts[r]; j < end; ++j)
            PyList_SET_ITEM(list.get(), Py_ssize_t(j), Ref::borrow(tuple.get()).release());
    }
    return filled(std::move(list));
}

void dict_set(PyObject* dict, const char* key, Ref value) {
    if (PyDict_SetItemString(dict, key, value.get()) < 0) {
        PyErr_Clear();
        fail_result(std::string("could not fill the collect result at key ") + key);
    }
}

PyObject* main_result(std::span<const ExportDef> exports, const std::vector<Column>& columns,
                      std::vector<std::optional<RawF64List>>& prepared) {
    Ref result = Ref::checked(PyDict_New());
    dict_set(result.get(), "alerts", Ref::steal(alerts_into_pylist({})));
    Ref locals = Ref::checked(PyDict_New());
    for (std::size_t e = 0; e < exports.size(); ++e)
        dict_set(locals.get(), exports[e].name, Ref::steal(column_to_list(columns[e], prepared[e])));
    dict_set(result.get(), "locals", std::move(locals));
    return result.release();
}

// ---------------------------------------------------------------------------------------
// The protocol

PyObject* py_new(Call& call) {
    const ScriptClass& sc = script_class_of(call);
    const ScriptDef& def = *sc.def;
    // The type of ctx is checked before any input is converted; its thread and borrow
    // only after, when its handles are taken.
    if (!PyObject_TypeCheck(call.arg(0), type_of(ctx_class)))
        convert_arg(call, 0, [](PyObject* o) { throw_conversion_error(o, "Ctx"); });
    std::vector<InputValue> inputs;
    inputs.reserve(def.inputs.size());
    for (std::size_t k = 0; k < def.inputs.size(); ++k) {
        const int i = int(k) + 1;
        inputs.push_back(call.present(i) ? convert_input(call, i, def.inputs[k].kind) : default_input(def.inputs[k]));
    }
    CtxHandle cursor = call.copy_of<PyCtx>(0, ctx_class).into_ctx();
    return wrap(sc.cls, ScriptObject(def, cursor, inputs), reinterpret_cast<PyTypeObject*>(call.self()));
}

PyObject* py_next(Call& call) {
    auto& obj = call.self_value<ScriptObject>();
    const ScriptDef& def = obj.def();
    if (def.main) {
        obj.step(nullptr);
        Py_RETURN_NONE;
    }
    std::vector<Arg> args;
    args.reserve(def.params.size());
    for (std::size_t p = 0; p < def.params.size(); ++p) args.push_back(convert_param(call, int(p), def.params[p]));
    obj.step(args.data());
    return result_to_py(obj);
}

PyObject* py_collect(Call& call) {
    auto& obj = call.self_value<ScriptObject>();
    const ScriptDef& def = obj.def();
    std::vector<Arg> args(def.params.size());
    std::vector<SeriesArg> series(def.params.size());
    for (std::size_t p = 0; p < def.params.size(); ++p) {
        const ParamDef& param = def.params[p];
        if (param.series)
            series[p] = convert_series_param(call, int(p), param, args[p]);
        else
            args[p] = convert_param(call, int(p), param);
    }
    std::vector<Column> columns;
    columns.reserve(def.exports.size());
    for (const ExportDef& e : def.exports) columns.push_back(Column{e.kind});
    // Records (tuples) are kept once per run of equal ones.
    RecordRuns records;
    const bool tuples = !def.main && def.exports.size() > 1;
    // Otherwise each number of a float column goes straight into the item array of its
    // result list, made for the run's steps before it starts.
    std::vector<std::optional<RawF64List>> prepared(columns.size());
    if (!tuples) {
        const std::size_t steps = obj.collect_steps();
        for (std::size_t e = 0; e < columns.size(); ++e) {
            if (columns[e].kind != ValueKind::Float) continue;
            prepared[e].emplace(steps);
            columns[e].target = prepared[e]->numbers();
            columns[e].target_steps = steps;
        }
    }
    obj.collect(args, series, columns, tuples ? &records : nullptr);
    // The series arguments' copies go before the results are converted.
    series = {};
    return def.main ? main_result(def.exports, columns, prepared)
                    : results_to_list(def.exports, columns, prepared, records);
}

const char* next_default(const ParamDef& p) { return p.kind == ParamKind::Float ? "..." : "None"; }

ScriptClass* make_script_class(const ScriptDef& def) {
    auto* sc = new ScriptClass{};
    sc->def = &def;
    sc->type_path = std::string("vesk_builder_workspace::") + def.name;
    sc->constructor_params.push_back({"ctx"});
    for (const InputDef& in : def.inputs) sc->constructor_params.push_back({in.name, "None"});
    for (const ParamDef& p : def.params) {
        sc->next_params.push_back({p.name, next_default(p)});
        sc->collect_params.push_back({p.name, p.series ? "..." : next_default(p)});
    }
    sc->constructor = FuncDef{"__new__", py_new, sc->constructor_params, Receiver::None, nullptr, sc};
    sc->methods[0] = FuncDef{"next", py_next, sc->next_params, Receiver::Exclusive, nullptr, sc};
    sc->methods[1] = FuncDef{"collect", py_collect, sc->collect_params, Receiver::Exclusive, nullptr, sc};
    sc->cls = ClassDef{
        .name = def.name,
        .type_path = sc->type_path.c_str(),
        .value_size = sizeof(ScriptObject),
        .destroy = destroy_value<ScriptObject>,
        .constructor = &sc->constructor,
        .methods = sc->methods,
    };
    return sc;
}

}  // namespace

SeriesSource extract_series_source(PyObject* o) {
    if (PyUnicode_Check(o)) {
        Py_ssize_t n = 0;
        if (const char* s = PyUnicode_AsUTF8AndSize(o, &n)) return parse_series_selector(std::string(s, std::size_t(n)));
        PyErr_Clear();
    } else {
        try {
            SeriesSource list;
            list.is_list = true;
            list.list = to_f64_vector(o);
            return list;
        } catch (const PyError&) {
            PyErr_Clear();
        }
    }
    PyErr_SetString(PyExc_TypeError, "Expected a string or a list of numbers");
    throw_py_error();
}

InputValue convert_input(const Call& call, int i, ValueKind kind) {
    InputValue v;
    switch (kind) {
        case ValueKind::Int: v.integer = call.i64(i); break;
        case ValueKind::Float: v.real = call.f64(i); break;
        case ValueKind::Bool: v.flag = call.boolean(i); break;
        case ValueKind::Str: v.text = call.str(i); break;
        case ValueKind::Color: v.color = convert_arg(call, i, to_color); break;
        case ValueKind::Source: v.source = convert_arg(call, i, extract_series_source); break;
    }
    return v;
}

namespace {

// Kept for the process, as the type objects that point into them are.
std::vector<ScriptClass*>& script_classes() {
    static std::vector<ScriptClass*> classes;
    return classes;
}

}  // namespace

const ClassDef& script_class(const ScriptDef& def) {
    auto& classes = script_classes();
    for (const ScriptClass* sc : classes)
        if (sc->def == &def) return sc->cls;
    classes.push_back(make_script_class(def));
    return classes.back()->cls;
}

const ScriptDef* script_def_of(PyObject* type) {
    for (const ScriptClass* sc : script_classes())
        if (reinterpret_cast<PyObject*>(sc->cls.type) == type) return sc->def;
    return nullptr;
}

}  // namespace zelto::py
