// Conversions between Python objects and native values. Each throws PyError with the
// Python error set when the object does not convert; none adds an argument name (the
// caller does, through Call or add_argument_prefix).
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "py/ref.h"

namespace zelto::py {

// TypeError "'<type qualname>' object cannot be converted to '<target>'".
[[noreturn]] void throw_conversion_error(PyObject* obj, const char* target);

double to_f64(PyObject* o);
uint64_t to_u64(PyObject* o);
int64_t to_i64(PyObject* o);
int32_t to_i32(PyObject* o);
bool to_bool(PyObject* o);
std::string to_str(PyObject* o);
std::string_view to_str_view(PyObject* o);  ///< valid while `o` lives
std::optional<std::string> to_opt_str(PyObject* o);  ///< None gives absent

// UTC date-times and durations (datetime_py.cpp, the one user of the date-time C API).
bool import_datetime_api();  ///< false with the Python error set
DateTime to_datetime(PyObject* o);
OptDateTime to_opt_datetime(PyObject* o);  ///< None gives absent
bool is_utc_zone(PyObject* tz);             ///< equal to datetime.timezone.utc; never fails
Duration to_duration(PyObject* o);
PyObject* from_datetime(const DateTime& t);  ///< new reference; Python's error outside 1..9999
PyObject* from_opt_datetime(const OptDateTime& t);
PyObject* from_duration(const Duration& d);

PyObject* from_f64(double x);
PyObject* from_u64(uint64_t x);  ///< new reference
PyObject* from_str(std::string_view s);
PyObject* from_opt_str(const std::string* s);  ///< null gives None

// Sequences: refuses a str (the str-for-list refusal) and a non-sequence ("Sequence"
// conversion error). Returns the length to reserve: the reported length, capped so
// that a lying __len__ cannot make us reserve absurd amounts; 0 when unknown.
std::size_t check_sequence(PyObject* o);
// Iterates any iterable; `each` gets borrowed items. Throws on the first failure. An item
// of a list or tuple for which `runs_no_code(item)` holds is given to `each` without a
// reference of its own: `each` must then run no Python code for it (an exact float read
// as a number, one of True, False and None), so nothing can change the list meanwhile.
template <class F, class Plain>
void for_each_item(PyObject* o, F&& each, Plain&& runs_no_code) {
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        // As the list iterator does: the length is read anew at every step, and the item
        // is held while `each` runs (it may run Python code that changes the list).
        const bool list = PyList_CheckExact(o);
        for (Py_ssize_t i = 0; i < (list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o)); ++i) {
            PyObject* const* items = list ? &PyList_GET_ITEM(o, 0) : &PyTuple_GET_ITEM(o, 0);
            PyObject* item = items[i];
            // The items are read once each, in order: ask for the later ones early.
            constexpr Py_ssize_t ahead = 16;
            if (i + ahead < (list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o))) __builtin_prefetch(items[i + ahead]);
            if (runs_no_code(item)) {
                each(item);
                continue;
            }
            Py_INCREF(item);
            Ref owned = Ref::steal(item);
            each(item);
        }
        return;
    }
    Ref it = Ref::checked(PyObject_GetIter(o));
    while (PyObject* item = PyIter_Next(it.get())) {
        Ref owned = Ref::steal(item);
        each(item);
    }
    if (PyErr_Occurred()) throw_py_error();
}
template <class F>
void for_each_item(PyObject* o, F&& each) {
    for_each_item(o, each, [](PyObject*) { return false; });
}

// Items whose conversion to a number or a boolean runs no Python code.
inline bool is_exact_float(PyObject* o) { return PyFloat_CheckExact(o); }
inline bool is_bool_or_none(PyObject* o) { return o == Py_True || o == Py_False || o == Py_None; }

std::vector<double> to_f64_vector(PyObject* seq);

// A new dict of `keys[i]: values[i]`, inserted in order (values are new references,
// already made: a null one means its making failed with the error set).
PyObject* dict_of(std::span<const char* const> keys, std::span<Ref> values);

// New lists built at their final length in one pass. In a float list each run of equal
// values (equal bits) is one shared object.
PyObject* f64_list(std::span<const double> v);
PyObject* opt_datetime_list(const std::vector<OptDateTime>& v);

// A float list that native code fills without a buffer of its own: its item array first
// takes the n numbers themselves (`numbers`), and `finish` then turns them into float
// objects in place, each run of equal values one object as in f64_list. Until then the
// list is no list of objects: it is kept out of the collector's sight, nothing else may
// see it, and dropped unfinished it clears its items first.
class RawF64List {
public:
    explicit RawF64List(std::size_t n);
    RawF64List(RawF64List&&) noexcept = default;
    RawF64List& operator=(RawF64List&&) = delete;  // would drop a list whose items are no objects
    ~RawF64List();

    double* numbers() const;
    // The list, its items now float objects (a new reference).
    PyObject* finish();

private:
    std::size_t size() const;

    Ref list_;
};

}  // namespace zelto::py
