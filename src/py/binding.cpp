/*
 * Implements the binding core declared in binding.h. Each ClassDef gets one Python type on first
 * use, and that type is recorded in a registry so the constructor slots can map a type back to its
 * record. Every call goes through dispatch, which matches arguments into parameter order, and then
 * invoke, which opens the receiver's borrow, runs the body through a Call and turns any C++
 * exception into a pending Python error. Each instance carries a borrow counter and, for
 * thread-bound classes, its creating thread's token; Borrow::open checks both before any native
 * value is read, and release undoes the count. Property, text, length and iteration slots hold
 * short borrows around their native reads, and Call's converters prefix a TypeError with the
 * parameter's name.
 */
#include "py/binding.h"

#include <cstring>
#include <vector>

#include "core/error.h"
#include "py/args.h"
#include "py/convert.h"
#include "py/entry_points.h"
#include "py/errors.h"

namespace zelto::py {

namespace {

// The counter value of an exclusive borrow. Shared borrows count up from 0, and open refuses a
// shared borrow while the counter holds this value.
constexpr std::size_t exclusive_flag = ~std::size_t(0);

// Every class whose type has been built, for the constructor slots, which get only the
// type. Types are never freed, so the entries stay valid for the process.
std::vector<const ClassDef*>& class_registry() {
    static std::vector<const ClassDef*> registry;
    return registry;
}

// Linear search by type pointer. A type that build_type did not register yields null, and the
// constructor slots then raise TypeError.
const ClassDef* class_of_type(PyTypeObject* type) {
    for (const ClassDef* c : class_registry())
        if (c->type == type) return c;
    return nullptr;
}

// Never returns: the RuntimeError stays pending for whatever catches the throw.
[[noreturn]] void throw_runtime_error(const char* text) {
    PyErr_SetString(PyExc_RuntimeError, text);
    throw_py_error();
}

// The calling thread's token: 1, 2, 3, ... in the order threads first ask, never used
// again (the interpreter hands a finished thread's identifier to a later thread, so a
// thread-bound object must not be bound to that).
std::atomic<uint64_t> next_thread_token{1};
thread_local uint64_t thread_token = 0;

// A token of 0 marks a thread that has not asked yet, so its first call takes the next counter
// value. Relaxed order is enough because only distinct values matter. Example: the first thread to
// ask gets 1 and the second gets 2; a later thread that is handed a finished thread's interpreter
// identifier still gets 3.
uint64_t current_thread_token() {
    uint64_t t = thread_token;
    if (t == 0) [[unlikely]]
        t = thread_token = next_thread_token.fetch_add(1, std::memory_order_relaxed);
    return t;
}

[[noreturn]] void fail_foreign_thread(const ClassDef& cls, uint64_t current, uint64_t owner) {
    fail_internal(std::string("assertion failed (current thread == owner thread): ") + cls.type_path +
                  " is unsendable, but sent to another thread\n  current thread: " + std::to_string(current) +
                  "\n  owner thread: " + std::to_string(owner));
}

// Sets RuntimeError `text` with the pending error as its cause.
void raise_with_cause(const std::string& text) {
    PyObject *type, *value, *tb;
    // Takes the pending error, if any, and normalizes it so that value is an exception instance
    // that can carry its traceback and serve as a cause.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value && tb) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    // The RuntimeError replaces the error that was taken. When none was pending, it is raised
    // without a cause.
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    if (!value) return;
    PyObject *t2, *v2, *tb2;
    // The RuntimeError is fetched and normalized too, since PyException_SetCause needs an
    // instance. It is then put back with its cause attached.
    PyErr_Fetch(&t2, &v2, &tb2);
    PyErr_NormalizeException(&t2, &v2, &tb2);
    PyException_SetCause(v2, value);  // steals value
    PyErr_Restore(t2, v2, tb2);
}

// Shared by both constructor slots. The body receives the type being instantiated as self, so it
// can allocate an instance of that exact type.
PyObject* construct(const ClassDef& cls, PyTypeObject* type, PyObject* const* args, std::size_t nargs,
                    PyObject* kwnames) {
    if (!cls.constructor) {
        PyErr_Format(PyExc_TypeError, "No constructor defined for %s", cls.name);
        return nullptr;
    }
    return dispatch(*cls.constructor, &cls, reinterpret_cast<PyObject*>(type), args, nargs, kwnames);
}

// ---------------------------------------------------------------------------------------
// Slots of class types.

void object_dealloc(PyObject* o) {
    Object* obj = as_object(o);
    const ClassDef& cls = *obj->cls;
    // A thread-bound object dropped on a thread other than its owner is reported as unraisable,
    // and its destructor does not run. The pending error is saved and restored around the report
    // so that an exception in flight is left untouched.
    if (cls.type_path && obj->thread != current_thread_token()) {
        // The native value may hold single-thread cells: it is not released here.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_Format(PyExc_RuntimeError, "%s is unsendable, but is being dropped on another thread", cls.type_path);
        PyErr_WriteUnraisable(nullptr);
        PyErr_Restore(type, value, tb);
    } else {
        cls.destroy(value_of(o));
    }
    // The type is read before tp_free. Each instance of a heap type holds a reference to its type,
    // which is dropped last.
    PyTypeObject* tp = Py_TYPE(o);
    tp->tp_free(o);
    Py_DECREF(tp);
}

// tp_new entry. It flattens the positional tuple and keyword dict into the vectorcall layout so
// that construct sees one convention. Example: C(1, 2, x=3) gives flat [1, 2, 3], nargs 2 and
// kwnames ("x",).
PyObject* slot_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    const ClassDef* cls = class_of_type(type);
    if (!cls) {
        PyErr_SetString(PyExc_TypeError, "No constructor defined for <unknown>");
        return nullptr;
    }
    const Py_ssize_t npos = PyTuple_GET_SIZE(args);
    std::vector<PyObject*> flat(args ? &PyTuple_GET_ITEM(args, 0) : nullptr,
                                args ? &PyTuple_GET_ITEM(args, 0) + npos : nullptr);
    Ref kwnames;
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        // kwnames must list the keys in the same order as the values appended to flat.
        // PyTuple_SET_ITEM steals a reference, hence the new reference taken for each key.
        kwnames = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
        if (!kwnames) return nullptr;
        PyObject *key, *value;
        Py_ssize_t pos = 0, k = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
            flat.push_back(value);
        }
    }
    return construct(*cls, type, flat.data(), std::size_t(npos), kwnames.get());
}

