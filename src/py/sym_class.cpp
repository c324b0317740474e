// Python classes Sym and SymKind: plain values, copied in and out of every object.
#include <cstddef>

#include "core/sym.h"
#include "py/classes.h"
#include "py/convert.h"

namespace zelto::py {

namespace {

// --- SymKind

template <SymKindTag tag>
PyObject* py_kind(Call&) {
    return wrap(sym_kind_class, SymKind::make(tag));
}

PyObject* py_kind_from_str(Call& call) { return wrap(sym_kind_class, SymKind::from_str(call.str(0))); }
PyObject* py_kind_other(Call& call) { return wrap(sym_kind_class, SymKind::Other(call.str(0))); }

std::string kind_text(const void* v) { return static_cast<const SymKind*>(v)->to_string(); }

const Param kind_param[] = {{"kind"}};

const FuncDef kind_static_methods[] = {
    {"from_str", py_kind_from_str, kind_param},
    {"Stock", py_kind<SymKindTag::Stock>},
    {"Future", py_kind<SymKindTag::Future>},
    {"Option", py_kind<SymKindTag::Option>},
    {"Forex", py_kind<SymKindTag::Forex>},
    {"Crypto", py_kind<SymKindTag::Crypto>},
    {"Unknown", py_kind<SymKindTag::Unknown>},
    {"Other", py_kind_other, kind_param},
};

// --- Sym

PyObject* py_new(Call& call) { return wrap(sym_class, Sym{}, reinterpret_cast<PyTypeObject*>(call.self())); }

template <Sym (*preset)()>
PyObject* py_preset(Call&) {
    return wrap(sym_class, preset());
}

PyObject* get_kind(void* v) { return wrap(sym_kind_class, static_cast<const Sym*>(v)->kind); }

void set_kind(PyObject* self, PyObject* value) {
    SymKind kind = extract<SymKind>(value, sym_kind_class);
    Borrow b(self, sym_class, BorrowMode::Exclusive);
    b.get<Sym>().kind = std::move(kind);
}

#define SYM_FIELD(name, kind) PropertyDef::plain(#name, FieldKind::kind, offsetof(Sym, name))
// In field order, which is also the order of the dictionary forms; `kind` is the one
// custom entry.
const PropertyDef properties[] = {
    SYM_FIELD(id, OptString),
    SYM_FIELD(ticker_id, OptString),
    {"kind", get_kind, set_kind},
    SYM_FIELD(min_tick, F64),
    SYM_FIELD(min_qty, F64),
    SYM_FIELD(prefix, OptString),
    SYM_FIELD(currency, OptString),
    SYM_FIELD(base_currency, OptString),
    SYM_FIELD(ticker, OptString),
    SYM_FIELD(country, OptString),
    SYM_FIELD(price_scale, F64),
    SYM_FIELD(point_value, F64),
    SYM_FIELD(metadata, OptString),
};
#undef SYM_FIELD

// In the dictionary forms the kind is its text form, not a SymKind object. The
// dictionary is made from a copy, with the object let go (as OhlcvBar.to_dict does).
PyObject* py_to_dict(Call& call) {
    Sym sym = call.take_self<Sym>();
    Ref d = Ref::checked(PyDict_New());
    for (const PropertyDef& p : properties) {
        Ref v = Ref::steal(p.field == FieldKind::Custom ? from_str(sym.kind.to_string()) : get_field(p, &sym));
        if (PyDict_SetItemString(d.get(), p.name, v.get()) < 0) throw_py_error();
    }
    return d.release();
}

// Any mapping: each key is read and converted before the next is read, and the first
// failure propagates as it is, without a key or argument name.
PyObject* py_from_dict(Call& call) {
    PyObject* mapping = call.arg(0);
    Sym sym;
    for (const PropertyDef& p : properties) {
        Ref key = Ref::checked(PyUnicode_FromString(p.name));
        Ref v = Ref::checked(PyObject_GetItem(mapping, key.get()));
        if (p.field == FieldKind::Custom)
            sym.kind = SymKind::from_str(to_str_view(v.get()));
        else
            store_plain_field(p, &sym, v.get());
    }
    return wrap(sym_class, std::move(sym));
}

std::string sym_text(const void* v) { return static_cast<const Sym*>(v)->to_text(); }

const Param dict_param[] = {{"dict"}};

const FuncDef constructor{"__new__", py_new};

const FuncDef methods[] = {
    {"to_dict", py_to_dict, {}, Receiver::Shared},
};

const FuncDef static_methods[] = {
    {"from_dict", py_from_dict, dict_param},
    {"BTC_USD", py_preset<Sym::BTC_USD>},
    {"ETH_USD", py_preset<Sym::ETH_USD>},
    {"SOL_USD", py_preset<Sym::SOL_USD>},
    {"DOGE_USD", py_preset<Sym::DOGE_USD>},
};

}  // namespace

const ClassDef sym_class{
    .name = "Sym",
    .value_size = sizeof(Sym),
    .destroy = destroy_value<Sym>,
    .constructor = &constructor,
    .methods = methods,
    .static_methods = static_methods,
    .properties = properties,
    .str = sym_text,
    .repr = sym_text,
};

const ClassDef sym_kind_class{
    .name = "SymKind",
    .value_size = sizeof(SymKind),
    .destroy = destroy_value<SymKind>,
    .static_methods = kind_static_methods,
    .str = kind_text,
    .repr = kind_text,
};

}  // namespace zelto::py
