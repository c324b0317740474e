// Ohlcv to and from pandas data frames. Columns are read as attributes of whatever
// object is given (nothing here imports pandas); to_pandas imports it at call time.
#include <cstring>
#include <memory>

#include "core/memory.h"
#include "core/numeric.h"
#include "core/ohlcv.h"
#include "py/classes.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

// The attribute `name` of `obj`, or empty when it has none; other errors propagate.
Ref read_attribute(PyObject* obj, const char* name) {
    PyObject* v = PyObject_GetAttrString(obj, name);
    if (v) return Ref::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_py_error();
    PyErr_Clear();
    return Ref();
}

// Fast paths: where a column's values are by construction exactly what iterating it
// yields, read them as a buffer instead. Everything else takes the item by item
// conversion, so results and errors never differ.

// pandas' own type named `name`, recognised by its name and module (pandas is not
// imported here).
bool is_pandas_type(PyTypeObject* t, const char* name) {
    if (std::strcmp(t->tp_name, name) != 0) return false;
    Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
    const char* m = module && PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8(module.get()) : nullptr;
    if (!m) PyErr_Clear();
    return m && std::strncmp(m, "pandas", 6) == 0;
}

bool is_pandas_series(PyObject* obj) { return is_pandas_type(Py_TYPE(obj), "Series"); }

