// The library's exceptions on the Python side and the translation of native failures.
#pragma once

#include <Python.h>

namespace zelto::py {

// The internal-error type, named zelto_core.InternalError but not a module attribute:
// derived from BaseException, raised for every broken invariant. Built once per process;
// returns a borrowed reference, null on failure.
PyObject* internal_error_type();

// Sets InternalError with `message`.
void set_internal_error(const char* message);

}  // namespace zelto::py
