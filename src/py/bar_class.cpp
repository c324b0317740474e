// Python class OhlcvBar: one bar value per object.
#include <cstddef>

#include "core/bar.h"
#include "py/classes.h"
#include "py/convert.h"

namespace zelto::py {

namespace {


// The seven fields in declared order, for the constructor and from_dict.
struct BarFields {
    // Pointers into one bar in the order of bar_field_names, so argument or attribute i is field
    // i: 0 and 1 the times, 2 to 6 the prices at i − 2.
    OptDateTime* times[2];
    double* prices[5];
    explicit BarFields(OhlcvBar& b)
        : times{&b.open_time, &b.close_time}, prices{&b.open, &b.high, &b.low, &b.close, &b.volume} {}
};

// Omitted or None: absent time, NaN price. A TypeError names its parameter.
PyObject* py_new(Call& call) {
    OhlcvBar bar;
    BarFields f(bar);
    // present() is used rather than given(), so an explicit None leaves the default just as an
    // omission does.
    for (int i = 0; i < 2; ++i)
        if (call.present(i)) *f.times[i] = call.datetime(i);
    for (int i = 2; i < 7; ++i)
        if (call.present(i)) *f.prices[i - 2] = call.f64(i);
    return wrap(ohlcv_bar_class, std::move(bar), reinterpret_cast<PyTypeObject*>(call.self()));
}

PyObject* py_merge(Call& call) {
    // other is only read, so a shared borrow suffices while the receiver is held exclusively.
    Borrow other = call.borrow_arg(0, ohlcv_bar_class, BorrowMode::Shared);
    return wrap(ohlcv_bar_class, merge_bars(call.self_value<OhlcvBar>(), other.get<OhlcvBar>()));
}

PyObject* bar_dict(const OhlcvBar& b) {
    // All seven are converted first, in bar_field_names order, then dict_of pairs them by index.
    Ref values[7] = {Ref::steal(from_opt_datetime(b.open_time)), Ref::steal(from_opt_datetime(b.close_time)),
                     Ref::steal(from_f64(b.open)),   Ref::steal(from_f64(b.high)),
                     Ref::steal(from_f64(b.low)),    Ref::steal(from_f64(b.close)),
                     Ref::steal(from_f64(b.volume))};
    return dict_of(bar_field_names, values);
}

// The dictionary is made with the bar let go: making it may start the collector, whose
// callbacks and finalizers are Python code that can let another thread in.
PyObject* py_to_dict(Call& call) { return bar_dict(call.take_self<OhlcvBar>()); }

PyObject* py_from_dict(Call& call) {
    PyObject* obj = call.arg(0);
    // Read attribute by attribute, converting each at once; the first failure propagates
    // without an argument name.
    OhlcvBar bar;
    BarFields f(bar);
    for (int i = 0; i < 7; ++i) {
        // Fields are attributes named from bar_field_names: times go through to_opt_datetime,
        // prices through to_f64.
        Ref v = Ref::checked(PyObject_GetAttrString(obj, bar_field_names[i]));
        if (i < 2)
            *f.times[i] = to_opt_datetime(v.get());
        else
            *f.prices[i - 2] = to_f64(v.get());
    }
    return wrap(ohlcv_bar_class, std::move(bar));
}

// Serves both str and repr.
std::string bar_text(const void* v) { return static_cast<const OhlcvBar*>(v)->to_text(); }

// Every field defaults to None, so any subset can be given, by position in this order or by
// keyword.
const Param new_params[] = {{"open_time", "None"}, {"close_time", "None"}, {"open", "None"}, {"high", "None"},
                            {"low", "None"},       {"close", "None"},      {"volume", "None"}};
const Param other_param[] = {{"other"}};
const Param obj_param[] = {{"obj"}};

const FuncDef constructor{"__new__", py_new, new_params};

const FuncDef methods[] = {
    {"merge", py_merge, other_param, Receiver::Exclusive},
    {"to_dict", py_to_dict, {}, Receiver::Shared},
};

const FuncDef static_methods[] = {
    {"from_dict", py_from_dict, obj_param},
};

// Maps each property to the OhlcvBar member of the same name, at its offset, with the given field
// kind.
#define BAR_FIELD(name, kind) PropertyDef::plain(#name, FieldKind::kind, offsetof(OhlcvBar, name))
const PropertyDef properties[] = {
    BAR_FIELD(open_time, OptDateTime), BAR_FIELD(close_time, OptDateTime), BAR_FIELD(open, F64),
    BAR_FIELD(high, F64),              BAR_FIELD(low, F64),                BAR_FIELD(close, F64),
    BAR_FIELD(volume, F64),
};
#undef BAR_FIELD

}  // namespace

// Indexed like BarFields and bar_dict; the property names match.
const char* const bar_field_names[7] = {"open_time", "close_time", "open", "high", "low", "close", "volume"};

std::vector<OhlcvBar> extract_bar_list_argument(const Call& call, int i) {
    PyObject* seq = call.arg(i);
    // check_sequence's count reserves the vector; each item must be an OhlcvBar and is extracted
    // by value, and any failure gets the parameter's name prefixed.
    try {
        std::vector<OhlcvBar> bars;
        bars.reserve(check_sequence(seq));
        for_each_item(seq, [&](PyObject* item) { bars.push_back(extract<OhlcvBar>(item, ohlcv_bar_class)); });
        return bars;
    } catch (const PyError&) {
        add_argument_prefix(call.name(i));
        throw;
    }
}

PyObject* bar_vec_into_pylist(const std::vector<OhlcvBar>& bars) {
    Ref list = Ref::steal(new_object_list(bars.size()));
    // The type is looked up once; each wrapped bar's reference goes into its slot of the presized
    // list through PyList_SET_ITEM.
    PyTypeObject* type = type_of(ohlcv_bar_class);
    for (std::size_t i = 0; i < bars.size(); ++i)
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), wrap(ohlcv_bar_class, bars[i], type));
    return list.release();
}

// str and repr share one text, and the seven fields are exposed as properties.
const ClassDef ohlcv_bar_class{
    .name = "OhlcvBar",
    .value_size = sizeof(OhlcvBar),
    .destroy = destroy_value<OhlcvBar>,
    .constructor = &constructor,
    .methods = methods,
    .static_methods = static_methods,
    .properties = properties,
    .str = bar_text,
    .repr = bar_text,
};

}  // namespace zelto::py
