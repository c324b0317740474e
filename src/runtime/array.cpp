/*
 * Renders both shared array kinds as debug text and sums float arrays, reading each array through
 * a read borrow of its cell.
 */
#include "runtime/array.h"

#include "core/float_text.h"

namespace zelto {

namespace {

void append_element(std::string& out, double x) { append_float_text(out, x); }
void append_element(std::string& out, const OptInt& x) { out += x ? "Some(" + std::to_string(*x) + ")" : "None"; }

template <class T>
std::string debug_text(const VeskArray<T>& a) {
    std::string out = "VeskArray { inner: SharedCell { value: ";
    // A cell held for writing is not borrowed again; it shows "<borrowed>" instead of its
    // elements.
    if (a.cell().is_borrowed_mut()) {
        out += "<borrowed>";
    } else {
        auto v = a.cell().borrow();
        out += "[";
        for (std::size_t i = 0; i < v->size(); ++i) {
            if (i) out += ", ";
            append_element(out, (*v)[i]);
        }
        out += "]";
    }
    out += " } }";
    return out;
}

}  // namespace

double vesk_array_sum(const VeskArrayF64& a) {
    auto v = a.cell().borrow();
    double sum = 0.0;
    for (double x : *v) {
        // The first na term ends the sum, so [1.0, NaN, 2.0] gives NaN.
        if (is_na(x) || is_na(sum)) return NaN;
        sum = sum + x;
    }
    return sum;
}

std::string vesk_array_debug(const VeskArrayF64& a) { return debug_text(a); }
std::string vesk_array_debug(const VeskArrayOptInt& a) { return debug_text(a); }

}  // namespace zelto
