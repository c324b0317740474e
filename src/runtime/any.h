// The dynamic value of the script language, for parameters that several callers feed
// with different kinds and for series of values of any kind. Copies copy texts and share
// table and array handles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/cell.h"
#include "core/numeric.h"
#include "runtime/array.h"

namespace zelto {

struct Rgbt {
    int64_t r = 0, g = 0, b = 0, t = 0;  ///< t: transparency
    bool operator==(const Rgbt&) const = default;
};
using OptColor = std::optional<Rgbt>;

struct VeskTable {};  ///< an object without content
using VeskTableHandle = SharedCell<VeskTable>;

// The variants in declared order; each holds the payload of its name.
struct VeskNa {};
struct VeskFloat { double value = NaN; };
struct VeskInt { OptInt value; };
struct VeskString { std::optional<std::string> value; };
struct VeskBoolValue { VeskBool value = vesk_na; };
struct VeskColor { OptColor value; };
struct VeskTableRef { std::optional<VeskTableHandle> value; };
struct VeskArrayFloat { std::optional<VeskArrayF64> value; };
struct VeskArrayInt { std::optional<VeskArrayOptInt> value; };

struct VeskAny {
    std::variant<VeskNa, VeskFloat, VeskInt, VeskString, VeskBoolValue, VeskColor, VeskTableRef, VeskArrayFloat,
                 VeskArrayInt>
        v;

    bool is_present() const;
    bool is_numeric() const { return v.index() <= 2; }  ///< VeskNa, VeskFloat, VeskInt
    // VeskFloat as it is, a present VeskInt converted, everything else NaN.
    double numeric_value() const;
    // VeskInt as it is, a VeskFloat that is not na truncated and saturated, everything
    // else absent.
    OptInt integer_value() const;

    // a > b and a < b as a boolean byte, na when either side is na. Two present
    // non-numeric values fail with "Cannot compare <a> > <b>".
    static VeskBool gt(const VeskAny& a, const VeskAny& b);
    static VeskBool lt(const VeskAny& a, const VeskAny& b);
    // Never na: na equals nothing, itself included.
    static bool eq(const VeskAny& a, const VeskAny& b);

    // Consume the value (it is released here): `integer_value` and `numeric_value` of it.
    static OptInt into_int(VeskAny value);
    static double into_float(VeskAny value);

    std::string fmt_debug() const;
};

}  // namespace zelto