// numpy's array type itself (a static type), not a subclass such as a masked array.
bool is_exact_ndarray(PyObject* obj) {
    PyTypeObject* t = Py_TYPE(obj);
    return !(t->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strcmp(t->tp_name, "numpy.ndarray") == 0;
}

// A pandas column whose dtype is one of numpy's, so that it holds a plain numpy array and
// no mask of missing values (pandas' nullable columns have dtypes of their own).
bool has_numpy_dtype(PyObject* series) {
    Ref dtype = Ref::steal(PyObject_GetAttrString(series, "dtype"));
    if (!dtype) {
        PyErr_Clear();
        return false;
    }
    return std::strncmp(Py_TYPE(dtype.get())->tp_name, "numpy.", 6) == 0;
}

// A 1-D buffer of 8-byte items in one of `formats` ("d", or the int64 codes "lq"), held
// open while the view lives; false on any doubt.
class BufferView {
public:
    BufferView(PyObject* target, const char* formats) {
        if (PyObject_GetBuffer(target, &view_, PyBUF_FORMAT | PyBUF_STRIDES) < 0) {
            PyErr_Clear();
            return;
        }
        open_ = true;
        const char* f = view_.format ? view_.format : "B";
        if (*f == '<' || *f == '=' || *f == '@') ++f;
        ok_ = view_.ndim == 1 && view_.itemsize == 8 && f[0] && !f[1] && std::strchr(formats, f[0]);
    }
    BufferView(const BufferView&) = delete;
    ~BufferView() {
        if (open_) PyBuffer_Release(&view_);
    }
    explicit operator bool() const { return ok_; }
    std::size_t size() const { return std::size_t(view_.shape[0]); }
    bool contiguous() const { return view_.strides[0] == 8; }
    template <class T>
    const T* data() const { return static_cast<const T*>(view_.buf); }
    template <class T>
    T at(std::size_t i) const {
        T x;
        std::memcpy(&x, static_cast<const char*>(view_.buf) + Py_ssize_t(i) * view_.strides[0], sizeof x);
        return x;
    }

private:
    Py_buffer view_{};
    bool open_ = false, ok_ = false;
};

// The 8-byte items of the buffer `source` exports: viewed in place when they are
// contiguous, else copied.
template <class T>
struct BufferItems {
    Ref source;  ///< keeps the viewed buffer alive
    std::unique_ptr<BufferView> view;
    std::vector<T> copied;

    // False when the buffer is not a 1-D one of items in one of `formats`.
    bool read(Ref exporter, const char* formats) {
        source = std::move(exporter);
        auto v = std::make_unique<BufferView>(source.get(), formats);
        if (!*v) return false;
        if (v->contiguous()) {
            view = std::move(v);
        } else {
            reserve_large(copied, v->size());
            for (std::size_t i = 0; i < v->size(); ++i) copied.push_back(v->at<T>(i));
        }
        return true;
    }
    std::span<const T> span() const {
        if (view) return {view->data<T>(), view->size()};
        return copied;
    }
};

// A float column: the items of the buffer the column exports, or its values.
struct FloatColumn {
    BufferItems<double> buffer;
    bool buffered = false;
    std::vector<double> values;

    std::span<const double> span() const { return buffered ? buffer.span() : std::span<const double>(values); }
    // An exact numpy float64 array, or a pandas column of numpy's float64: iterating
    // either yields floats of exactly the buffer's values.
    bool read_buffer(PyObject* obj) {
        Ref array;
        if (is_exact_ndarray(obj)) {
            array = Ref::borrow(obj);
        } else {
            if (!is_pandas_series(obj) || !has_numpy_dtype(obj)) return false;
            array = Ref::steal(PyObject_CallMethod(obj, "to_numpy", nullptr));
            if (!array || !is_exact_ndarray(array.get())) {
                PyErr_Clear();
                return false;
            }
        }
        return buffered = buffer.read(std::move(array), "d");
    }
};

// A time column: the integer ticks of a pandas date-time column, or the items'
// date-times.
struct TimeSource {
    BufferItems<int64_t> ticks;
    int64_t per_second = 0;  ///< 0: the items
    std::vector<OptDateTime> items;

    TimeColumn column() const {
        if (!per_second) return std::span<const OptDateTime>(items);
        return TimeTicks{ticks.span(), per_second};
    }

    // A pandas column of UTC date-times (its zone equal to datetime.timezone.utc, as
    // every element's tzinfo then is), read as the integer ticks of its unit since the
    // epoch (NaT is pandas' smallest int64), when all of them are times a Python
    // date-time can hold; anything else takes the item path.
    bool read_ticks(PyObject* obj) {
        if (!is_pandas_series(obj)) return false;
        Ref dtype = Ref::steal(PyObject_GetAttrString(obj, "dtype"));
        Ref tz = dtype ? Ref::steal(PyObject_GetAttrString(dtype.get(), "tz")) : Ref();
        Ref unit = tz ? Ref::steal(PyObject_GetAttrString(dtype.get(), "unit")) : Ref();
        const char* u = unit && PyUnicode_Check(unit.get()) ? PyUnicode_AsUTF8(unit.get()) : nullptr;
        if (!u) {
            PyErr_Clear();
            return false;
        }
        if (!is_utc_zone(tz.get())) return false;
        int64_t unit_per_second = 0;
        if (!std::strcmp(u, "s")) unit_per_second = 1;
        else if (!std::strcmp(u, "ms")) unit_per_second = 1000;
        else if (!std::strcmp(u, "us")) unit_per_second = 1000000;
        else if (!std::strcmp(u, "ns")) unit_per_second = 1000000000;
        else return false;
        // The column's date-time array hands out its integer ticks without a copy.
        Ref array = Ref::steal(PyObject_GetAttrString(obj, "array"));
        Ref ints = array ? Ref::steal(PyObject_GetAttrString(array.get(), "asi8")) : Ref();
        if (!ints) {
            PyErr_Clear();
            return false;
        }
        if (!ticks.read(std::move(ints), "lq")) return false;
        if (!TimeTicks{ticks.span(), unit_per_second}.in_python_years()) return false;
        per_second = unit_per_second;
        return true;
    }
};

// The column `name`: absent when the attribute is missing or None.
bool float_column(PyObject* df, const char* name, FloatColumn& column) {
    if (!read_attribute(df, name)) return false;
    Ref value = read_attribute(df, name);
    if (!value || value.get() == Py_None) return false;
    if (column.read_buffer(value.get())) return true;
    column.values = to_f64_vector(value.get());
    return true;
}

// pandas' NaT, its missing time (a datetime without a zone).
bool is_pandas_missing_time(PyObject* obj) { return is_pandas_type(Py_TYPE(obj), "NaTType"); }

// A time column item by item: None and NaT are absent times, the rest UTC date-times.
std::vector<OptDateTime> time_items(PyObject* seq) {
    std::vector<OptDateTime> v;
    v.reserve(check_sequence(seq));
    for_each_item(seq, [&](PyObject* item) {
        if (item == Py_None || is_pandas_missing_time(item))
            v.push_back(std::nullopt);
        else
            v.push_back(to_datetime(item));
    });
    return v;
}

bool time_column(PyObject* df, const char* name, TimeSource& column) {
    const char* source = name;
    if (!read_attribute(df, name)) {
        if (!read_attribute(df, "time")) return false;
        source = "time";
    }
    Ref value = read_attribute(df, source);
    if (!value || value.get() == Py_None) return false;
    if (!column.read_ticks(value.get())) column.items = time_items(value.get());
    return true;
}

bool same_value(const OptDateTime& a, const OptDateTime& b) { return a && a == b; }
bool same_value(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A list of `values` in which element i is the object at i + 1 of `next_list` (built
// from `next_values`) whenever the two values are the same; `make` builds the rest.
template <class T, class Make>
PyObject* list_sharing_next(const std::vector<T>& values, const std::vector<T>& next_values, PyObject* next_list,
                            Make make) {
    const std::size_t n = values.size();
    std::vector<T> fresh;
    std::vector<std::size_t> fresh_at;
    for (std::size_t i = 0; i < n; ++i)
        if (!(i + 1 < n && same_value(values[i], next_values[i + 1]))) {
            fresh.push_back(values[i]);
            fresh_at.push_back(i);
        }
    Ref made = Ref::steal(make(fresh));
    Ref list = Ref::checked(PyList_New(Py_ssize_t(n)));
    std::size_t f = 0;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item;
        if (f < fresh_at.size() && fresh_at[f] == i)
            item = PyList_GET_ITEM(made.get(), Py_ssize_t(f++));
        else
            item = PyList_GET_ITEM(next_list, Py_ssize_t(i + 1));
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), Py_NewRef(item));
    }
    return list.release();
}

}  // namespace

