// The binding core: every Python class of both modules is a `ClassDef` record (name,
// native value size and destructor, constructor, methods, properties, special methods),
// and every callable is a `FuncDef` record with its parameter list and one function
// pointer of a uniform shape. One dispatcher serves every call: argument matching, the
// receiver's type and thread check and its borrow, the call (which converts its arguments
// in parameter order through `Call`; a body may end the receiver's borrow early, so that
// no Python code it runs holds the object), the release of every borrow and the
// translation of C++ exceptions. Methods, static methods and module functions are the interpreter's own
// method descriptors and built-in functions, whose C entries come from one fixed pool of
// forwarders (entry_points.h). Nothing here is instantiated per method.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "core/datetime.h"
#include "py/ref.h"

namespace zelto::py {

struct ClassDef;
struct FuncDef;
class Call;

// ---------------------------------------------------------------------------------------
// Objects

// Layout of every instance: the interpreter's header, then our bookkeeping, then the
// native value at `value_offset`.
struct Object {
    PyObject_HEAD
    const ClassDef* cls;               ///< the class record this object belongs to
    std::atomic<std::size_t> borrow;   ///< 0 free, n shared borrows, all ones exclusive
    uint64_t thread;                   ///< creating thread's token (thread-bound classes only)
};

inline constexpr std::size_t value_offset =
    (sizeof(Object) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

inline void* value_of(PyObject* o) { return reinterpret_cast<char*>(o) + value_offset; }
inline Object* as_object(PyObject* o) { return reinterpret_cast<Object*>(o); }

enum class BorrowMode : unsigned char { Shared, Exclusive };

// An open borrow of one object; closed when the guard goes away.
class Borrow {
public:
    Borrow() = default;
    // Checks `o` for class `cls` (type, owner thread) and opens the borrow; throws with
    // the Python error set on failure.
    Borrow(PyObject* o, const ClassDef& cls, BorrowMode mode);
    void open(PyObject* o, const ClassDef& cls, BorrowMode mode);
    Borrow(Borrow&& b) noexcept : obj_(std::exchange(b.obj_, nullptr)), mode_(b.mode_) {}
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow() { release(); }
    void release();

    void* value() const { return value_of(reinterpret_cast<PyObject*>(obj_)); }
    template <class T>
    T& get() const { return *static_cast<T*>(value()); }
    PyObject* object() const { return reinterpret_cast<PyObject*>(obj_); }

private:
    Object* obj_ = nullptr;
    BorrowMode mode_ = BorrowMode::Shared;
};

// The type object of a class, built on first use and kept for the process. Throws the
// internal error "failed to create type object for <name>" when it cannot be built.
PyTypeObject* type_of(const ClassDef& cls);
// The same without the internal-error wrapping: null with the Python error set. A class
// with a callable of more parameters than argument matching holds is not built.
PyTypeObject* build_type(const ClassDef& cls);

// Allocates an instance of `type` (a type of class `cls`) with the native value not yet
// constructed. Throws PyError when the interpreter cannot allocate.
PyObject* alloc_instance(const ClassDef& cls, PyTypeObject* type);

// A new Python object of class `cls` holding `value` (moved in). Returns a new reference.
template <class T>
PyObject* wrap(const ClassDef& cls, T&& value, PyTypeObject* type = nullptr) {
    PyObject* o = alloc_instance(cls, type ? type : type_of(cls));
    new (value_of(o)) std::decay_t<T>(std::forward<T>(value));
    return o;
}

// A new list of `n` empty slots for object vectors: when the interpreter cannot make it,
// its error is printed and the call ends with the internal error "Python API call failed".
PyObject* new_object_list(std::size_t n);

// True when `o` is an instance of `cls` (no error set).
bool is_instance(PyObject* o, const ClassDef& cls);

// A copy of the native value of `o`, which must be of class `cls`: type check, shared
// borrow for the moment of the copy.
template <class T>
T extract(PyObject* o, const ClassDef& cls) {
    Borrow b(o, cls, BorrowMode::Shared);
    return b.get<T>();
}

template <class T>
void destroy_value(void* p) {
    static_cast<T*>(p)->~T();
}

// ---------------------------------------------------------------------------------------
// Records

struct Param {
    const char* name;
    const char* default_text = nullptr;  ///< shown after "=" in the signature; null: required
};

enum class Receiver : unsigned char {
    None,       ///< static method, module function or constructor
    Shared,     ///< borrowed for reading for the call (or until the body ends it: `Call::release_self`)
    Exclusive,  ///< borrowed for writing for the call (or until the body ends it)
};

using Impl = PyObject* (*)(Call& call);  // returns a new reference; throws on failure

struct FuncDef {
    const char* name;
    Impl impl;
    std::span<const Param> params = {};
    Receiver receiver = Receiver::None;
    const char* doc = nullptr;  ///< documentation after the signature (none for core classes)
    const void* data = nullptr;  ///< what a generic impl needs of its callable (`call.def().data`)
};

// Plain fields that the core reads and writes itself, by offset into the native value.
enum class FieldKind : unsigned char {
    Custom,       ///< `get` and `set` below
    F64,          ///< double; set takes anything float() takes, not None
    OptDateTime,  ///< std::optional<DateTime>; set takes None or a UTC datetime
    OptString,    ///< std::optional<std::string>; set takes None or a str
};

struct PropertyDef {
    const char* name;
    PyObject* (*get)(void* value) = nullptr;                ///< receiver borrowed shared
    void (*set)(PyObject* self, PyObject* value) = nullptr;  ///< converts, then borrows exclusively itself
    const char* doc = nullptr;
    FieldKind field = FieldKind::Custom;
    std::size_t offset = 0;  ///< plain fields: offset of the field in the native value
    bool writable = true;    ///< plain fields: whether the attribute has a setter
    /// In place of `get`: borrows the receiver itself, as `set` does, so that it can copy
    /// what it reads and let the receiver go before it makes Python objects.
    PyObject* (*get_self)(PyObject* self) = nullptr;

    // A read-write plain field.
    static constexpr PropertyDef plain(const char* name, FieldKind kind, std::size_t offset) {
        return PropertyDef{name, nullptr, nullptr, nullptr, kind, offset, true};
    }
    // A read-only custom property read by `get_self`.
    static constexpr PropertyDef self_read(const char* name, PyObject* (*get_self)(PyObject*)) {
        return PropertyDef{name, nullptr, nullptr, nullptr, FieldKind::Custom, 0, true, get_self};
    }
};

// Plain fields outside attribute access (dictionary forms), on a value the caller owns
// or has borrowed. `get_field` returns a new reference (custom properties through
// `get`; one read by `get_self` only is an internal error); `store_plain_field` converts
// `obj` and stores it, leaving the field unchanged when the conversion throws.
PyObject* get_field(const PropertyDef& prop, void* value);
void store_plain_field(const PropertyDef& prop, void* value, PyObject* obj);

struct ClassDef {
    const char* name;
    const char* type_path = nullptr;  ///< thread-bound classes: the path in the thread messages
    std::size_t value_size = 0;
    void (*destroy)(void*) = nullptr;
    const FuncDef* constructor = nullptr;  ///< none: "No constructor defined for <name>"
    std::span<const FuncDef> methods = {};
    std::span<const FuncDef> static_methods = {};
    std::span<const PropertyDef> properties = {};
    std::string (*str)(const void*) = nullptr;
    std::string (*repr)(const void*) = nullptr;
    std::size_t (*len)(const void*) = nullptr;
    const FuncDef* getitem = nullptr;   ///< `o[key]`, one parameter
    bool index_iteration = false;       ///< `for x in o` by index, ending at a None item
    bool iter_self = false;             ///< `__iter__` returns the object (after a borrow check)
    const FuncDef* next = nullptr;      ///< `__next__`
    std::span<const PyType_Slot> extra_slots = {};
    void (*init_type)(PyTypeObject*) = nullptr;  ///< sets class attributes once; may throw

    mutable PyTypeObject* type = nullptr;  ///< built on first use
};

// ---------------------------------------------------------------------------------------
// Calls

// What a function body sees: the receiver and the matched arguments, with conversions
// that name the parameter in a TypeError ("argument 'x': ...").
class Call {
public:
    // `receiver`: the receiver's open borrow (null for a callable without one).
    Call(const FuncDef& def, PyObject* self, PyObject* const* args, Borrow* receiver)
        : def_(def), self_(self), args_(args), receiver_(receiver), value_(receiver ? receiver->value() : nullptr) {}

    const FuncDef& def() const { return def_; }
    PyObject* self() const { return self_; }
    // The receiver's value; an internal error once the borrow has ended (`release_self`).
    template <class T>
    T& self_value() const {
        if (!value_) [[unlikely]]
            fail_no_receiver();
        return *static_cast<T*>(value_);
    }
    // Ends the receiver's borrow before the body does: what the body runs after it
    // (argument conversions, Python objects, calls into Python) can let another thread in,
    // and that thread then finds the object free. The value is out of reach from then on.
    void release_self();
    // A copy of the receiver's value, taken before its borrow ends: for a value that is a
    // handle on state with a lock of its own (a bar series), the rest of the call works on
    // the copy with no borrow held.
    template <class T>
    T take_self() {
        T copy = self_value<T>();
        release_self();
        return copy;
    }

    PyObject* arg(int i) const { return args_[i]; }
    bool given(int i) const { return args_[i] != nullptr; }
    // Given and not None.
    bool present(int i) const { return args_[i] != nullptr && args_[i] != Py_None; }
    const char* name(int i) const { return def_.params[std::size_t(i)].name; }

    double f64(int i) const;
    uint64_t u64(int i) const;
    int64_t i64(int i) const;
    int32_t i32(int i) const;
    bool boolean(int i) const;
    std::string str(int i) const;
    DateTime datetime(int i) const;
    Duration duration(int i) const;
    PyObject* dict(int i) const;   ///< borrowed; must be a dict
    PyObject* slice(int i) const;  ///< borrowed; must be a slice

    // A copy of a class-typed argument (type check and shared borrow for the copy).
    template <class T>
    T copy_of(int i, const ClassDef& cls) const {
        return borrow_arg(i, cls, BorrowMode::Shared).get<T>();
    }
    // A borrow of a class-typed argument, kept by the caller.
    Borrow borrow_arg(int i, const ClassDef& cls, BorrowMode mode) const;

private:
    [[noreturn]] void fail_no_receiver() const;

    const FuncDef& def_;
    PyObject* self_;
    PyObject* const* args_;
    Borrow* receiver_;
    void* value_;
};

// The dispatcher every callable goes through, in this order: argument matching (nothing
// to match when every parameter is given by position and no keyword is given), the
// receiver's check and borrow, the body, the release of every borrow and the translation
// of C++ exceptions. `cls` is the owner class (null for a module function), used for the
// receiver and in the texts of argument errors; `self` is the receiver of a method, the
// type of a constructor, the module of a module function.
PyObject* dispatch(const FuncDef& def, const ClassDef* cls, PyObject* self, PyObject* const* args, std::size_t nargs,
                   PyObject* kwnames);
// The steps after matching: `matched` holds one argument per parameter, in parameter
// order (null where an optional one is not given).
PyObject* invoke(const FuncDef& def, const ClassDef* cls, PyObject* self, PyObject* const* matched);

// Replaces a pending TypeError (exactly TypeError) with "argument '<name>': <text>",
// keeping its cause. Other errors are left as they are.
void add_argument_prefix(const char* name);

// Sets a Python exception from the exception in flight. Call only inside a catch block.
void set_error_from_current_exception();

// A built-in function object for a module function, bound to `module` (its `__self__`;
// its `__module__` is the module's name). Throws the internal error for a function of more
// parameters than argument matching holds.
PyObject* new_module_function(const FuncDef& def, PyObject* module);

// Module helper: appends `name` to `__all__` (creating it first) and sets the attribute.
// Steals `value`. Throws PyError on failure.
void add_to_module(PyObject* module, const char* name, PyObject* value);
// Adds the class's type object under its name; failures become RuntimeError
// "An error occurred while initializing class <name>" with the cause attached.
void add_class(PyObject* module, const ClassDef& cls);

// The text signature of a callable: "($self, a, b=None)" or "(a, b=None)".
std::string text_signature(const FuncDef& def, bool with_self);

}  // namespace zelto::py
