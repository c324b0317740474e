// Python class Ohlcv: a handle on a shared bar series store. Nothing holds the series while
// Python code runs, which may let another thread in: a method or getter that runs any (a
// conversion's __index__, a user sequence, pandas, or the collector that making a list,
// tuple or dict may start) first takes a handle of its own on the store and lets the
// object go; the others (push, pop, an int index, ...) run native code alone and keep the
// object borrowed for the call. Every method converts its arguments first, then locks,
// copies or changes, unlocks, and only then builds Python objects: no Python code runs
// while a store lock is held.
#include <algorithm>

#include "core/error.h"
#include "core/ohlcv.h"
#include "core/resample.h"
#include "py/classes.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

// The receiver's handle, borrowed for the call.
const ArcOhlcv& store(Call& call) { return call.self_value<ArcOhlcv>(); }
const ArcOhlcv& store(void* value) { return *static_cast<const ArcOhlcv*>(value); }
// A handle of the call's own, the object let go.
ArcOhlcv take_store(Call& call) { return call.take_self<ArcOhlcv>(); }
ArcOhlcv take_store(PyObject* self) { return extract<ArcOhlcv>(self, ohlcv_class); }

PyObject* new_store(std::vector<OhlcvBar> bars, Timeframe tf) {
    return wrap_ohlcv(ArcOhlcv::from_ohlcv(Ohlcv(std::move(bars), tf)));
}

PyObject* bar_or_none(const std::optional<OhlcvBar>& bar) {
    if (!bar) Py_RETURN_NONE;
    return wrap(ohlcv_bar_class, *bar);
}

PyObject* py_new(Call& call) { return wrap(ohlcv_class, ArcOhlcv(), reinterpret_cast<PyTypeObject*>(call.self())); }

PyObject* py_from_bars(Call& call) { return wrap_ohlcv(ArcOhlcv::from_bars(extract_bar_list_argument(call, 0))); }

// An int converts in native code alone: the common read, and iteration, keep the borrow.
PyObject* py_getitem(Call& call) {
    if (PyLong_Check(call.arg(0))) return bar_or_none(store(call).at(call.i32(0)));
    const ArcOhlcv s = take_store(call);
    return bar_or_none(s.at(call.i32(0)));
}

// The range of a Python slice over the store: Python's own index adjustment, only the
// sign of the step counts, and the range is always contiguous. The slice's bounds are
// unpacked first (their __index__ may run Python code that changes the store, through
// this handle too), then the length is read and the bars copied under one read lock.
PyObject* py_slice(Call& call) {
    const ArcOhlcv s = take_store(call);
    PyObject* slice = call.slice(0);
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        Ref t = Ref::steal(type), v = Ref::steal(value), trace = Ref::steal(tb);
        std::string text = reinterpret_cast<PyTypeObject*>(t.get())->tp_name;
        if (Ref str = Ref::steal(PyObject_Str(v.get()))) {
            if (const char* u = PyUnicode_AsUTF8(str.get())) text += std::string(": ") + u;
        }
        PyErr_Clear();
        fail_result(text);
    }
    if (step < 0) fail_internal("Negative step is not supported");
    auto [bars, tf] = s.read([&](const Ohlcv& o) {
        const std::size_t n = o.bars_.size();
        PySlice_AdjustIndices(Py_ssize_t(std::min<std::size_t>(n, PY_SSIZE_T_MAX)), &start, &stop, step);
        return std::pair(o.slice(std::size_t(start), std::size_t(stop)), o.timeframe);
    });
    return new_store(std::move(bars), tf);
}

PyObject* py_head(Call& call) {
    const ArcOhlcv s = take_store(call);
    const uint64_t count = call.u64(0);
    auto [bars, tf] = s.read([&](const Ohlcv& o) { return std::pair(o.slice(0, count), o.timeframe); });
    return new_store(std::move(bars), tf);
}

PyObject* py_tail(Call& call) {
    const ArcOhlcv s = take_store(call);
    const uint64_t count = call.u64(0);
    auto [bars, tf] = s.read([&](const Ohlcv& o) {
        const std::size_t n = o.bars_.size();
        return std::pair(o.slice(count <= n ? n - count : 0, n), o.timeframe);
    });
    return new_store(std::move(bars), tf);
}

