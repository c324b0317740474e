// Python class Timeframe: no constructor; static methods name the variants.
#include "core/timeframe.h"
#include "py/classes.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

using K = TimeframeKind;

// Each variant's static method is one instance of this template: the first argument, read as an
// unsigned 64-bit count, becomes the timeframe's count, so Timeframe.Days(3) holds kind Days with
// count 3.
template <K kind>
PyObject* py_make(Call& call) {
    return wrap(timeframe_class, Timeframe{kind, call.u64(0)});
}

PyObject* py_unknown(Call&) { return wrap(timeframe_class, Timeframe::unknown()); }

PyObject* py_from_str(Call& call) {
    // Every character outside ASCII reads as Unknown: such a text is not encoded at all,
    // so a lone surrogate, which has no UTF-8 form, parses like any other.
    PyObject* arg = call.arg(0);
    if (PyUnicode_Check(arg) && !PyUnicode_IS_ASCII(arg)) return wrap(timeframe_class, Timeframe::unknown());
    std::string_view text;
    // Texts and other arguments go through the shared conversion; when it raises, the error gets
    // the parameter's name, "timeframe", as a prefix and then propagates unchanged.
    try {
        text = to_str_view(arg);
    } catch (const PyError&) {
        add_argument_prefix(call.name(0));
        throw;
    }
    return wrap(timeframe_class, Timeframe::parse(text));
}

PyObject* py_from_duration(Call& call) { return wrap(timeframe_class, Timeframe::from_duration(call.duration(0))); }

// One getter per variant yields the count only when the timeframe has that kind, and None
// otherwise, so Timeframe.Days(3).days is 3 and its .hours is None.
template <K kind>
PyObject* get_count(void* v) {
    const auto& tf = *static_cast<const Timeframe*>(v);
    if (tf.kind != kind) Py_RETURN_NONE;
    return from_u64(tf.count);
}

// True only for the Unknown kind, which has no count getter of its own.
PyObject* get_unknown(void* v) { return PyBool_FromLong(static_cast<const Timeframe*>(v)->kind == K::Unknown); }

PyObject* get_duration(void* v) {
    Duration d = static_cast<const Timeframe*>(v)->duration();
    return from_duration(d);
}

std::string text(const void* v) { return static_cast<const Timeframe*>(v)->to_text(); }
std::string debug_text(const void* v) { return static_cast<const Timeframe*>(v)->to_debug_text(); }

const Param value_param[] = {{"value"}};
const Param timeframe_param[] = {{"timeframe"}};
const Param duration_param[] = {{"duration"}};

// Each name maps to a constructor: Unknown takes no argument, the variant methods take "value",
// and from_str and from_duration each take one named argument.
const FuncDef static_methods[] = {
    {"Years", py_make<K::Years>, value_param},
    {"Months", py_make<K::Months>, value_param},
    {"Weeks", py_make<K::Weeks>, value_param},
    {"Days", py_make<K::Days>, value_param},
    {"Hours", py_make<K::Hours>, value_param},
    {"Minutes", py_make<K::Minutes>, value_param},
    {"Seconds", py_make<K::Seconds>, value_param},
    {"Ticks", py_make<K::Ticks>, value_param},
    {"Ranges", py_make<K::Ranges>, value_param},
    {"Unknown", py_unknown},
    {"from_str", py_from_str, timeframe_param},
    {"from_duration", py_from_duration, duration_param},
};

const PropertyDef properties[] = {
    {"years", get_count<K::Years>},     {"months", get_count<K::Months>},   {"weeks", get_count<K::Weeks>},
    {"days", get_count<K::Days>},       {"hours", get_count<K::Hours>},     {"minutes", get_count<K::Minutes>},
    {"seconds", get_count<K::Seconds>}, {"ticks", get_count<K::Ticks>},     {"ranges", get_count<K::Ranges>},
    {"unknown", get_unknown},           {"duration", get_duration},
};

}  // namespace

// Instances print through the timeframe's plain text and show in repr as its debug text; the class
// has neither a constructor nor instance methods.
const ClassDef timeframe_class{
    .name = "Timeframe",
    .value_size = sizeof(Timeframe),
    .destroy = destroy_value<Timeframe>,
    .static_methods = static_methods,
    .properties = properties,
    .str = text,
    .repr = debug_text,
};

}  // namespace zelto::py
