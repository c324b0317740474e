#include "py/convert.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/memory.h"

namespace zelto::py {

namespace {

// A lying or huge __len__ must not make us reserve more than this up front; a longer
// sequence still converts, growing as it goes.
constexpr std::size_t max_reserve = std::size_t(1) << 22;

bool is_numpy_bool_type(PyTypeObject* t) {
    Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    const char* name = std::strrchr(t->tp_name, '.');
    name = name ? name + 1 : t->tp_name;
    return std::strcmp(name, "bool_") == 0 || std::strcmp(name, "bool") == 0;
}

}  // namespace

void throw_conversion_error(PyObject* obj, const char* target) {
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
    const char* type_name = nullptr;
    if (qualname) type_name = PyUnicode_AsUTF8(qualname.get());
    if (!type_name) {
        PyErr_Clear();
        type_name = "<failed to extract type name>";
    }
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", type_name, target);
    throw_py_error();
}

double to_f64(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double x = PyFloat_AsDouble(o);
    if (x == -1.0 && PyErr_Occurred()) throw_py_error();
    return x;
}

uint64_t to_u64(PyObject* o) {
    if (PyLong_Check(o)) {
        unsigned long long v = PyLong_AsUnsignedLongLong(o);
        if (v == (unsigned long long)-1 && PyErr_Occurred()) throw_py_error();
        return v;
    }
    Ref index = Ref::checked(PyNumber_Index(o));
    return to_u64(index.get());
}

int64_t to_i64(PyObject* o) {
    long long v = PyLong_AsLongLong(o);  // calls __index__ for non-ints
    if (v == -1 && PyErr_Occurred()) throw_py_error();
    return v;
}

int32_t to_i32(PyObject* o) {
    int overflow = 0;
    long long v;
    if (PyLong_Check(o)) {
        v = PyLong_AsLongLongAndOverflow(o, &overflow);
    } else {
        Ref index = Ref::checked(PyNumber_Index(o));
        v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    }
    if (v == -1 && PyErr_Occurred()) throw_py_error();
    if (overflow != 0 || v > INT32_MAX || v < INT32_MIN) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        throw_py_error();
    }
    return int32_t(v);
}

bool to_bool(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    PyTypeObject* t = Py_TYPE(o);
    if (is_numpy_bool_type(t)) {
        if (!t->tp_as_number || !t->tp_as_number->nb_bool) {
            PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion", t->tp_name);
            throw_py_error();
        }
        int r = t->tp_as_number->nb_bool(o);
        if (r < 0) throw_py_error();
        return r != 0;
    }
    throw_conversion_error(o, "bool");
}

std::string_view to_str_view(PyObject* o) {
    if (!PyUnicode_Check(o)) throw_conversion_error(o, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw_py_error();
    return {s, std::size_t(n)};
}

std::string to_str(PyObject* o) { return std::string(to_str_view(o)); }

std::optional<std::string> to_opt_str(PyObject* o) {
    if (o == Py_None) return std::nullopt;
    return to_str(o);
}

OptDateTime to_opt_datetime(PyObject* o) {
    if (o == Py_None) return std::nullopt;
    return to_datetime(o);
}

PyObject* from_u64(uint64_t x) { return Ref::checked(PyLong_FromUnsignedLongLong(x)).release(); }

PyObject* from_f64(double x) { return Ref::checked(PyFloat_FromDouble(x)).release(); }

PyObject* from_str(std::string_view s) {
    return Ref::checked(PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size()))).release();
}

PyObject* from_opt_str(const std::string* s) {
    if (!s) Py_RETURN_NONE;
    return from_str(*s);
}

PyObject* from_opt_datetime(const OptDateTime& t) {
    if (!t) Py_RETURN_NONE;
    return from_datetime(*t);
}

