/*
 * Implements the dynamic value's queries: presence, numeric and integer readings, ordering,
 * equality and debug text. Most of them dispatch on the active variant, either through std::visit
 * with an Overload of lambdas or through chains of get_if. gt and lt share one helper that checks
 * presence before kinds and then defers to the na-aware numeric comparisons. The debug text nests
 * each kind's name twice around Some(...) or None.
 */
#include "runtime/any.h"

#include "core/error.h"
#include "core/float_text.h"
#include "core/quoted_text.h"

namespace zelto {

namespace {

// Merges the lambdas into one visitor; a non-template lambda wins over the generic auto one, which
// catches the remaining kinds.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Present content "5" becomes "Some(5)"; when the value is absent, the content is ignored.
std::string opt_debug(bool present, const std::string& content) {
    return present ? "Some(" + content + ")" : std::string("None");
}

// Gives "(1, 2, 3, 0)" for r=1, g=2, b=3, t=0; a separator is added only once the text holds more
// than the opening parenthesis.
std::string rgbt_text(const Rgbt& c) {
    std::string s = "(";
    for (int64_t part : {c.r, c.g, c.b, c.t}) {
        if (s.size() > 1) s += ", ";
        s += std::to_string(part);
    }
    s += ")";
    return s;
}

[[noreturn]] void fail_compare(const VeskAny& a, const char* op, const VeskAny& b) {
    fail_internal("Cannot compare " + a.fmt_debug() + op + b.fmt_debug());
}

// Shared by gt and lt: the na check comes before the kind check.
VeskBool compare(const VeskAny& a, const VeskAny& b, bool greater) {
    if (!a.is_present() || !b.is_present()) return vesk_na;
    // Only two non-numeric sides fail here; when one side is numeric, the other reads as NaN in
    // the numeric comparison.
    if (!a.is_numeric() && !b.is_numeric()) fail_compare(a, greater ? " > " : " < ", b);
    return greater ? na_greater(a.numeric_value(), b.numeric_value()) : na_less(a.numeric_value(), b.numeric_value());
}

}  // namespace

// Floats and booleans store na within their own value and are checked by value; every other kind
// is present when its optional holds a value.
bool VeskAny::is_present() const {
    return std::visit(Overload{
                          [](const VeskNa&) { return false; },
                          [](const VeskFloat& x) { return !is_na(x.value); },
                          [](const VeskBoolValue& x) { return x.value != vesk_na; },
                          [](const auto& x) { return x.value.has_value(); },
                      },
                      v);
}

double VeskAny::numeric_value() const {
    if (const auto* f = std::get_if<VeskFloat>(&v)) return f->value;
    if (const auto* i = std::get_if<VeskInt>(&v)) return opt_to_f64(i->value);
    return NaN;
}

VeskBool VeskAny::gt(const VeskAny& a, const VeskAny& b) { return compare(a, b, true); }
VeskBool VeskAny::lt(const VeskAny& a, const VeskAny& b) { return compare(a, b, false); }

// A numeric value on either side moves the whole test to doubles, so VeskInt 2 equals VeskFloat
// 2.0, and a string against an int compares NaN and is false.
bool VeskAny::eq(const VeskAny& a, const VeskAny& b) {
    if (a.is_numeric() || b.is_numeric()) return a.numeric_value() == b.numeric_value();
    if (a.v.index() != b.v.index()) return false;
    if (const auto* s = std::get_if<VeskString>(&a.v)) {
        const auto& t = std::get<VeskString>(b.v);
        // Two absent texts are unequal, and so are two absent colours.
        return s->value && t.value && *s->value == *t.value;
    }
    if (const auto* x = std::get_if<VeskBoolValue>(&a.v))
        return x->value != vesk_na && x->value == std::get<VeskBoolValue>(b.v).value;
    if (const auto* c = std::get_if<VeskColor>(&a.v)) {
        const auto& d = std::get<VeskColor>(b.v);
        return c->value && d.value && *c->value == *d.value;
    }
    return false;  // tables and arrays, even the same one
}

// VeskNa and every non-numeric kind give an absent result.
OptInt VeskAny::integer_value() const {
    if (const auto* i = std::get_if<VeskInt>(&v)) return i->value;
    if (const auto* f = std::get_if<VeskFloat>(&v)) return f64_to_opt_i64(f->value);
    return std::nullopt;
}

OptInt VeskAny::into_int(VeskAny value) { return value.integer_value(); }

double VeskAny::into_float(VeskAny value) { return value.numeric_value(); }

std::string VeskAny::fmt_debug() const {
    return std::visit(
        Overload{
            [](const VeskNa&) { return std::string("VeskNa"); },
            [](const VeskFloat& x) { return "VeskFloat(VeskFloat(" + float_text(x.value) + "))"; },
            [](const VeskInt& x) {
                // An int shows as "VeskInt(VeskInt(Some(5)))", or as "VeskInt(VeskInt(None))" when
                // absent.
                return "VeskInt(VeskInt(" + opt_debug(x.value.has_value(), x.value ? std::to_string(*x.value) : "") +
                       "))";
            },
            [](const VeskString& x) { return "VeskString(VeskString(" + opt_text_debug(x.value) + "))"; },
            [](const VeskBoolValue& x) {
                return "VeskBool(VeskBool(" + opt_debug(x.value != vesk_na, x.value == vesk_true ? "true" : "false") +
                       "))";
            },
            [](const VeskColor& x) {
                return "VeskColor(VeskColor(" + opt_debug(x.value.has_value(), x.value ? rgbt_text(*x.value) : "") +
                       "))";
            },
            [](const VeskTableRef& x) {
                // A table shows only whether its cell is held for writing, never its content.
                std::string cell;
                if (x.value)
                    cell = x.value->is_borrowed_mut() ? "SharedCell { value: <borrowed> }"
                                                      : "SharedCell { value: VeskTable }";
                return "VeskTable(" + opt_debug(x.value.has_value(), cell) + ")";
            },
            [](const VeskArrayFloat& x) {
                return "VeskArrayFloat(" + opt_debug(x.value.has_value(), x.value ? vesk_array_debug(*x.value) : "") +
                       ")";
            },
            [](const VeskArrayInt& x) {
                return "VeskArrayInt(" + opt_debug(x.value.has_value(), x.value ? vesk_array_debug(*x.value) : "") +
                       ")";
            },
        },
        v);
}

}  // namespace zelto
