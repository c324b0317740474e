/*
 * Renders a table as text: the style string is cut into 19 UTF-8 characters indexed by Part,
 * widths are measured in characters, and render sizes each column to its widest line. It then
 * refits the widths to the terminal with fit when asked, and draws rules and wrapped, padded,
 * optionally coloured cell lines from top to bottom. load_style and apply_modifier change the
 * style that each later render reads.
 */
#include "core/text_table.h"

#include <algorithm>

#include "core/error.h"

namespace zelto {

namespace {

// Positions in the style string, in the order load_style documents; they index the style array
// directly.
enum Part : unsigned char {
    LeftBorder, RightBorder, TopBorder, BottomBorder,
    LeftHeaderIntersection, HeaderLine, MiddleHeaderIntersection, RightHeaderIntersection,
    VerticalLine, HorizontalLine, MiddleIntersection,
    LeftBorderIntersection, RightBorderIntersection, TopBorderIntersection, BottomBorderIntersection,
    TopLeftCorner, TopRightCorner, BottomLeftCorner, BottomRightCorner,
};

using Style = std::array<std::string, 19>;

// Bytes of the UTF-8 sequence a lead byte starts; a stray continuation byte counts alone.
std::size_t sequence_length(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

Style parse_style(std::string_view text) {
    Style parts;
    std::size_t count = 0;
    // Counts every character, even past the 19th, so the failure reports the true length; only the
    // first 19 are stored.
    for (std::size_t i = 0; i < text.size(); ++count) {
        const std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
        if (count < parts.size()) parts[count] = std::string(text.substr(i, len));
        i += len;
    }
    if (count != parts.size())
        fail_internal("a table style has 19 characters, not " + std::to_string(count) + ": \"" + std::string(text) + "\"");
    return parts;
}

// Terminal columns of a text: one per character (wide characters are not told apart).
std::size_t columns_of(std::string_view s) {
    // Counts the bytes that are not UTF-8 continuation bytes, so a two-byte "é" is one column.
    return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Byte offset of the character at column `n` (the end when the text is shorter).
std::size_t offset_of(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (; i < s.size() && n > 0; --n) i += sequence_length(static_cast<unsigned char>(s[i]));
    return std::min(i, s.size());
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    // An empty text gives one empty part and a trailing separator gives an empty last part, so
    // every cell yields at least one line.
    for (std::size_t start = 0;;) {
        const std::size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Greedy word wrap; a word longer than the width is cut.
void wrap(std::string_view line, std::size_t width, std::vector<std::string>& out) {
    // Without full width each column is as wide as its widest line, so only this path runs; it
    // also keeps an empty line as one line.
    if (columns_of(line) <= width) {
        out.emplace_back(line);
        return;
    }
    std::string current;
    std::size_t used = 0;
    for (std::string_view word : split(line, ' ')) {
        std::size_t w = columns_of(word);
        if (w == 0) continue;
        if (used > 0 && used + 1 + w <= width) {
            current += ' ';
            current += word;
            used += 1 + w;
            continue;
        }
        if (used > 0) out.push_back(std::move(current));
        // Example at width 5: "ab cdefghijkl" gives "ab", then "cdefg" cut from the 10-column
        // word, whose last five columns "hijkl" start the next line.
        for (; w > width; w -= width) {
            const std::size_t cut = offset_of(word, width);
            out.emplace_back(word.substr(0, cut));
            word.remove_prefix(cut);
        }
        current = std::string(word);
        used = w;
    }
    out.push_back(std::move(current));
}

// Column widths that sum to `room`. Growing: the extra is shared out evenly. Shrinking:
// columns narrower than a fair share keep their width, the others split what is left.
std::vector<std::size_t> fit(std::vector<std::size_t> widths, std::size_t room) {
    const std::size_t n = widths.size();
    std::size_t total = 0;
    for (std::size_t w : widths) total += w;
    std::vector<bool> open(n, true);
    std::size_t budget = room, left = n;
    if (total > room) {
        // Columns at or under the fair share keep their width and leave the budget, and the share
        // is recomputed until no column freezes. Widths 3, 20, 30 in room 30: a share of 10
        // freezes 3, then a share of 13 out of 27 freezes none, so the other two get 14 and 13.
        for (bool changed = true; changed;) {
            changed = false;
            const std::size_t share = budget / left;
            for (std::size_t i = 0; i < n; ++i)
                if (open[i] && widths[i] <= share) {
                    open[i] = false;
                    budget -= widths[i];
                    --left;
                    changed = true;
                }
        }
        for (std::size_t i = 0; i < n; ++i)
            if (open[i]) widths[i] = 0;
    } else {
        budget = room - total;
    }
    // The remainder goes one each to the first open columns, so the widths sum to room exactly.
    for (std::size_t i = 0, k = 0; i < n; ++i)
        if (open[i]) widths[i] += budget / left + (k++ < budget % left ? 1 : 0);
    return widths;
}

std::string escape_of(const TableCell& cell) {
    // Indexed in Colour's order; the numbers are ANSI foreground codes and 1 is bold, so bold red
    // gives ESC[1;31m.
    static const char* const colours[] = {nullptr, "31", "32", "37"};
    const char* colour = colours[static_cast<int>(cell.colour)];
    if (!cell.bold && !colour) return {};
    std::string e = "\x1b[";
    if (cell.bold) e += colour ? "1;" : "1";
    if (colour) e += colour;
    return e + "m";
}

}  // namespace

TextTable::TextTable() : style_(parse_style("||--+==+|-+||++++++")) {}

void TextTable::load_style(std::string_view style) { style_ = parse_style(style); }

void TextTable::apply_modifier(std::string_view modifier) {
    Style m = parse_style(modifier);
    for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i] != " ") style_[i] = std::move(m[i]);
}

std::string TextTable::render(const TerminalFacts& out) const {
    std::vector<const TableRow*> rows;
    if (header_) rows.push_back(&*header_);
    for (const TableRow& r : rows_) rows.push_back(&r);
    std::size_t n = 0;
    for (const TableRow* r : rows) n = std::max(n, r->size());
    if (n == 0) return {};

    std::vector<std::size_t> widths(n, 0);
    for (const TableRow* r : rows)
        for (std::size_t c = 0; c < r->size(); ++c)
            for (std::string_view line : split((*r)[c].text, '\n')) widths[c] = std::max(widths[c], columns_of(line));

    const bool left = style_[LeftBorder] != " ", right = style_[RightBorder] != " ";
    const bool inner = style_[VerticalLine] != " ";
    if (full_width_ && out.width) {
        // One blank of padding on either side of every cell.
        const std::size_t frame = (left ? 1 : 0) + (right ? 1 : 0) + (inner ? n - 1 : 0) + 2 * n;
        // An 80-column terminal, three columns and every line drawn give a frame of 1 + 1 + 2 + 6
        // = 10 and room 70; a terminal narrower than the frame gives room n.
        const std::size_t room = std::size_t(*out.width) > frame ? std::size_t(*out.width) - frame : 0;
        widths = fit(widths, std::max(room, n));
    }

    std::string text;
    // Each column gets width + 2 fill characters to cover its padding; a blank fill character
    // drops the whole rule, corners included.
    auto rule = [&](Part first, Part fill, Part middle, Part last) {
        if (style_[fill] == " ") return;
        if (left) text += style_[first];
        for (std::size_t c = 0; c < n; ++c) {
            if (c > 0 && inner) text += style_[middle];
            for (std::size_t i = 0; i < widths[c] + 2; ++i) text += style_[fill];
        }
        if (right) text += style_[last];
        text += '\n';
    };
    auto cells = [&](const TableRow& row) {
        std::vector<std::vector<std::string>> lines(n);
        // At least one line, so a row of empty cells still shows.
        std::size_t height = 1;
        for (std::size_t c = 0; c < row.size(); ++c) {
            for (std::string_view line : split(row[c].text, '\n')) wrap(line, widths[c], lines[c]);
            height = std::max(height, lines[c].size());
        }
        for (std::size_t k = 0; k < height; ++k) {
            if (left) text += style_[LeftBorder];
            for (std::size_t c = 0; c < n; ++c) {
                if (c > 0 && inner) text += style_[VerticalLine];
                const std::string line = k < lines[c].size() ? lines[c][k] : std::string();
                const std::size_t pad = widths[c] - columns_of(line);
                const Align align = c < row.size() ? row[c].align : Align::Left;
                // Centring puts the odd blank after the text: a pad of 5 gives 2 before and 3
                // after, besides the blank on each side.
                const std::size_t before = align == Align::Left ? 0 : align == Align::Right ? pad : pad / 2;
                // Empty lines get no escape, so the filler lines of a taller row stay plain; each
                // coloured line ends with the reset code.
                const std::string escape = out.styled && c < row.size() && !line.empty() ? escape_of(row[c]) : "";
                text.append(1 + before, ' ');
                text += escape.empty() ? line : escape + line + "\x1b[0m";
                text.append(1 + pad - before, ' ');
            }
            if (right) text += style_[RightBorder];
            text += '\n';
        }
    };

    rule(TopLeftCorner, TopBorder, TopBorderIntersection, TopRightCorner);
    if (header_) {
        cells(*header_);
        rule(LeftHeaderIntersection, HeaderLine, MiddleHeaderIntersection, RightHeaderIntersection);
    }
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (r > 0) rule(LeftBorderIntersection, HorizontalLine, MiddleIntersection, RightBorderIntersection);
        cells(rows_[r]);
    }
    rule(BottomLeftCorner, BottomBorder, BottomBorderIntersection, BottomRightCorner);
    // Drops the last line feed; n > 0 means some row was drawn, so text is never empty here.
    text.pop_back();
    return text;
}

}  // namespace zelto
