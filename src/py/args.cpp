/*
 * Matches a call's flat argument array to a FuncDef's parameters: positional values fill the first
 * slots, each keyword name is found by a linear scan of the parameter names and takes the value
 * stored after the positionals, and a required slot still empty fails the match. A parameter is
 * required exactly when it has no default text. Every matching failure sets a TypeError worded
 * like the interpreter's own, prefixed by full_name, and returns false; only the registration
 * check throws.
 */
#include "py/args.h"

#include <string>

#include "core/error.h"

namespace zelto::py {

namespace {

// Gives "owner.name()" or, with no owner, "name()".
std::string full_name(const FuncDef& def, const char* owner) {
    std::string s;
    if (owner) {
        s = owner;
        s.push_back('.');
    }
    s += def.name;
    s += "()";
    return s;
}

bool is_required(const Param& p) { return p.default_text == nullptr; }

void too_many_positional(const FuncDef& def, const char* owner, std::size_t given) {
    std::size_t required = 0;
    for (const Param& p : def.params) required += is_required(p);
    const std::size_t n = def.params.size();
    std::string msg = full_name(def, owner);
    // All required gives an exact count; otherwise a range, e.g. 1 required of 3 with 4 given
    // yields "takes from 1 to 3 positional arguments but 4 were given".
    if (required == n)
        msg += " takes " + std::to_string(n) + " positional arguments but ";
    else
        msg += " takes from " + std::to_string(required) + " to " + std::to_string(n) + " positional arguments but ";
    msg += std::to_string(given) + (given == 1 ? " was given" : " were given");
    PyErr_SetString(PyExc_TypeError, msg.c_str());
}

void missing_required(const FuncDef& def, const char* owner, PyObject** out) {
    std::string names;
    std::size_t count = 0, total = 0;
    // Counts the missing first so the separators can be chosen: two names read "'a' and 'b'",
    // three read "'a', 'b', and 'c'".
    for (std::size_t i = 0; i < def.params.size(); ++i)
        if (!out[i] && is_required(def.params[i])) ++total;
    for (std::size_t i = 0; i < def.params.size(); ++i) {
        if (out[i] || !is_required(def.params[i])) continue;
        ++count;
        if (count > 1) {
            if (total == 2)
                names += " and ";
            else
                names += count == total ? ", and " : ", ";
        }
        names += "'";
        names += def.params[i].name;
        names += "'";
    }
    std::string msg = full_name(def, owner) + " missing " + std::to_string(total) +
                      (total == 1 ? " required positional argument: " : " required positional arguments: ") + names;
    PyErr_SetString(PyExc_TypeError, msg.c_str());
}

}  // namespace

void check_parameter_count(const FuncDef& def, const char* owner) {
    if (def.params.size() <= max_params) return;
    fail_internal(full_name(def, owner) + " has " + std::to_string(def.params.size()) + " parameters, more than the " +
                  std::to_string(max_params) + " that argument matching holds");
}

bool match_arguments(const FuncDef& def, const char* owner, PyObject* const* args, std::size_t nargs,
                     PyObject* kwnames, PyObject** out) {
    const std::size_t n = def.params.size();
    if (nargs > n) {
        too_many_positional(def, owner, nargs);
        return false;
    }
    for (std::size_t i = 0; i < nargs; ++i) out[i] = args[i];
    // Unfilled slots start null, which is how a keyword detects a duplicate and the last pass
    // detects a missing argument.
    for (std::size_t i = nargs; i < n; ++i) out[i] = nullptr;

    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            std::size_t idx = n;
            for (std::size_t i = 0; i < n; ++i)
                if (PyUnicode_CompareWithASCIIString(key, def.params[i].name) == 0) {
                    idx = i;
                    break;
                }
            if (idx == n) {
                PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'",
                             full_name(def, owner).c_str(), key);
                return false;
            }
            if (out[idx]) {
                PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", full_name(def, owner).c_str(),
                             def.params[idx].name);
                return false;
            }
            // Keyword values sit after the positionals in args, in kwnames order.
            out[idx] = args[nargs + std::size_t(k)];
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!out[i] && is_required(def.params[i])) {
            // Reached only with at least one required slot empty, so the message's total is at
            // least 1.
            missing_required(def, owner, out);
            return false;
        }
    return true;
}

}  // namespace zelto::py
