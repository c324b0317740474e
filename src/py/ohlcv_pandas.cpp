// Ohlcv to and from pandas data frames. Columns are read as attributes of whatever
// object is given (nothing here imports pandas); to_pandas imports it at call time.
#include <cstring>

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

// A 1-D float64 buffer of `obj`, when it offers one whose elements are exactly what
// iterating the object yields (a numpy float64 array, or a pandas float64 column).
bool read_f64_buffer(PyObject* obj, std::vector<double>& out) {
    Ref holder;
    PyObject* target = obj;
    if (!PyObject_CheckBuffer(obj)) {
        // pandas columns hand out their numpy array through to_numpy(); only trust that
        // for pandas' own Series type.
        PyTypeObject* t = Py_TYPE(obj);
        if (std::strcmp(t->tp_name, "Series") != 0) return false;
        Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
        const char* m = module && PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8(module.get()) : nullptr;
        if (!m || std::strncmp(m, "pandas", 6) != 0) {
            PyErr_Clear();
            return false;
        }
        holder = Ref::steal(PyObject_CallMethod(obj, "to_numpy", nullptr));
        if (!holder || !PyObject_CheckBuffer(holder.get())) {
            PyErr_Clear();
            return false;
        }
        target = holder.get();
    }
    Py_buffer view;
    if (PyObject_GetBuffer(target, &view, PyBUF_FORMAT | PyBUF_STRIDES) < 0) {
        PyErr_Clear();
        return false;
    }
    const char* f = view.format ? view.format : "B";
    if (*f == '<' || *f == '=' || *f == '@') ++f;
    const bool ok = view.ndim == 1 && view.itemsize == 8 && std::strcmp(f, "d") == 0;
    if (ok) {
        const Py_ssize_t n = view.shape[0], stride = view.strides[0];
        out.resize(std::size_t(n));
        const char* p = static_cast<const char*>(view.buf);
        if (stride == 8)
            std::memcpy(out.data(), p, std::size_t(n) * 8);
        else
            for (Py_ssize_t i = 0; i < n; ++i) std::memcpy(&out[std::size_t(i)], p + i * stride, 8);
    }
    PyBuffer_Release(&view);
    return ok;
}

std::optional<std::vector<double>> float_column(PyObject* df, const char* name) {
    if (!read_attribute(df, name)) return std::nullopt;
    Ref value = read_attribute(df, name);
    if (!value || value.get() == Py_None) return std::nullopt;
    std::vector<double> column;
    if (!PyUnicode_Check(value.get()) && read_f64_buffer(value.get(), column)) return column;
    return to_f64_vector(value.get());
}

std::optional<std::vector<OptDateTime>> time_column(PyObject* df, const char* name) {
    const char* source = name;
    if (!read_attribute(df, name)) {
        if (!read_attribute(df, "time")) return std::nullopt;
        source = "time";
    }
    Ref value = read_attribute(df, source);
    if (!value || value.get() == Py_None) return std::nullopt;
    return to_opt_datetime_vector(value.get());
}

}  // namespace

PyObject* py_ohlcv_from_pandas(Call& call) {
    std::optional<Timeframe> tf;
    if (call.present(1)) tf = call.copy_of<Timeframe>(1, timeframe_class);
    PyObject* df = call.arg(0);
    OhlcvColumns columns;
    columns.open = float_column(df, "open");
    columns.high = float_column(df, "high");
    columns.low = float_column(df, "low");
    columns.close = float_column(df, "close");
    columns.volume = float_column(df, "volume");
    columns.open_time = time_column(df, "open_time");
    columns.close_time = time_column(df, "close_time");
    ArcOhlcv store = ArcOhlcv::from_bars(zip_ohlcv_bars(std::move(columns)));
    if (tf) store.set_timeframe(*tf);
    return wrap_ohlcv(std::move(store));
}

PyObject* ohlcv_column_dict(const ArcOhlcv& store) {
    Ref d = Ref::checked(PyDict_New());
    auto put = [&](const char* key, PyObject* list) {
        Ref owned = Ref::steal(list);
        if (PyDict_SetItemString(d.get(), key, owned.get()) < 0) throw_py_error();
    };
    put("open_time", opt_datetime_list(store.open_time_list()));
    put("close_time", opt_datetime_list(store.close_time_list()));
    put("open", f64_list(store.open_list()));
    put("high", f64_list(store.high_list()));
    put("low", f64_list(store.low_list()));
    put("close", f64_list(store.close_list()));
    put("volume", f64_list(store.volume_list()));
    return d.release();
}

PyObject* py_ohlcv_to_pandas(Call& call) {
    Ref columns = Ref::steal(ohlcv_column_dict(call.self_value<ArcOhlcv>()));
    Ref pandas = Ref::checked(PyImport_ImportModule("pandas"));
    Ref frame_type = Ref::checked(PyObject_GetAttrString(pandas.get(), "DataFrame"));
    return Ref::checked(PyObject_CallOneArg(frame_type.get(), columns.get())).release();
}

}  // namespace zelto::py