// Installed as the type's tp_vectorcall, so Cls(...) reaches construct without building a tuple or
// dict. PyVectorcall_NARGS strips the offset flag from nargsf.
PyObject* slot_vectorcall_new(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    const ClassDef* cls = class_of_type(t);
    if (!cls) {
        PyErr_SetString(PyExc_TypeError, "No constructor defined for <unknown>");
        return nullptr;
    }
    return construct(*cls, t, args, PyVectorcall_NARGS(nargsf), kwnames);
}

template <class T>
T& field_at(void* value, std::size_t offset) {
    return *reinterpret_cast<T*>(static_cast<char*>(value) + offset);
}

template <class T>
void store_borrowed(PyObject* self, std::size_t offset, T converted) {
    // The exclusive borrow lasts only for the store. The value was converted before the call, so a
    // failed conversion never opens a borrow.
    Borrow b(self, *as_object(self)->cls, BorrowMode::Exclusive);
    field_at<T>(b.value(), offset) = std::move(converted);
}

// Converts first, then takes the receiver for writing: a failed conversion changes
// nothing, and no Python code runs while the receiver is borrowed.
void set_field(const PropertyDef& prop, PyObject* self, PyObject* value) {
    // Custom properties bypass the plain path and call set, which converts and borrows on its own.
    switch (prop.field) {
        case FieldKind::F64: return store_borrowed(self, prop.offset, to_f64(value));
        case FieldKind::OptDateTime: return store_borrowed(self, prop.offset, to_opt_datetime(value));
        case FieldKind::OptString: return store_borrowed(self, prop.offset, to_opt_str(value));
        case FieldKind::Custom: break;
    }
    prop.set(self, value);
}

