/*
 * Holds the import path shared by both modules. It pins each entry to the first interpreter that
 * imports it and returns the cached module on later imports; otherwise it builds the module once,
 * turning any C++ exception into a Python error.
 */
#include "py/module.h"

#include "py/binding.h"
#include "py/convert.h"
#include "py/errors.h"

namespace zelto::py {

PyObject* py_core_version(Call&) { return from_str(core_version); }

PyObject* enter_module(ModuleEntry& entry) {
    PyInterpreterState* interp = PyInterpreterState_Get();
    const int64_t id = PyInterpreterState_GetID(interp);
    // -1 is PyInterpreterState_GetID's failure value, with the error already set.
    if (id == -1) return nullptr;
    if (entry.interpreter == -1) {
        entry.interpreter = id;
    } else if (entry.interpreter != id) {
        PyErr_Format(PyExc_ImportError, "%s can be imported by one interpreter per process only", entry.def->m_name);
        return nullptr;
    }
    if (entry.cached) return Py_NewRef(entry.cached);
    // Either failure aborts the import with its error set, before any member is added.
    if (!import_datetime_api() || !internal_error_type()) return nullptr;
    Ref module = Ref::steal(PyModule_Create(entry.def));
    if (!module) return nullptr;
    try {
        entry.body(module.get());
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
    // One extra reference stays in the entry, so the cached module lives for the whole process.
    entry.cached = Py_NewRef(module.get());
    return module.release();
}

}  // namespace zelto::py