std::size_t check_sequence(PyObject* o) {
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        throw_py_error();
    }
    if (!PySequence_Check(o)) throw_conversion_error(o, "Sequence");
    if (PyList_CheckExact(o)) return std::size_t(PyList_GET_SIZE(o));
    if (PyTuple_CheckExact(o)) return std::size_t(PyTuple_GET_SIZE(o));
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) {
        PyErr_Clear();
        return 0;
    }
    return std::min(std::size_t(n), max_reserve);
}

std::vector<double> to_f64_vector(PyObject* seq) {
    std::vector<double> v;
    v.reserve(check_sequence(seq));
    for_each_item(seq, [&](PyObject* item) { v.push_back(to_f64(item)); }, is_exact_float);
    return v;
}

PyObject* dict_of(std::span<const char* const> keys, std::span<Ref> values) {
    Ref d = Ref::checked(PyDict_New());
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (!values[k] || PyDict_SetItemString(d.get(), keys[k], values[k].get()) < 0) throw_py_error();
    return d.release();
}

namespace {

// A float object made where the list is filled: the interpreter's object allocator and its
// own initialisation, as the float constructor does without its cache of freed floats
// (a list of a million takes fresh blocks either way). Null after a failed allocation.
inline PyObject* new_float(double x) {
    auto* f = static_cast<PyFloatObject*>(PyObject_Malloc(sizeof(PyFloatObject)));
    if (!f) return nullptr;
    PyObject* o = PyObject_Init(reinterpret_cast<PyObject*>(f), &PyFloat_Type);
    f->ob_fval = x;
    return o;
}

// Sets items[0, n) to float objects of the numbers read by `number(i)`, which may read
// items[i] itself: each element is read before it is written. On failure the items not
// yet set are null and the error is raised.
template <class Number>
void fill_floats(PyObject** items, std::size_t n, Number number) {
    // Floats are immutable: a run of equal values (compared by their bits, so that -0.0
    // and each na stay apart) shares one object. Warm-up na values, held levels and
    // running totals then cost an object per change, not per element.
    PyObject* last = nullptr;
    uint64_t last_bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = number(i);
        const uint64_t bits = std::bit_cast<uint64_t>(x);
        if (last && bits == last_bits) {
            Py_INCREF(last);
        } else {
            last = new_float(x);
            if (!last) [[unlikely]] {
                std::fill(items + i, items + n, nullptr);
                PyErr_NoMemory();
                throw_py_error();
            }
            last_bits = bits;
        }
        items[i] = last;
    }
}

PyObject** items_of(PyObject* list) { return reinterpret_cast<PyListObject*>(list)->ob_item; }

}  // namespace

PyObject* f64_list(std::span<const double> v) {
    Ref list = Ref::checked(PyList_New(Py_ssize_t(v.size())));
    PyObject** items = items_of(list.get());
    advise_huge_pages(items, v.size() * sizeof(PyObject*));
    // The list owns the items set so far should this fail.
    fill_floats(items, v.size(), [&](std::size_t i) {
        prefetch_ahead(v.data(), i, v.size(), 256);
        return v[i];
    });
    return list.release();
}

RawF64List::RawF64List(std::size_t n) : list_(Ref::checked(PyList_New(Py_ssize_t(n)))) {
    PyObject_GC_UnTrack(list_.get());
    advise_huge_pages(items_of(list_.get()), n * sizeof(PyObject*));
}

RawF64List::~RawF64List() {
    if (list_) std::fill(items_of(list_.get()), items_of(list_.get()) + size(), nullptr);
}

double* RawF64List::numbers() const { return reinterpret_cast<double*>(items_of(list_.get())); }

std::size_t RawF64List::size() const { return std::size_t(PyList_GET_SIZE(list_.get())); }

PyObject* RawF64List::finish() {
    Ref list = std::move(list_);
    PyObject** items = items_of(list.get());
    fill_floats(items, std::size_t(PyList_GET_SIZE(list.get())), [items](std::size_t i) {
        double x;
        std::memcpy(&x, items + i, sizeof x);
        return x;
    });
    PyObject_GC_Track(list.get());
    return list.release();
}

}  // namespace zelto::py