PyObject* slot_get(PyObject* self, void* closure) {
    const auto& prop = *static_cast<const PropertyDef*>(closure);
    try {
        // get_self manages its own borrow. Otherwise a shared borrow covers the read, and
        // get_field builds the Python object while that borrow is held.
        if (prop.get_self) return prop.get_self(self);
        Borrow b(self, *as_object(self)->cls, BorrowMode::Shared);
        return get_field(prop, b.value());
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

int slot_set(PyObject* self, PyObject* value, void* closure) {
    const auto& prop = *static_cast<const PropertyDef*>(closure);
    // A null value means del obj.attr, which is refused.
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    try {
        set_field(prop, self, value);
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        // Only a pending TypeError gets the property's name as a prefix, for example "argument
        // 'price': ...".
        add_argument_prefix(prop.name);
        return -1;
    }
}

PyObject* text_slot(PyObject* self, std::string (*text)(const void*)) {
    try {
        std::string s;
        {
            Borrow b(self, *as_object(self)->cls, BorrowMode::Shared);
            s = text(b.value());
        }
        return from_str(s);
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

PyObject* slot_str(PyObject* self) { return text_slot(self, as_object(self)->cls->str); }
PyObject* slot_repr(PyObject* self) { return text_slot(self, as_object(self)->cls->repr); }

Py_ssize_t slot_len(PyObject* self) {
    try {
        Borrow b(self, *as_object(self)->cls, BorrowMode::Shared);
        std::size_t n = as_object(self)->cls->len(b.value());
        // A length above PY_SSIZE_T_MAX would turn negative in the cast, so it raises Overflow
        // instead. Returning -1 with an error set is the slot's failure signal.
        if (n > std::size_t(PY_SSIZE_T_MAX)) fail(ErrorKind::Overflow, "length does not fit a Python int");
        return Py_ssize_t(n);
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

PyObject* slot_getitem(PyObject* self, PyObject* key) {
    const ClassDef* cls = as_object(self)->cls;
    // getitem has one parameter, so the key is passed as one positional argument. With no kwnames,
    // dispatch takes its fast path.
    return dispatch(*cls->getitem, cls, self, &key, 1, nullptr);
}

// Sequence item for iteration by index: a None item ends the iteration.
PyObject* slot_seq_item(PyObject* self, Py_ssize_t i) {
    // The sequence protocol calls this with 0, 1, 2, ... until it sees IndexError. A None item is
    // turned into IndexError so iteration stops there. Example: items a, b and then None give a
    // loop over a and b.
    Ref key = Ref::steal(PyLong_FromSsize_t(i));
    if (!key) return nullptr;
    PyObject* r = slot_getitem(self, key.get());
    if (r == Py_None) {
        Py_DECREF(r);
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return nullptr;
    }
    return r;
}

PyObject* slot_iter_self(PyObject* self) {
    try {
        // Opening and at once closing an exclusive borrow checks the type, the owner thread and
        // that no other borrow is open. The object is its own iterator.
        Borrow b(self, *as_object(self)->cls, BorrowMode::Exclusive);
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
    return Py_NewRef(self);
}

// `__next__` takes no parameters and the interpreter passes no argument: nothing to match.
PyObject* slot_iternext(PyObject* self) {
    const ClassDef* cls = as_object(self)->cls;
    // Passing null for matched is valid only because next takes no parameters.
    return invoke(*cls->next, cls, self, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The dispatcher

PyObject* invoke(const FuncDef& def, const ClassDef* cls, PyObject* self, PyObject* const* matched) {
    try {
        // The guard is declared before the Call so its borrow outlives the body and closes on both
        // return and throw. Call gets a pointer to it so release_self can end the borrow early.
        // Without a receiver, no borrow is opened and self is passed unchecked.
        Borrow receiver;
        if (def.receiver != Receiver::None)
            receiver.open(self, *cls, def.receiver == Receiver::Shared ? BorrowMode::Shared : BorrowMode::Exclusive);
        Call call(def, self, matched, def.receiver != Receiver::None ? &receiver : nullptr);
        return def.impl(call);
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

PyObject* dispatch(const FuncDef& def, const ClassDef* cls, PyObject* self, PyObject* const* args, std::size_t nargs,
                   PyObject* kwnames) {
    // Every parameter given by position and no keyword: the arguments are already in
    // parameter order.
    if (!kwnames && nargs == def.params.size()) return invoke(def, cls, self, args);
    // No callable has more parameters: registration refuses longer lists.
    PyObject* matched[max_params];
    // match_arguments fills matched in parameter order, with null for optional parameters not
    // given. On failure it returns false with the Python error set, and the class name appears in
    // its messages.
    if (!match_arguments(def, cls ? cls->name : nullptr, args, nargs, kwnames, matched)) return nullptr;
    return invoke(def, cls, self, matched);
}

// ---------------------------------------------------------------------------------------

void Borrow::open(PyObject* o, const ClassDef& cls, BorrowMode mode) {
    // A reused guard first drops any borrow it already holds, so one guard never holds two.
    release();
    PyTypeObject* t = type_of(cls);
    // The type check comes first (subtypes pass PyObject_TypeCheck), so as_object only ever sees
    // objects with the Object layout.
    if (!PyObject_TypeCheck(o, t)) throw_conversion_error(o, cls.name);
    Object* obj = as_object(o);
    if (cls.type_path) {
        const uint64_t me = current_thread_token();
        // Only thread-bound classes, those with type_path set, are checked. Other classes record
        // token 0.
        if (me != obj->thread) fail_foreign_thread(cls, me, obj->thread);
    }
    // Every borrow is taken and released with the interpreter lock held, and the lock's
    // hand-over between threads orders memory: so the flag needs atomic loads and stores,
    // not locked read-modify-writes, which would cost more than the rest of a call.
    const std::size_t cur = obj->borrow.load(std::memory_order_relaxed);
    // Example: from 0, two shared borrows make the counter 1 and then 2. An exclusive request then
    // fails with "Already borrowed". While an exclusive borrow holds all ones, a shared request
    // fails with "Already mutably borrowed".
    if (mode == BorrowMode::Shared) {
        if (cur == exclusive_flag) throw_runtime_error("Already mutably borrowed");
        obj->borrow.store(cur + 1, std::memory_order_relaxed);
    } else {
        if (cur != 0) throw_runtime_error("Already borrowed");
        obj->borrow.store(exclusive_flag, std::memory_order_relaxed);
    }
    // obj_ and mode_ are set only after every check has passed, so a throwing open leaves the
    // guard empty and release does nothing.
    obj_ = obj;
    mode_ = mode;
}

Borrow::Borrow(PyObject* o, const ClassDef& cls, BorrowMode mode) { open(o, cls, mode); }

// Undoes exactly what open did: it removes one shared count, or resets an exclusive borrow to 0.
// Clearing obj_ makes a second release, such as the destructor's after release_self, do nothing.
void Borrow::release() {
    if (!obj_) return;
    if (mode_ == BorrowMode::Shared)
        obj_->borrow.store(obj_->borrow.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    else
        obj_->borrow.store(0, std::memory_order_relaxed);
    obj_ = nullptr;
}

PyObject* get_field(const PropertyDef& prop, void* value) {
    // Plain fields are converted straight from their offset. Custom properties use get. A property
    // readable only through get_self is an internal error here, because no receiver object is
    // available.
    switch (prop.field) {
        case FieldKind::F64: return from_f64(field_at<double>(value, prop.offset));
        case FieldKind::OptDateTime: return from_opt_datetime(field_at<OptDateTime>(value, prop.offset));
        case FieldKind::OptString: {
            const auto& s = field_at<std::optional<std::string>>(value, prop.offset);
            // An empty optional is passed to from_opt_str as null.
            return from_opt_str(s ? &*s : nullptr);
        }
        case FieldKind::Custom: break;
    }
    if (!prop.get) fail_internal(std::string("property ") + prop.name + " is read through its object only");
    return prop.get(value);
}

void store_plain_field(const PropertyDef& prop, void* value, PyObject* obj) {
    // The field is assigned only after the conversion returns, so a throwing conversion leaves it
    // as it was.
    switch (prop.field) {
        case FieldKind::F64: field_at<double>(value, prop.offset) = to_f64(obj); return;
        case FieldKind::OptDateTime: field_at<OptDateTime>(value, prop.offset) = to_opt_datetime(obj); return;
        case FieldKind::OptString: field_at<std::optional<std::string>>(value, prop.offset) = to_opt_str(obj); return;
        case FieldKind::Custom: break;
    }
    fail_internal(std::string("property ") + prop.name + " has no plain field");
}

PyObject* new_object_list(std::size_t n) {
    PyObject* list = PyList_New(Py_ssize_t(n));
    if (!list) {
        PyErr_Print();
        fail_internal("Python API call failed");
    }
    return list;
}

// A class whose type is not built yet cannot have instances, so this returns false without
// building it.
bool is_instance(PyObject* o, const ClassDef& cls) { return cls.type && PyObject_TypeCheck(o, cls.type); }

PyObject* alloc_instance(const ClassDef& cls, PyTypeObject* type) {
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) throw_py_error();
    Object* obj = as_object(o);
    obj->cls = &cls;
    obj->borrow.store(0, std::memory_order_relaxed);
    obj->thread = cls.type_path ? current_thread_token() : 0;
    return o;
}

// Example: params a and b, where b has default text "None", with with_self true, give "($self, a,
// b=None)".
std::string text_signature(const FuncDef& def, bool with_self) {
    std::string s = "(";
    bool first = true;
    if (with_self) {
        s += "$self";
        first = false;
    }
    for (const Param& p : def.params) {
        if (!first) s += ", ";
        first = false;
        s += p.name;
        if (p.default_text) {
            s += "=";
            s += p.default_text;
        }
    }
    s += ")";
    return s;
}

PyTypeObject* build_type(const ClassDef& cls) {
    // A type already built is returned as is, so each ClassDef gets exactly one type.
    if (cls.type) return cls.type;
    try {
        // Parameter counts are checked before anything is created. A callable with too many
        // parameters throws, and the catch turns that into a Python error with no type made.
        if (cls.constructor) check_parameter_count(*cls.constructor, cls.name);
        if (cls.getitem) check_parameter_count(*cls.getitem, cls.name);
        for (const FuncDef& m : cls.methods) check_parameter_count(m, cls.name);
        for (const FuncDef& m : cls.static_methods) check_parameter_count(m, cls.name);
        std::vector<PyType_Slot> slots;
        slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(object_dealloc)});
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(slot_new)});
        // The class documentation: "<name><signature>\n--\n\n<doc>", only for classes
        // with a constructor. PyType_FromSpec copies it.
        std::string doc;
        if (cls.constructor) {
            doc = std::string(cls.name) + text_signature(*cls.constructor, false) + "\n--\n\n";
            if (cls.constructor->doc) doc += cls.constructor->doc;
            slots.push_back({Py_tp_doc, const_cast<char*>(doc.c_str())});
        }
        if (!cls.properties.empty()) {
            // Kept for the life of the process, as the type is.
            auto* getset = new PyGetSetDef[cls.properties.size() + 1]();
            for (std::size_t i = 0; i < cls.properties.size(); ++i) {
                const PropertyDef& p = cls.properties[i];
                // A custom property is writable exactly when it has set; a plain field follows its
                // writable flag. A null setter makes the attribute read-only.
                const bool writable = p.field == FieldKind::Custom ? p.set != nullptr : p.writable;
                getset[i] = {p.name, slot_get, writable ? slot_set : nullptr, p.doc, const_cast<PropertyDef*>(&p)};
            }
            slots.push_back({Py_tp_getset, getset});
        }
        if (cls.str) slots.push_back({Py_tp_str, reinterpret_cast<void*>(slot_str)});
        if (cls.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(slot_repr)});
        if (cls.len) {
            // Both length slots use one function, so len() works through either the mapping or the
            // sequence protocol.
            slots.push_back({Py_mp_length, reinterpret_cast<void*>(slot_len)});
            slots.push_back({Py_sq_length, reinterpret_cast<void*>(slot_len)});
        }
        if (cls.getitem) slots.push_back({Py_mp_subscript, reinterpret_cast<void*>(slot_getitem)});
        if (cls.index_iteration) slots.push_back({Py_sq_item, reinterpret_cast<void*>(slot_seq_item)});
        if (cls.iter_self) slots.push_back({Py_tp_iter, reinterpret_cast<void*>(slot_iter_self)});
        if (cls.next) slots.push_back({Py_tp_iternext, reinterpret_cast<void*>(slot_iternext)});
        for (const PyType_Slot& s : cls.extra_slots) slots.push_back(s);
        // The {0, nullptr} entry ends the slot array.
        slots.push_back({0, nullptr});

        // Python 3.11 keeps a pointer to the spec's name: it must outlive the type.
        char* name = strdup((std::string("builtins.") + cls.name).c_str());
        // The basic size covers the header, the bookkeeping and the native value starting at
        // value_offset. An item size of 0 gives fixed-size instances.
        PyType_Spec spec{name, int(value_offset + cls.value_size), 0, Py_TPFLAGS_DEFAULT, slots.data()};
        auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
        if (!type) return nullptr;
        // Calls of the type go straight to slot_vectorcall_new instead of through tp_new.
        type->tp_vectorcall = slot_vectorcall_new;

        // From here the guard owns the new reference, so any early return or throw below releases
        // the partly built type.
        Ref guard = Ref::steal(reinterpret_cast<PyObject*>(type));
        // As the interpreter makes the members of its own types: a method descriptor per
        // method, a static method over a built-in function bound to the type per static method.
        for (const FuncDef& m : cls.methods) {
            // Methods go into the type's dict as method descriptors. method_def_of supplies the
            // PyMethodDef for each callable.
            Ref f = Ref::checked(PyDescr_NewMethod(type, &method_def_of(m, &cls)));
            if (PyDict_SetItemString(type->tp_dict, m.name, f.get()) < 0) return nullptr;
        }
        for (const FuncDef& m : cls.static_methods) {
            Ref fn = Ref::checked(PyCFunction_NewEx(&method_def_of(m, &cls), reinterpret_cast<PyObject*>(type), nullptr));
            Ref f = Ref::checked(PyStaticMethod_New(fn.get()));
            if (PyDict_SetItemString(type->tp_dict, m.name, f.get()) < 0) return nullptr;
        }
        // The type is cached and registered before init_type runs, so a type_of call made inside
        // init_type finds it instead of building the type again.
        cls.type = type;
        class_registry().push_back(&cls);
        if (cls.init_type) cls.init_type(type);
        // The dict was changed after creation, so the interpreter's attribute caches for the type
        // are invalidated.
        PyType_Modified(type);
        return reinterpret_cast<PyTypeObject*>(guard.release());
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

PyTypeObject* type_of(const ClassDef& cls) {
    if (cls.type) return cls.type;
    PyTypeObject* t = build_type(cls);
    if (!t) {
        PyErr_Print();
        fail_internal(std::string("failed to create type object for ") + cls.name);
    }
    return t;
}

// ---------------------------------------------------------------------------------------

static void check_given(PyObject* const* args, int i) {
    // Converters require a given argument. Bodies check given or present first for optional
    // parameters.
    if (!args[i]) fail_internal("a parameter that was not given was converted");
}

// Shared body of the converters: it checks that the argument was given, converts it, and on a
// PyError prefixes a TypeError with the parameter name before rethrowing. Example: i32 on a
// parameter n given a str raises "argument 'n': ...".
#define ZELTO_CONVERT_ARG(expr)         \
    check_given(args_, i);              \
    try {                               \
        return expr;                    \
    } catch (const PyError&) {          \
        add_argument_prefix(name(i));   \
        throw;                          \
    }

double Call::f64(int i) const { ZELTO_CONVERT_ARG(to_f64(args_[i])) }
uint64_t Call::u64(int i) const { ZELTO_CONVERT_ARG(to_u64(args_[i])) }
int64_t Call::i64(int i) const { ZELTO_CONVERT_ARG(to_i64(args_[i])) }
int32_t Call::i32(int i) const { ZELTO_CONVERT_ARG(to_i32(args_[i])) }
bool Call::boolean(int i) const { ZELTO_CONVERT_ARG(to_bool(args_[i])) }
std::string Call::str(int i) const { ZELTO_CONVERT_ARG(to_str(args_[i])) }
DateTime Call::datetime(int i) const { ZELTO_CONVERT_ARG(to_datetime(args_[i])) }
Duration Call::duration(int i) const { ZELTO_CONVERT_ARG(to_duration(args_[i])) }

PyObject* Call::dict(int i) const {
    check_given(args_, i);
    // The argument is returned borrowed, with no conversion. Anything else throws a conversion
    // error, which is caught here only to add the name prefix.
    if (PyDict_Check(args_[i])) return args_[i];
    try {
        throw_conversion_error(args_[i], "dict");
    } catch (const PyError&) {
        add_argument_prefix(name(i));
        throw;
    }
}

PyObject* Call::slice(int i) const {
    check_given(args_, i);
    if (PySlice_Check(args_[i])) return args_[i];
    try {
        throw_conversion_error(args_[i], "slice");
    } catch (const PyError&) {
        add_argument_prefix(name(i));
        throw;
    }
}

void Call::release_self() {
    // value_ is cleared so self_value fails from then on instead of reading a value whose borrow
    // has ended.
    if (!receiver_) fail_no_receiver();
    receiver_->release();
    value_ = nullptr;
}

void Call::fail_no_receiver() const {
    fail_internal(std::string(def_.name) + "() reached its receiver without a borrow of it");
}

Borrow Call::borrow_arg(int i, const ClassDef& cls, BorrowMode mode) const {
    check_given(args_, i);
    try {
        // The Borrow is moved out to the caller, whose guard holds it until the guard goes away.
        // copy_of keeps it only for the copy.
        return Borrow(args_[i], cls, mode);
    } catch (const PyError&) {
        add_argument_prefix(name(i));
        throw;
    }
}

#undef ZELTO_CONVERT_ARG

void add_argument_prefix(const char* name) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // The comparison is by identity, so subclasses of TypeError are left as they are.
    if (type != PyExc_TypeError) {
        PyErr_Restore(type, value, tb);
        return;
    }
    PyErr_NormalizeException(&type, &value, &tb);
    Ref old_type = Ref::steal(type), old = Ref::steal(value), old_tb = Ref::steal(tb);
    Ref text = Ref::steal(PyObject_Str(old.get()));
    // If any step fails, the old error's references are released and that new failure is the one
    // left pending.
    if (!text) return;
    Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    if (!message) return;
    Ref new_error = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!new_error) return;
    // PyException_GetCause returns a new reference, which PyException_SetCause takes over. The old
    // traceback is not carried over.
    if (PyObject* cause = PyException_GetCause(old.get())) PyException_SetCause(new_error.get(), cause);
    PyErr_Restore(Py_NewRef(PyExc_TypeError), new_error.release(), nullptr);
}

PyObject* new_module_function(const FuncDef& def, PyObject* module) {
    // The check comes first, so a parameter list that is too long fails before any object is made.
    // The module's name object becomes the function's __module__.
    check_parameter_count(def, nullptr);
    Ref name = Ref::checked(PyModule_GetNameObject(module));
    return Ref::checked(PyCFunction_NewEx(&method_def_of(def, nullptr), module, name.get())).release();
}

void add_to_module(PyObject* module, const char* name, PyObject* value) {
    // The stolen value is owned from the start, so every throw below releases it.
    Ref owned = Ref::steal(value);
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // A missing __all__ (AttributeError) is created as an empty list. Any other error is
        // rethrown.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_py_error();
        PyErr_Clear();
        all = Ref::checked(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw_py_error();
    }
    Ref py_name = Ref::checked(PyUnicode_FromString(name));
    // A non-list __all__, or a failed append, is an internal error.
    if (!PyList_Check(all.get()) || PyList_Append(all.get(), py_name.get()) < 0) {
        PyErr_Clear();
        fail_internal("could not append __name__ to __all__");
    }
    if (PyObject_SetAttrString(module, name, owned.get()) < 0) throw_py_error();
}

void add_class(PyObject* module, const ClassDef& cls) {
    PyTypeObject* t = build_type(cls);
    if (!t) {
        // build_type left a Python error pending. raise_with_cause wraps it as the cause of a
        // RuntimeError, and the throw carries that error out.
        raise_with_cause(std::string("An error occurred while initializing class ") + cls.name);
        throw_py_error();
    }
    // add_to_module steals a reference, so a new one is passed. The cached type keeps its own.
    add_to_module(module, cls.name, Py_NewRef(reinterpret_cast<PyObject*>(t)));
}

}  // namespace zelto::py
