// The Python face of every compiled script, built from its descriptor: the type (thread
// bound, not subclassable), `__new__`, `next` and `collect`, and their text signatures.
#pragma once

#include <vector>

#include "py/binding.h"

namespace zelto {
struct ScriptDef;
struct Alert;
}

namespace zelto::py {

// The class of `def`, made at the first request and kept for the process.
const ClassDef& script_class(const ScriptDef& def);

// A new list with one dictionary per alert: "time", "bar_index", then "title" and
// "message" when present.
PyObject* alerts_into_pylist(std::vector<Alert> alerts);

}  // namespace zelto::py
