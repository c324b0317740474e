// Argument matching: positional arguments first, then keywords by name, with the
// interpreter-like TypeError texts composed from the callable's parameter list. It serves
// every callable that takes arguments through the dispatcher, constructors without
// parameters included; callables without parameters that are methods or functions use
// the interpreter's no-argument form instead.
#pragma once

#include <Python.h>

#include "py/binding.h"

namespace zelto::py {

// Largest parameter list a callable may have: the matcher fills an array of this size.
inline constexpr std::size_t max_params = 64;

// Throws the internal error "<owner>.<name>() has <n> parameters, more than the 64 that
// argument matching holds" for a longer list. Called where a callable is registered (its
// class's type is built, its module function made), so that such a definition fails the
// import rather than a call.
void check_parameter_count(const FuncDef& def, const char* owner);

// Fills out[0..params) with the matched arguments (borrowed; null where not given).
// Returns false with a TypeError set. `owner` is the class name, or null for a module
// function; it is used only in the error texts ("Ohlcv.head() takes ...").
bool match_arguments(const FuncDef& def, const char* owner, PyObject* const* args, std::size_t nargs,
                     PyObject* kwnames, PyObject** out);

}  // namespace zelto::py
