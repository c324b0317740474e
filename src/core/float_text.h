// Text forms of 64-bit floats. Both are built from the shortest digit string that reads
// back to the same value.
#pragma once

#include <string>

namespace zelto {

// Debug text: "1.0", "0.5", "1e16", "1.5e-5", "-0.0", "NaN", "inf", "-inf". Scientific
// form at magnitudes of 1e16 and above or below 1e-4 (0.0001 stays plain).
std::string float_text(double x);
void append_float_text(std::string& out, double x);

// Plain decimal text without exponent and without a fractional part on whole numbers:
// "1", "0.5", "100000000000000000000", "0.00001", "-0", "NaN", "inf", "-inf".
std::string float_plain_text(double x);

// Exactly `decimals` digits after the point, the decimal nearest to the exact value with
// ties to even: "1234.50", "-0.12" (from -0.125), "NaN", "inf", "-inf".
std::string fixed_text(double x, int decimals);

}  // namespace zelto
