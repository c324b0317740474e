#include "py/entry_points.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "core/error.h"

namespace zelto::py {

namespace {

// Every callable of both modules (and the test probe) takes one slot; a few hundred are
// registered today.
constexpr std::size_t pool_size = 512;

struct Slot {
    const FuncDef* def = nullptr;
    const ClassDef* cls = nullptr;
    std::string doc;
    PyMethodDef method{};
};

// Kept for the process: function objects hold pointers to the method records.
Slot* const slots = new Slot[pool_size];
std::size_t slots_used = 0;

// The fast calling form with keywords (METH_FASTCALL | METH_KEYWORDS).
using FastEntry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

template <std::size_t N>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const Slot& s = slots[N];
    return dispatch(*s.def, s.cls, self, args, std::size_t(nargs), kwnames);
}

// The interpreter has refused any argument already: nothing to match.
template <std::size_t N>
PyObject* no_argument_entry(PyObject* self, PyObject*) {
    const Slot& s = slots[N];
    return invoke(*s.def, s.cls, self, nullptr);
}

template <std::size_t... N>
constexpr auto fast_entries(std::index_sequence<N...>) {
    return std::array<FastEntry, sizeof...(N)>{&fast_entry<N>...};
}

template <std::size_t... N>
constexpr auto no_argument_entries(std::index_sequence<N...>) {
    return std::array<PyCFunction, sizeof...(N)>{&no_argument_entry<N>...};
}

constexpr auto fast = fast_entries(std::make_index_sequence<pool_size>());
constexpr auto no_argument = no_argument_entries(std::make_index_sequence<pool_size>());

}  // namespace

PyMethodDef& method_def_of(const FuncDef& def, const ClassDef* cls) {
    for (std::size_t i = 0; i < slots_used; ++i)
        if (slots[i].def == &def) return slots[i].method;
    if (slots_used == pool_size)
        fail_internal("no free function entry for " + std::string(def.name) + ": all " + std::to_string(pool_size) +
                      " are taken");
    const std::size_t n = slots_used++;
    Slot& s = slots[n];
    s.def = &def;
    s.cls = cls;
    s.doc = std::string(def.name) + text_signature(def, def.receiver != Receiver::None) + "\n--\n\n";
    if (def.doc) s.doc += def.doc;
    if (def.params.empty())
        s.method = {def.name, no_argument[n], METH_NOARGS, s.doc.c_str()};
    else
        s.method = {def.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast[n])),
                    METH_FASTCALL | METH_KEYWORDS, s.doc.c_str()};
    return s.method;
}

}  // namespace zelto::py
