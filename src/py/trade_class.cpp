// Python classes Trade, TradeEvent and TradeDirection: read-only snapshots of the engine's
// records.
#include "core/error.h"
#include "core/trade.h"
#include "py/classes.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

// Both casts read the value stored in an instance; each getter below depends on the class table it
// appears in to receive the right kind.
const TradeEvent& event(void* v) { return *static_cast<const TradeEvent*>(v); }
const Trade& trade(void* v) { return *static_cast<const Trade*>(v); }

// An empty order tag becomes None, and any other tag becomes its number as a Python string, so tag
// 7 reads "7".
PyObject* tag_object(const OrderTag& tag) {
    if (!tag) Py_RETURN_NONE;
    return from_str(std::to_string(*tag));
}

// Keys and values pair by position, so the two arrays must keep the same order; comment is always
// None, like its getter.
PyObject* event_dict(const TradeEvent& e) {
    Ref values[] = {Ref::steal(tag_object(e.id)), Ref::steal(from_u64(e.order_bar_index)),
                    Ref::steal(from_u64(e.fill_bar_index)), Ref::steal(from_f64(e.price)), Ref::borrow(Py_None)};
    const char* const keys[] = {"id", "order_bar_index", "fill_bar_index", "price", "comment"};
    return dict_of(keys, values);
}

// An absent entry or exit gives None instead of a nested dict.
PyObject* opt_event_dict(const std::optional<TradeEvent>& e) {
    if (!e) Py_RETURN_NONE;
    return event_dict(*e);
}

// The property form follows the same rule but gives a TradeEvent object rather than a dict.
PyObject* opt_event(const std::optional<TradeEvent>& e) {
    if (!e) Py_RETURN_NONE;
    return wrap(trade_event_class, *e);
}

PyObject* py_event_to_dict(Call& call) { return event_dict(call.self_value<TradeEvent>()); }

// Nested events become dicts too, so to_dict yields only plain Python values.
PyObject* py_trade_to_dict(Call& call) {
    const Trade& t = call.self_value<Trade>();
    Ref values[] = {Ref::steal(from_f64(t.size)), Ref::steal(from_f64(t.pnl)), Ref::steal(opt_event_dict(t.entry)),
                    Ref::steal(opt_event_dict(t.exit))};
    const char* const keys[] = {"size", "pnl", "entry", "exit"};
    return dict_of(keys, values);
}

PyObject* get_event_id(void* v) { return tag_object(event(v).id); }
PyObject* get_order_bar_index(void* v) { return from_u64(event(v).order_bar_index); }
PyObject* get_fill_bar_index(void* v) { return from_u64(event(v).fill_bar_index); }
PyObject* get_price(void* v) { return from_f64(event(v).price); }
PyObject* get_comment(void*) { Py_RETURN_NONE; }

PyObject* get_size(void* v) { return from_f64(trade(v).size); }
PyObject* get_entry(void* v) { return opt_event(trade(v).entry); }
PyObject* get_exit(void* v) { return opt_event(trade(v).exit); }
PyObject* get_pnl(void* v) { return from_f64(trade(v).pnl); }
PyObject* get_direction(void* v) { return wrap(trade_direction_class, direction_of(trade(v))); }
PyObject* get_is_active(void* v) { return PyBool_FromLong(trade(v).is_active()); }
PyObject* get_is_closed(void* v) { return PyBool_FromLong(trade(v).is_closed()); }

const FuncDef event_methods[] = {{"to_dict", py_event_to_dict, {}, Receiver::Shared}};
const PropertyDef event_properties[] = {
    {"id", get_event_id},   {"order_bar_index", get_order_bar_index}, {"fill_bar_index", get_fill_bar_index},
    {"price", get_price},   {"comment", get_comment},
};

const FuncDef trade_methods[] = {{"to_dict", py_trade_to_dict, {}, Receiver::Shared}};
const PropertyDef trade_properties[] = {
    {"size", get_size, nullptr,
     "the direction and the number of contracts traded in the closed trade. If the value is > 0, the market position "
     "was long. If the value is < 0, the market position was short."},
    {"entry", get_entry},
    {"exit", get_exit},
    {"pnl", get_pnl},
    {"direction", get_direction},
    {"is_active", get_is_active},
    {"is_closed", get_is_closed},
};

// TradeDirection: equality with another direction or with anything that converts to a
// 64-bit signed int; everything else is NotImplemented, so ordering raises TypeError.

