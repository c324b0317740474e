// The _lib module: the compiled scripts.
#include "py/classes.h"
#include "py/module.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

const FuncDef lib_functions[] = {
    {"get_core_version", py_core_version},
};

void init_lib_module(PyObject* module) {
    for (const FuncDef& f : lib_functions) add_to_module(module, f.name, new_module_function(f, module));
}

PyModuleDef lib_module_def = {PyModuleDef_HEAD_INIT, "_lib", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

ModuleEntry lib_entry{&lib_module_def, init_lib_module};

}  // namespace

}  // namespace zelto::py

ZELTO_EXPORT PyObject* zelto_lib_module_entry() { return zelto::py::enter_module(zelto::py::lib_entry); }
