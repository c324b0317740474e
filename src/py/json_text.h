// JSON text built by appending to a string: what the library's record listings (the
// type-stub records, the script descriptors) hand out to the tools that read them.
#pragma once

#include <cstdint>
#include <string>

namespace zelto::py::json {

// A string literal with its escapes; null for a null pointer.
void append_string(std::string& out, const char* s);

// `"key":`.
void append_key(std::string& out, const char* key);

// The shortest text that reads back as `v`; null for NaN and the infinities, which JSON
// cannot hold.
void append_number(std::string& out, double v);

void append_integer(std::string& out, int64_t v);

inline void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// `[` + f(item) for each item, comma-separated, + `]`.
template <class Items, class F>
void append_array(std::string& out, const Items& items, F f) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.push_back(',');
        first = false;
        f(item);
    }
    out.push_back(']');
}

}  // namespace zelto::py::json
