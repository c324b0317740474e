// The Python face of every compiled script, built from its descriptor: the type (thread
// bound, not subclassable), `__new__`, `next` and `collect`, and their text signatures.
#pragma once

#include <vector>

#include "py/binding.h"

namespace zelto {
struct ScriptDef;
struct Alert;
struct SeriesSource;
struct InputValue;
enum class ValueKind : uint8_t;
}

namespace zelto::py {

// The class of `def`, made at the first request and kept for the process.
const ClassDef& script_class(const ScriptDef& def);
// The descriptor behind a script class's type object; null for any other object.
const ScriptDef* script_def_of(PyObject* type);

// A series-source input: a selector name, or a sequence of numbers. Anything else raises
// TypeError "Expected a string or a list of numbers"; an unknown name the internal error.
SeriesSource extract_series_source(PyObject* o);

// Main-script input `i` of `call` converted by its kind; a TypeError names the input.
InputValue convert_input(const Call& call, int i, ValueKind kind);

// A new list with one dictionary per alert: "time", "bar_index", then "title" and
// "message" when present.
PyObject* alerts_into_pylist(std::vector<Alert> alerts);

}  // namespace zelto::py