PyObject* py_copy(Call& call) { return wrap_ohlcv(store(call)); }

PyObject* py_extend(Call& call) {
    const ArcOhlcv& self = store(call);
    Borrow other_object = call.borrow_arg(0, ohlcv_class, BorrowMode::Shared);
    const ArcOhlcv& other = other_object.get<ArcOhlcv>();
    if (self.same_store(other)) {
        // Another handle on this very store: reading it under our own write lock would
        // wait for ourselves. Append one copy of the bars as they are now.
        std::vector<OhlcvBar> copy = self.bars();
        self.write([&](Ohlcv& o) { o.bars_.insert(o.bars_.end(), copy.begin(), copy.end()); });
    } else {
        self.write([&](Ohlcv& o) {
            other.read([&](const Ohlcv& src) { o.bars_.insert(o.bars_.end(), src.bars_.begin(), src.bars_.end()); });
        });
    }
    Py_RETURN_NONE;
}

PyObject* py_sort(Call& call) {
    const ArcOhlcv s = take_store(call);
    const bool ascending = call.boolean(0);
    s.write([&](Ohlcv& o) {
        if (ascending)
            std::sort(o.bars_.begin(), o.bars_.end(),
                      [](const OhlcvBar& a, const OhlcvBar& b) { return opt_time_less(a.open_time, b.open_time); });
        else
            std::sort(o.bars_.begin(), o.bars_.end(),
                      [](const OhlcvBar& a, const OhlcvBar& b) { return opt_time_less(b.open_time, a.open_time); });
    });
    Py_RETURN_NONE;
}

PyObject* py_reverse(Call& call) {
    store(call).write([](Ohlcv& o) { std::reverse(o.bars_.begin(), o.bars_.end()); });
    Py_RETURN_NONE;
}

PyObject* py_clear(Call& call) {
    store(call).write([](Ohlcv& o) { o.bars_.clear(); });
    Py_RETURN_NONE;
}

PyObject* py_pop(Call& call) {
    auto bar = store(call).write([](Ohlcv& o) -> std::optional<OhlcvBar> {
        if (o.bars_.empty()) return std::nullopt;
        OhlcvBar b = o.bars_.back();
        o.bars_.pop_back();
        return b;
    });
    return bar_or_none(bar);
}

PyObject* py_shift(Call& call) {
    auto bar = store(call).write([](Ohlcv& o) -> std::optional<OhlcvBar> {
        if (o.bars_.empty()) return std::nullopt;
        OhlcvBar b = o.bars_.front();
        o.bars_.erase(o.bars_.begin());
        return b;
    });
    return bar_or_none(bar);
}

PyObject* py_push(Call& call) {
    OhlcvBar bar = call.copy_of<OhlcvBar>(0, ohlcv_bar_class);
    store(call).write([&](Ohlcv& o) { o.bars_.push_back(bar); });
    Py_RETURN_NONE;
}

PyObject* py_push_many(Call& call) {
    const ArcOhlcv s = take_store(call);
    std::vector<OhlcvBar> bars = extract_bar_list_argument(call, 0);
    s.write([&](Ohlcv& o) { o.bars_.insert(o.bars_.end(), bars.begin(), bars.end()); });
    Py_RETURN_NONE;
}

// The kernels read the bars in place under the read lock; the new store is private to
// this call until it is returned.
PyObject* py_resample(Call& call) {
    const ArcOhlcv s = take_store(call);
    const Timeframe tf = call.copy_of<Timeframe>(0, timeframe_class);
    const bool align = call.boolean(1);
    std::vector<OhlcvBar> bars = s.read([&](const Ohlcv& o) { return resample(o.bars_, tf, align); });
    return new_store(std::move(bars), tf);
}

PyObject* py_sanity_check(Call& call) {
    std::optional<Texts> texts = take_store(call).sanity_check();
    Ref list = Ref::checked(PyList_New(0));
    if (texts)
        for (const std::string& t : *texts) {
            Ref s = Ref::steal(from_str(t));
            if (PyList_Append(list.get(), s.get()) < 0) throw_py_error();
        }
    return Ref::checked(Py_BuildValue("(NN)", PyBool_FromLong(!texts), list.release())).release();
}

