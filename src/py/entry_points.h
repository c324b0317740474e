// The interpreter's own function objects for our callables. A built-in function or method
// descriptor calls a plain C function that is told the receiver (or the module, or the
// type of a static method) but not which of our callables it stands for. So every
// callable is handed, once, one entry of a fixed pool of forwarders stamped out from one
// template: entry N reads the record of pool slot N and calls the dispatcher with it.
#pragma once

#include <Python.h>

#include "py/binding.h"

namespace zelto::py {

// The method record of `def` (owner class `cls`, null for a module function), kept for the
// process: the calling form (no arguments when the callable has no parameters, else the
// fast form with keywords), the documentation "<name><signature>\n--\n\n<doc>" and the
// forwarder of its pool slot. The same callable always gets the same slot. Throws the
// internal error when the pool is exhausted.
PyMethodDef& method_def_of(const FuncDef& def, const ClassDef* cls);

}  // namespace zelto::py
