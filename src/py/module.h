// Module entries: one module object per process, built at the first import and cached;
// an import from a second interpreter is refused.
#pragma once

#include <Python.h>

namespace zelto::py {

struct ModuleEntry {
    PyModuleDef* def;
    void (*body)(PyObject* module);  ///< adds the members; throws on the first failure
    PyObject* cached = nullptr;      ///< the module after its first successful build
    int64_t interpreter = -1;        ///< id of the interpreter that first imported it
};

// The shared import algorithm; returns a new reference or null with the error set.
PyObject* enter_module(ModuleEntry& entry);

// The version text of both modules, and the body of their version functions.
inline constexpr const char* core_version = "0.2.0";
class Call;
PyObject* py_core_version(Call&);

}  // namespace zelto::py

#define ZELTO_EXPORT extern "C" __attribute__((visibility("default")))