PyObject* get_timeframe(void* v) { return wrap(timeframe_class, store(v).timeframe()); }

void set_timeframe(PyObject* self, PyObject* value) {
    Timeframe tf = extract<Timeframe>(value, timeframe_class);
    Borrow b(self, ohlcv_class, BorrowMode::Exclusive);
    b.get<ArcOhlcv>().set_timeframe(tf);
}

// The getters that make lists read through a handle of their own.
PyObject* get_open_time(PyObject* self) { return opt_datetime_list(take_store(self).open_time_list()); }
PyObject* get_close_time(PyObject* self) { return opt_datetime_list(take_store(self).close_time_list()); }
PyObject* get_open(PyObject* self) { return f64_list(take_store(self).open_list()); }
PyObject* get_high(PyObject* self) { return f64_list(take_store(self).high_list()); }
PyObject* get_low(PyObject* self) { return f64_list(take_store(self).low_list()); }
PyObject* get_close(PyObject* self) { return f64_list(take_store(self).close_list()); }
PyObject* get_volume(PyObject* self) { return f64_list(take_store(self).volume_list()); }
PyObject* get_bars(PyObject* self) { return bar_vec_into_pylist(take_store(self).bars()); }

std::size_t length(const void* v) { return static_cast<const ArcOhlcv*>(v)->len(); }

const Param bars_param[] = {{"bars"}};
const Param index_param[] = {{"index"}};
const Param slice_param[] = {{"slice"}};
const Param count_param[] = {{"count"}};
const Param other_param[] = {{"other"}};
const Param ascending_param[] = {{"ascending"}};
const Param bar_param[] = {{"bar"}};
const Param resample_params[] = {{"timeframe"}, {"align_utc"}};
const Param pandas_params[] = {{"df"}, {"timeframe", "None"}};

const FuncDef constructor{"__new__", py_new};
const FuncDef getitem{"__getitem__", py_getitem, index_param, Receiver::Shared};

constexpr Receiver shared = Receiver::Shared, exclusive = Receiver::Exclusive;

const FuncDef methods[] = {
    {"slice", py_slice, slice_param, shared},
    {"head", py_head, count_param, shared},
    {"tail", py_tail, count_param, shared},
    {"copy", py_copy, {}, shared},
    {"ref", py_copy, {}, shared},
    {"extend", py_extend, other_param, exclusive},
    {"sort", py_sort, ascending_param, exclusive},
    {"reverse", py_reverse, {}, exclusive},
    {"clear", py_clear, {}, exclusive},
    {"pop", py_pop, {}, exclusive},
    {"shift", py_shift, {}, exclusive},
    {"push", py_push, bar_param, exclusive},
    {"push_many", py_push_many, bars_param, exclusive},
    {"to_pandas", py_ohlcv_to_pandas, {}, shared},
    {"sanity_check", py_sanity_check, {}, shared},
    {"resample", py_resample, resample_params, shared},
};

const FuncDef static_methods[] = {
    {"from_bars", py_from_bars, bars_param},
    {"from_pandas", py_ohlcv_from_pandas, pandas_params},
};

const PropertyDef properties[] = {
    {"timeframe", get_timeframe, set_timeframe},
    PropertyDef::self_read("open_time", get_open_time),
    PropertyDef::self_read("close_time", get_close_time),
    PropertyDef::self_read("open", get_open),
    PropertyDef::self_read("high", get_high),
    PropertyDef::self_read("low", get_low),
    PropertyDef::self_read("close", get_close),
    PropertyDef::self_read("volume", get_volume),
    PropertyDef::self_read("bars", get_bars),
};

}  // namespace

PyObject* wrap_ohlcv(ArcOhlcv s) { return wrap(ohlcv_class, std::move(s)); }

const ClassDef ohlcv_class{
    .name = "Ohlcv",
    .value_size = sizeof(ArcOhlcv),
    .destroy = destroy_value<ArcOhlcv>,
    .constructor = &constructor,
    .methods = methods,
    .static_methods = static_methods,
    .properties = properties,
    .len = length,
    .getitem = &getitem,
    .index_iteration = true,
};

}  // namespace zelto::py
