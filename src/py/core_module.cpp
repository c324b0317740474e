// The zelto_core module: its classes in their fixed order, then its functions.
#include "py/classes.h"
#include "py/module.h"
#include "py/errors.h"
#include "py/convert.h"
#include "py/metric_functions.h"

namespace zelto::py {

namespace {

// Each entry becomes a module function whose Python name is read back from the created object.
const FuncDef core_functions[] = {
    {"_get_core_version", py_core_version},
};

// Each function is built bound to `module` and registered under its own `__name__`. Ownership of
// the function object passes to add_to_module. Any failure throws with the Python error set, so
// functions after a failure are not added.
void add_functions(PyObject* module, std::span<const FuncDef> functions) {
    for (const FuncDef& f : functions) {
        Ref fn = Ref::checked(new_module_function(f, module));
        Ref name = Ref::checked(PyObject_GetAttrString(fn.get(), "__name__"));
        const char* text = PyUnicode_AsUTF8(name.get());
        if (!text) throw_py_error();
        add_to_module(module, text, fn.release());
    }
}

// All classes are added before any function, and the core functions come before the metric
// functions.
void init_core_module(PyObject* module) {
    const ClassDef* classes[] = {&timeframe_class,       &sym_class,      &sym_kind_class, &ohlcv_class,
                                 &ctx_class,             &trade_class,    &trade_event_class,
                                 &trade_direction_class, &backtest_class, &signal_class,   &ohlcv_bar_class,
                                 &ctx_skip_class};
    for (const ClassDef* cls : classes) add_class(module, *cls);
    add_functions(module, core_functions);
    add_functions(module, metric_functions);
}

// Empty docstring, and a state size of 0, so the module keeps no per-module state.
PyModuleDef core_module_def = {PyModuleDef_HEAD_INIT, "zelto_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

ModuleEntry core_entry{&core_module_def, init_core_module};

}  // namespace

}  // namespace zelto::py

ZELTO_EXPORT PyObject* zelto_core_module_entry() { return zelto::py::enter_module(zelto::py::core_entry); }
