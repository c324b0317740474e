// The registration lists of the type-stub records, their default texts, and the one way
// out to a stub generator: `zelto_stub_records`, a C symbol of the native library (in no
// module's names) that hands out all records as JSON text.
#include <Python.h>

#include "py/binding.h"
#include "py/json_text.h"
#include "py/module.h"
#include "py/stub_records.h"

namespace zelto::py::stub {

// Each record kind gets its own list, created on the first call from any translation unit, so a
// record registered from a static initializer finds its list ready whatever order files are
// initialized in.
template <class R>
std::vector<const R*>& stub_list() {
    static auto* list = new std::vector<const R*>();  // never freed: outlives every user
    return *list;
}

// The header only declares stub_list, so these four instantiations are the only record kinds that
// link.
template std::vector<const ClassRecord*>& stub_list<ClassRecord>();
template std::vector<const MethodsRecord*>& stub_list<MethodsRecord>();
template std::vector<const EnumRecord*>& stub_list<EnumRecord>();
template std::vector<const FunctionRecord*>& stub_list<FunctionRecord>();

// A generator may load the library without an interpreter of its own: one is started.
const std::string& format_stub_default(const Default& d) {
    // The flag 0 starts the interpreter without installing its signal handlers, and nothing here
    // shuts it down again.
    if (!Py_IsInitialized()) Py_InitializeEx(0);
    // The cache check and fill happen under the GIL, so two threads asking for the same default
    // cannot both compute and store the text.
    PyGILState_STATE gil = PyGILState_Ensure();
    if (!d.text) {
        // Only the Float kind reads number; for example 0.5 becomes the repr "0.5", while None and
        // False ignore it.
        PyObject* value = d.kind == Default::Kind::None    ? Py_NewRef(Py_None)
                          : d.kind == Default::Kind::False ? Py_NewRef(Py_False)
                                                           : PyFloat_FromDouble(d.number);
        PyObject* repr = value ? PyObject_Repr(value) : nullptr;
        const char* text = repr ? PyUnicode_AsUTF8(repr) : nullptr;
        // A failure at any of the three steps stores "..." instead, and that text is kept, so the
        // conversion is never retried for this default.
        d.text = text ? text : "...";
        Py_XDECREF(repr);
        Py_XDECREF(value);
        // Clearing the error leaves no pending Python exception behind for the caller.
        if (!text) PyErr_Clear();
    }
    PyGILState_Release(gil);
    // The reference stays valid as long as d does, because text is filled once and never reset.
    return *d.text;
}

namespace {

using json::append_array;
using json::append_key;
using json::append_string;

// The TypeFn runs each time a type is written, so the same hint is rebuilt for every argument,
// getter or return that uses it.
void append_type(std::string& out, TypeFn type) {
    TypeText t = type();
    out += "{\"text\":";
    append_string(out, t.text.c_str());
    out += ",\"imports\":";
    append_array(out, t.imports, [&](const std::string& m) { append_string(out, m.c_str()); });
    out.push_back('}');
}

void append_args(std::string& out, std::span<const Arg> args) {
    // Indexed by the Mark value, so this order must match the enum: Unmarked, Listed,
    // ListedWithDefault.
    static constexpr const char* marks[] = {"unmarked", "listed", "listed_with_default"};
    append_array(out, args, [&](const Arg& a) {
        out += "{\"name\":";
        append_string(out, a.name);
        out += ",\"type\":";
        append_type(out, a.type);
        out += ",\"mark\":";
        append_string(out, marks[int(a.mark)]);
        out += ",\"default\":";
        // Only arguments with a default_value reach the interpreter, through format_stub_default.
        append_string(out, a.default_value ? format_stub_default(*a.default_value).c_str() : nullptr);
        out.push_back('}');
    });
}

void append_getters(std::string& out, std::span<const Getter> getters) {
    append_array(out, getters, [&](const Getter& g) {
        out += "{\"name\":";
        append_string(out, g.name);
        out += ",\"type\":";
        append_type(out, g.type);
        out.push_back('}');
    });
}

// type is dereferenced, so every class and enum record must point at a real ClassDef; its name is
// the key that joins a class to its methods record.
void append_common(std::string& out, const ClassDef* type, const char* name, const char* doc, const char* module) {
    append_key(out, "type");
    append_string(out, type->name);
    out += ",\"name\":";
    append_string(out, name);
    out += ",\"doc\":";
    append_string(out, doc);
    out += ",\"module\":";
    append_string(out, module);
}

// One JSON object with the arrays classes, methods, enums and functions in that order, each
// listing records in the order they registered.
std::string records_json() {
    std::string out = "{\"classes\":";
    append_array(out, stub_list<ClassRecord>(), [&](const ClassRecord* r) {
        out.push_back('{');
        append_common(out, r->type, r->name, r->doc, r->module);
        out += ",\"members\":";
        append_getters(out, r->members);
        out.push_back('}');
    });
    out += ",\"methods\":";
    append_array(out, stub_list<MethodsRecord>(), [&](const MethodsRecord* r) {
        out += "{\"type\":";
        // A methods record has no name of its own; the ClassDef name is what matches it to its
        // class record.
        append_string(out, r->type->name);
        out += ",\"getters\":";
        append_getters(out, r->getters);
        out += ",\"methods\":";
        append_array(out, r->methods, [&](const Method& m) {
            out += "{\"name\":";
            append_string(out, m.name);
            out += ",\"args\":";
            append_args(out, m.args);
            out += ",\"returns\":";
            append_type(out, m.returns);
            out += ",\"doc\":";
            append_string(out, m.doc);
            out += m.is_static ? ",\"static\":true" : ",\"static\":false";
            // The literal also closes the method's object.
            out += m.is_class_method ? ",\"class_method\":true}" : ",\"class_method\":false}";
        });
        out += ",\"constructor\":";
        // null means no constructor, while a constructor with no arguments still writes an empty
        // argument array.
        if (r->has_constructor)
            append_args(out, r->constructor);
        else
            out += "null";
        out.push_back('}');
    });
    out += ",\"enums\":";
    append_array(out, stub_list<EnumRecord>(), [&](const EnumRecord* r) {
        out.push_back('{');
        append_common(out, r->type, r->name, r->doc, r->module);
        out += ",\"variants\":";
        append_array(out, r->variants, [&](const char* v) { append_string(out, v); });
        out.push_back('}');
    });
    out += ",\"functions\":";
    append_array(out, stub_list<FunctionRecord>(), [&](const FunctionRecord* r) {
        out += "{\"name\":";
        append_string(out, r->name);
        out += ",\"args\":";
        append_args(out, r->args);
        out += ",\"returns\":";
        append_type(out, r->returns);
        out += ",\"doc\":";
        append_string(out, r->doc);
        out += ",\"module\":";
        append_string(out, r->module);
        out.push_back('}');
    });
    out.push_back('}');
    return out;
}

}  // namespace

}  // namespace zelto::py::stub

// The text stays valid until the next call; null when it cannot be built.
ZELTO_EXPORT const char* zelto_stub_records() {
    static std::string text;
    try {
        text = zelto::py::stub::records_json();
        return text.c_str();
    } catch (...) {
        return nullptr;
    }
}
