/*
 * Turns doubles into text in three forms. The debug and plain forms both start from the shortest
 * scientific digits std::to_chars gives, split into a digit string and a point position, and
 * differ in when they use an exponent and whether whole numbers get ".0". NaN and the infinities
 * are written by one shared helper before any sign. The fixed form lets std::to_chars round to a
 * given count of decimals.
 */
#include "core/float_text.h"

#include <charconv>
#include <cmath>

namespace zelto {

namespace {

// The shortest round-trip digits of a finite non-zero |x| and its decimal exponent:
// x = 0.d1d2d3... * 10^(point), i.e. `point` digits stand before the decimal point.
struct Digits {
    char digits[32];
    int count = 0;
    int point = 0;
};

Digits shortest_digits(double x) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    // buf holds "d[.ddd]e[+-]XX"
    Digits d;
    const char* p = buf;
    // Copies the mantissa digits without the point, e.g. "1.5e-05" gives "15".
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') d.digits[d.count++] = *p;
    int exp = 0;
    if (p < r.ptr) {
        const char* e = p + 1;
        if (e < r.ptr && *e == '+') ++e;
        std::from_chars(e, r.ptr, exp);
    }
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    // Scientific form has one digit before the point, so point is the exponent plus one: 1.5e-05
    // gives point -4, 1.25e+01 gives 2.
    d.point = exp + 1;
    return d;
}

bool append_special(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "inf" : "-inf";
        return true;
    }
    return false;
}

// Plain notation of the digits; `min_frac` is the least number of fraction digits.
void append_plain(std::string& out, const Digits& d, int min_frac) {
    // Below one, -point zeros follow "0.", e.g. digits "15" with point -4 give "0.000015".
    if (d.point <= 0) {
        out += "0.";
        out.append(size_t(-d.point), '0');
        out.append(d.digits, size_t(d.count));
        return;
    }
    // All digits are whole: zeros pad up to the point, e.g. "1" with point 3 gives "100", then
    // ".0" when min_frac is 1.
    if (d.point >= d.count) {
        out.append(d.digits, size_t(d.count));
        out.append(size_t(d.point - d.count), '0');
        if (min_frac > 0) {
            out.push_back('.');
            out.append(size_t(min_frac), '0');
        }
        return;
    }
    out.append(d.digits, size_t(d.point));
    out.push_back('.');
    out.append(d.digits + d.point, size_t(d.count - d.point));
}

}  // namespace

void append_float_text(std::string& out, double x) {
    if (append_special(out, x)) return;
    // The sign comes before the zero test so that -0.0 prints as "-0.0".
    if (std::signbit(x)) out.push_back('-');
    if (x == 0.0) {
        out += "0.0";
        return;
    }
    const double a = std::fabs(x);
    Digits d = shortest_digits(x);
    // Exponent form, e.g. 1e16 has digits "1" and point 17 and prints as "1e16".
    if (a >= 1e16 || a < 1e-4) {
        out.push_back(d.digits[0]);
        if (d.count > 1) {
            out.push_back('.');
            out.append(d.digits + 1, size_t(d.count - 1));
        }
        out.push_back('e');
        out += std::to_string(d.point - 1);
        return;
    }
    append_plain(out, d, 1);
}

std::string float_text(double x) {
    std::string s;
    append_float_text(s, x);
    return s;
}

std::string float_plain_text(double x) {
    std::string s;
    if (append_special(s, x)) return s;
    if (std::signbit(x)) s.push_back('-');
    if (x == 0.0) {
        s += "0";
        return s;
    }
    append_plain(s, shortest_digits(x), 0);
    return s;
}

std::string fixed_text(double x, int decimals) {
    std::string s;
    if (append_special(s, x)) return s;
    // 309 integer digits at most, plus sign, point and the decimals.
    s.resize(std::size_t(320 + decimals));
    auto r = std::to_chars(s.data(), s.data() + s.size(), x, std::chars_format::fixed, decimals);
    s.resize(std::size_t(r.ptr - s.data()));
    return s;
}

}  // namespace zelto
