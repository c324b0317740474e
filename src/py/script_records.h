// The script descriptors as JSON text, for the tool that writes the script catalogue:
// per class its name, whether it is a main script, its inputs or parameters with their
// kinds and defaults, and its exported values. Nothing in the library reads it.
#pragma once

#include <span>
#include <string>

#include "runtime/script.h"

namespace zelto::py {

// {"scripts": [{"name", "main", "inputs", "params", "exports"}, ...]} in the order given.
// An input is {"name", "kind", "default"}, kind one of "int", "float", "bool", "str",
// "color", "source"; a colour default is [r, g, b, t] as stored (t is 1 minus the t given
// from Python). A parameter is {"name", "kind", "series", "default"}, kind one of
// "float", "opt_float", "int", "bool", default null when it has none. An export is
// {"name", "kind"}. A float that is not finite is null.
std::string script_records_json(std::span<const ScriptDef* const> scripts);

// The kind names used there: "float", "int", "bool", "color", "str", "source" for inputs
// and exports; "float", "opt_float", "int", "bool" for parameters.
const char* kind_text(ValueKind kind);
const char* kind_text(ParamKind kind);

}  // namespace zelto::py
