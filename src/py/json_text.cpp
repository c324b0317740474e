/*
 * Appends JSON fragments to a string in place. Each function writes one value, and the caller adds
 * the commas; append_key is the only one that adds a separator, its colon.
 */
#include "py/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zelto::py::json {

void append_string(std::string& out, const char* s) {
    if (!s) {
        out += "null";
        return;
    }
    out.push_back('"');
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.push_back(char(c));
        }
    }
    out.push_back('"');
}

void append_key(std::string& out, const char* key) {
    append_string(out, key);
    out.push_back(':');
}

void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[32];
    // 32 bytes hold any double in its shortest form; for example, -1.2345678901234567e-308 takes
    // 24 characters.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    out.append(text, end);
}

void append_integer(std::string& out, int64_t v) {
    // The widest int64, -9223372036854775808, is 20 characters long, so 24 bytes always suffice.
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    out.append(text, end);
}

}  // namespace zelto::py::json
