/*
 * Turns native failures into Python exceptions. internal_error_type builds the InternalError type
 * on first use and keeps it; set_internal_error and exception_type_of both go through it.
 * set_error_from_current_exception rethrows the exception in flight and picks a Python exception
 * by its C++ type, so it may only be called inside a catch handler.
 */
#include "py/errors.h"

#include <new>
#include <stdexcept>

#include "core/error.h"
#include "py/binding.h"

namespace zelto::py {

PyObject* internal_error_type() {
    // Kept after the first success; if building fails, the null stays and the next call tries
    // again.
    static PyObject* type = nullptr;
    if (!type)
        type = PyErr_NewExceptionWithDoc(
            "zelto_core.InternalError",
            "A broken invariant inside the library. Derived from BaseException, so that a plain\n"
            "`except Exception` does not swallow it.",
            PyExc_BaseException, nullptr);
    return type;
}

void set_internal_error(const char* message) {
    PyObject* type = internal_error_type();
    // When the type cannot be built, the error raised by that failure stays set in place of
    // `message`.
    if (type) PyErr_SetString(type, message);
}

static PyObject* exception_type_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Type: return PyExc_TypeError;
        case ErrorKind::Value: return PyExc_ValueError;
        case ErrorKind::Overflow: return PyExc_OverflowError;
        case ErrorKind::Index: return PyExc_IndexError;
        case ErrorKind::Runtime: return PyExc_RuntimeError;
        case ErrorKind::Memory: return PyExc_MemoryError;
        // Internal falls through to InternalError, which is null if its type cannot be built;
        // callers check for that.
        case ErrorKind::Internal: break;
    }
    return internal_error_type();
}

// The single translator: every slot function's catch (...) ends here, so no C++
// exception ever reaches the interpreter.
void set_error_from_current_exception() {
    try {
        // Rethrowing the active exception lets the handlers below choose by type. bad_alloc and
        // length_error derive from std::exception, so their handlers must come before the generic
        // one.
        throw;
    } catch (const PyError&) {
        // A PyError means the Python API already set its own exception; one is made up only when
        // none is pending.
        if (!PyErr_Occurred()) set_internal_error("a Python API call failed without setting an error");
    } catch (const Error& e) {
        PyObject* type = exception_type_of(e.kind);
        if (type) PyErr_SetString(type, e.message.c_str());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A container asked for more than its maximum size; this is reported as MemoryError, like
        // bad_alloc.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_internal_error(e.what());
    } catch (...) {
        set_internal_error("unknown native exception");
    }
}

}  // namespace zelto::py
