// Python classes Ctx (the bar cursor, bound to its creating thread) and CtxSkip.
#include "core/ctx.h"
#include "py/classes.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

// Two ways to reach the same PyCtx: from a method call's receiver, or from the raw value pointer
// that property getters and `len` receive.
const PyCtx& py_ctx(Call& call) { return call.self_value<PyCtx>(); }
const PyCtx& py_ctx(void* v) { return *static_cast<const PyCtx*>(v); }

// Both arguments are optional; an absent one reaches new_ctx as an empty optional. `call.self()`
// is the type being instantiated, so a subclass gets an instance of itself.
PyObject* py_new(Call& call) {
    std::optional<ArcOhlcv> ohlcv;
    std::optional<Sym> sym;
    if (call.present(0)) ohlcv = call.copy_of<ArcOhlcv>(0, ohlcv_class);
    if (call.present(1)) sym = call.copy_of<Sym>(1, sym_class);
    auto [ctx, store] = new_ctx(std::move(ohlcv), std::move(sym));
    return wrap(ctx_class, PyCtx{std::move(ctx), std::move(store)}, reinterpret_cast<PyTypeObject*>(call.self()));
}

// Makes a new cursor through ctx_copy while reusing the same ohlcv handle.
PyObject* py_copy(Call& call) {
    const PyCtx& c = py_ctx(call);
    return wrap(ctx_class, PyCtx{ctx_copy(c.ctx), c.ohlcv});
}

// Unlike copy, this wraps the existing PyCtx value as it is, without ctx_copy.
PyObject* py_ref(Call& call) { return wrap(ctx_class, py_ctx(call)); }

// Returns the cursor to bar 0, not yet initialised, writing through borrow_mut.
PyObject* py_reset(Call& call) {
    auto ctx = py_ctx(call).ctx.borrow_mut();
    ctx->bar_index = 0;
    ctx->is_initialized = false;
    Py_RETURN_NONE;
}

// Advances through the same ctx_next as `__next__`, but signals the end by returning None rather
// than raising.
PyObject* py_next(Call& call) {
    std::optional<uint64_t> i = ctx_next(py_ctx(call).ctx);
    if (!i) Py_RETURN_NONE;
    return from_u64(*i);
}

// Raising StopIteration at the end is what ends a Python for-loop over the Ctx.
PyObject* py_iternext(Call& call) {
    std::optional<uint64_t> i = ctx_next(py_ctx(call).ctx);
    if (!i) {
        PyErr_SetString(PyExc_StopIteration, "No more items");
        throw_py_error();
    }
    return from_u64(*i);
}

// The new position is whatever skip_target computes for this CtxSkip, assigned directly to
// bar_index.
PyObject* py_skip(Call& call) {
    CtxSkip skip = call.copy_of<CtxSkip>(0, ctx_skip_class);
    auto ctx = py_ctx(call).ctx.borrow_mut();
    ctx->bar_index = ctx->skip_target(skip);
    Py_RETURN_NONE;
}

// The total number of bars in the cursor's ohlcv, whatever the current position.
std::size_t length(const void* v) { return static_cast<const PyCtx*>(v)->ctx.borrow()->ohlcv->len(); }

PyObject* get_bar_index(void* v) { return from_u64(py_ctx(v).ctx.borrow()->bar_index); }
PyObject* get_is_initialized(void* v) { return PyBool_FromLong(py_ctx(v).ctx.borrow()->is_initialized); }
// The bar at the current position, copied into a new OhlcvBar object.
PyObject* get_bar(void* v) {
    OhlcvBar bar = py_ctx(v).ctx.borrow()->bar();
    return wrap(ohlcv_bar_class, bar);
}
PyObject* get_sym(void* v) {
    Sym sym = py_ctx(v).ctx.borrow()->sym;
    return wrap(sym_class, std::move(sym));
}
// Reads the ohlcv handle held beside the cursor in PyCtx, not one borrowed from the cursor itself.
PyObject* get_ohlcv(void* v) { return wrap_ohlcv(py_ctx(v).ohlcv); }

const Param new_params[] = {{"ohlcv", "None"}, {"sym", "None"}};
const Param skip_param[] = {{"skip"}};

const FuncDef constructor{"__new__", py_new, new_params};
// Only `__next__` and `skip` take the receiver as Exclusive; the other methods take it as Shared.
const FuncDef next{"__next__", py_iternext, {}, Receiver::Exclusive};

const FuncDef methods[] = {
    {"copy", py_copy, {}, Receiver::Shared},
    {"ref", py_ref, {}, Receiver::Shared},
    {"reset", py_reset, {}, Receiver::Shared},
    {"next", py_next, {}, Receiver::Shared},
    {"skip", py_skip, skip_param, Receiver::Exclusive},
};

const PropertyDef properties[] = {
    {"bar_index", get_bar_index}, {"bar", get_bar}, {"is_initialized", get_is_initialized},
    {"sym", get_sym},             {"ohlcv", get_ohlcv},
};

// CtxSkip: static constructors only.

PyObject* skip_end(Call&) { return wrap(ctx_skip_class, CtxSkip{CtxSkip::Kind::End}); }
PyObject* skip_bars(Call& call) { return wrap(ctx_skip_class, CtxSkip{CtxSkip::Kind::Bars, call.u64(0)}); }
// Bars carries a count, while BarIndex carries an absolute index. The open-time kinds below pass 0
// as the number and carry a date-time instead.
PyObject* skip_bar_index(Call& call) { return wrap(ctx_skip_class, CtxSkip{CtxSkip::Kind::BarIndex, call.u64(0)}); }
PyObject* skip_open_time_eq(Call& call) {
    return wrap(ctx_skip_class, CtxSkip{CtxSkip::Kind::OpenTimeEq, 0, call.datetime(0)});
}
PyObject* skip_open_time_geq(Call& call) {
    return wrap(ctx_skip_class, CtxSkip{CtxSkip::Kind::OpenTimeGeq, 0, call.datetime(0)});
}

const Param bars_param[] = {{"bars"}};
const Param bar_index_param[] = {{"bar_index"}};
const Param open_time_param[] = {{"open_time"}};

const FuncDef skip_static_methods[] = {
    {"end", skip_end},
    {"bars", skip_bars, bars_param},
    {"bar_index", skip_bar_index, bar_index_param},
    {"open_time_eq", skip_open_time_eq, open_time_param},
    {"open_time_geq", skip_open_time_geq, open_time_param},
};

}  // namespace

PyCtx extract_py_ctx(PyObject* obj) { return extract<PyCtx>(obj, ctx_class); }

// With iter_self and next set, iterating a Ctx returns the Ctx itself, so a loop consumes the
// cursor's own position.
const ClassDef ctx_class{
    .name = "Ctx",
    .type_path = "zelto_core::ctx_py::PyCtx",
    .value_size = sizeof(PyCtx),
    .destroy = destroy_value<PyCtx>,
    .constructor = &constructor,
    .methods = methods,
    .properties = properties,
    .len = length,
    .iter_self = true,
    .next = &next,
};

// With no constructor, a CtxSkip can only be made through its static methods.
const ClassDef ctx_skip_class{
    .name = "CtxSkip",
    .value_size = sizeof(CtxSkip),
    .destroy = destroy_value<CtxSkip>,
    .static_methods = skip_static_methods,
};

}  // namespace zelto::py
