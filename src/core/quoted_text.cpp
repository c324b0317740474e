#include "core/quoted_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zelto {

namespace {

struct Range {
    char32_t first, last;
};

// Unprintable: controls, separators other than the space, invisible format characters,
// private use and the noncharacters U+FFFE/U+FFFF (sorted, for binary search). Other
// unassigned code points need the full character database and are shown as they are.
constexpr Range unprintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool is_printable(char32_t c) {
    // upper_bound finds the first range that starts after c, so only the range just before it can
    // contain c. With c = 0x41 that is {0x0000, 0x001F}, whose last is below c, so c is printable.
    auto it = std::upper_bound(std::begin(unprintable), std::end(unprintable), c,
                               [](char32_t x, const Range& r) { return x < r.first; });
    return it == std::begin(unprintable) || std::prev(it)->last < c;
}

constexpr char32_t replacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i` and advances past it; an invalid or truncated
// sequence consumes one byte and gives U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t c, min;
    // The lead byte fixes the length, the payload bits and the smallest value that length may
    // encode. A stray continuation byte, or any lead byte from 0xF8 upward, takes the else branch.
    if ((b0 & 0xE0) == 0xC0) len = 2, c = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, c = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, c = b0 & 0x07, min = 0x10000;
    else {
        ++i;
        return replacement;
    }
    // Checked before any continuation byte is read, so no byte past the end is read.
    if (s.size() - i < std::size_t(len)) {
        ++i;
        return replacement;
    }
    for (int k = 1; k < len; ++k) {
        const unsigned char b = byte(i + std::size_t(k));
        if ((b & 0xC0) != 0x80) {
            ++i;
            return replacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values above 0x10FFFF and surrogates. For example, C0 80 decodes to
    // 0, which is below the minimum 0x80, so C0 gives U+FFFD and 80 is then decoded on its own.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return replacement;
    }
    i += std::size_t(len);
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void append_unicode_escape(std::string& out, char32_t c) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
    out += '}';
}

}  // namespace

void append_quoted_text(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (is_printable(c))
                    append_utf8(out, c);
                else
                    append_unicode_escape(out, c);
        }
    }
    out += '"';
}

std::string quoted_text(std::string_view text) {
    std::string out;
    append_quoted_text(out, text);
    return out;
}

std::string opt_text_debug(const std::optional<std::string>& text) {
    // Absent text prints None, and present text prints Some("...") with the same quoting.
    if (!text) return "None";
    std::string out = "Some(";
    append_quoted_text(out, *text);
    out += ')';
    return out;
}

}  // namespace zelto
