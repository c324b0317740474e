// Owning reference to a Python object. A plain PyObject* borrows; a Ref owns, and says so
// when it is made: Ref::steal takes over a new reference, Ref::borrow adds one.
#pragma once

#include <Python.h>

#include <utility>

namespace zelto::py {

// Thrown by code that talks to the C API when a Python error is already set; the binding
// layer's catch-all returns the error to the interpreter unchanged.
struct PyError {};

[[noreturn]] inline void throw_py_error() { throw PyError{}; }

class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* o) { return Ref(o); }
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    // Steals a result of the C API; a null result means the call failed with an error set.
    static Ref checked(PyObject* o) {
        if (!o) throw_py_error();
        return Ref(o);
    }

    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    // Hands the reference to the caller ("returns a new reference").
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* o) : p_(o) {}
    PyObject* p_ = nullptr;
};

}  // namespace zelto::py