int8_t direction_value(PyObject* o) { return static_cast<int8_t>(*static_cast<TradeDirection*>(value_of(o))); }

PyObject* direction_int(PyObject* self) { return PyLong_FromLong(direction_value(self)); }

PyObject* direction_repr(PyObject* self) {
    return PyUnicode_FromString(direction_value(self) == 1 ? "TradeDirection.Long" : "TradeDirection.Short");
}

// Each accepted operand is reduced to one 64-bit integer, either another direction's own value or
// what PyNumber_Index returns, and then compared with this direction's value; a direction whose
// value is 1 thus equals 1 and True.
PyObject* direction_richcompare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    long long other_value;
    if (is_instance(other, trade_direction_class)) {
        other_value = direction_value(other);
    } else if (PyIndex_Check(other)) {
        Ref index = Ref::steal(PyNumber_Index(other));
        int overflow = 0;
        // When the index conversion fails, the range read is skipped; the -1 is only a filler that
        // the check below discards.
        other_value = index ? PyLong_AsLongLongAndOverflow(index.get(), &overflow) : -1;
        // A value beyond 64 bits, such as 2**70, or any conversion error clears the error and
        // gives NotImplemented, so == falls back to identity and is False instead of raising.
        if (!index || overflow || (other_value == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            Py_RETURN_NOTIMPLEMENTED;
        }
    } else {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const bool equal = other_value == direction_value(self);
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Instances are unhashable, so hash() raises TypeError; str and repr both give
// "TradeDirection.Long" for value 1 and "TradeDirection.Short" for any other value.
const PyType_Slot direction_slots[] = {
    {Py_nb_int, reinterpret_cast<void*>(direction_int)},
    {Py_tp_richcompare, reinterpret_cast<void*>(direction_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_repr, reinterpret_cast<void*>(direction_repr)},
    {Py_tp_str, reinterpret_cast<void*>(direction_repr)},
};

// Creates the Long and Short instances as attributes of the type while it is being set up, passing
// that type straight to wrap; a failed assignment clears the Python error and stops with an
// internal failure that names the attribute.
void init_direction(PyTypeObject* type) {
    const std::pair<const char*, TradeDirection> attrs[] = {{"Long", TradeDirection::Long},
                                                            {"Short", TradeDirection::Short}};
    for (const auto& [name, value] : attrs) {
        Ref obj = Ref::steal(wrap(trade_direction_class, value, type));
        if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), name, obj.get()) < 0) {
            PyErr_Clear();
            fail_internal(std::string("An error occurred while initializing `TradeDirection.") + name + "`");
        }
    }
}

}  // namespace

const ClassDef trade_class{
    .name = "Trade",
    .value_size = sizeof(Trade),
    .destroy = destroy_value<Trade>,
    .methods = trade_methods,
    .properties = trade_properties,
};

const ClassDef trade_event_class{
    .name = "TradeEvent",
    .value_size = sizeof(TradeEvent),
    .destroy = destroy_value<TradeEvent>,
    .methods = event_methods,
    .properties = event_properties,
};

// The class has no static methods; its two members exist only through init_direction.
const ClassDef trade_direction_class{
    .name = "TradeDirection",
    .value_size = sizeof(TradeDirection),
    .destroy = destroy_value<TradeDirection>,
    .extra_slots = direction_slots,
    .init_type = init_direction,
};

// Builds one list holding a's trades followed by b's, sized up front: with 2 trades in a and 3 in
// b, b's trades land at indices 2 to 4. The trade type is looked up once, and release hands the
// list's reference to the caller.
PyObject* trade_vec_into_pylist(const std::vector<Trade>& a, const std::vector<Trade>* b) {
    const std::size_t n = a.size() + (b ? b->size() : 0);
    Ref list = Ref::steal(new_object_list(n));
    PyTypeObject* type = type_of(trade_class);
    std::size_t i = 0;
    // PyList_SET_ITEM takes over each new reference and fills slots of the presized list without
    // checks, so i must stay below n.
    for (const Trade& t : a) PyList_SET_ITEM(list.get(), Py_ssize_t(i++), wrap(trade_class, t, type));
    if (b)
        for (const Trade& t : *b) PyList_SET_ITEM(list.get(), Py_ssize_t(i++), wrap(trade_class, t, type));
    return list.release();
}

}  // namespace zelto::py