PyObject* py_ohlcv_from_pandas(Call& call) {
    std::optional<Timeframe> tf;
    if (call.present(1)) tf = call.copy_of<Timeframe>(1, timeframe_class);
    PyObject* df = call.arg(0);
    FloatColumn prices[5];
    bool present[5];
    const char* names[] = {"open", "high", "low", "close", "volume"};
    for (int k = 0; k < 5; ++k) present[k] = float_column(df, names[k], prices[k]);
    TimeSource times[2];
    const bool open_time = time_column(df, "open_time", times[0]);
    const bool close_time = time_column(df, "close_time", times[1]);

    OhlcvColumns columns;
    if (open_time) columns.open_time = times[0].column();
    if (close_time) columns.close_time = times[1].column();
    std::optional<std::span<const double>>* targets[] = {&columns.open, &columns.high, &columns.low, &columns.close,
                                                         &columns.volume};
    for (int k = 0; k < 5; ++k)
        if (present[k]) *targets[k] = prices[k].span();
    ArcOhlcv store = ArcOhlcv::from_bars(zip_ohlcv_bars(columns));
    if (tf) store.set_timeframe(*tf);
    return wrap_ohlcv(std::move(store));
}

// The seven columns are read under one read lock, then turned into lists with no lock
// held.
PyObject* ohlcv_column_dict(const ArcOhlcv& store) {
    std::vector<OptDateTime> times[2];
    std::vector<double> prices[5];
    store.read([&](const Ohlcv& o) {
        const std::size_t n = o.bars_.size();
        for (auto& v : times) reserve_large(v, n);
        for (auto& v : prices) reserve_large(v, n);
        for (const OhlcvBar& b : o.bars_) {
            times[0].push_back(b.open_time);
            times[1].push_back(b.close_time);
            prices[0].push_back(b.open);
            prices[1].push_back(b.high);
            prices[2].push_back(b.low);
            prices[3].push_back(b.close);
            prices[4].push_back(b.volume);
        }
    });
    Ref lists[7] = {Ref::steal(opt_datetime_list(times[0])), Ref(), Ref::steal(f64_list(prices[0])), Ref(), Ref(),
                    Ref(), Ref()};
    // Bars usually close where the next one opens: the close column then shares the
    // (immutable) objects of the next open instead of creating equal ones.
    lists[1] = Ref::steal(list_sharing_next(times[1], times[0], lists[0].get(), opt_datetime_list));
    lists[3] = Ref::steal(f64_list(prices[1]));
    lists[4] = Ref::steal(f64_list(prices[2]));
    lists[5] = Ref::steal(list_sharing_next(prices[3], prices[0], lists[2].get(), f64_list));
    lists[6] = Ref::steal(f64_list(prices[4]));
    return dict_of(bar_field_names, lists);
}

// pandas runs with the series let go: the frame is built from the columns as they were
// when they were read.
PyObject* py_ohlcv_to_pandas(Call& call) {
    Ref columns = Ref::steal(ohlcv_column_dict(call.take_self<ArcOhlcv>()));
    Ref pandas = Ref::checked(PyImport_ImportModule("pandas"));
    Ref frame_type = Ref::checked(PyObject_GetAttrString(pandas.get(), "DataFrame"));
    return Ref::checked(PyObject_CallOneArg(frame_type.get(), columns.get())).release();
}

}  // namespace zelto::py
