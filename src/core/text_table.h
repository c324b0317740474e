// Text tables: an optional header row and rows of cells, drawn with the characters of a
// 19-character style string and fitted to the terminal's width on request.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/terminal.h"

namespace zelto {

enum class Align : unsigned char { Left, Center, Right };
enum class Colour : unsigned char { Default, Red, Green, White };

struct TableCell {
    std::string text;  ///< a line feed starts a new line within the cell
    Align align = Align::Left;
    Colour colour = Colour::Default;  ///< foreground
    bool bold = false;
};

using TableRow = std::vector<TableCell>;

class TextTable {
public:
    // In the default style "||--+==+|-+||++++++", at the width of its content.
    TextTable();

    // Positions, by character and not by byte: left, right, top and bottom border; left
    // header intersection, header line, middle and right header intersection; vertical
    // line, horizontal line, middle intersection; left, right, top and bottom border
    // intersection; top-left, top-right, bottom-left and bottom-right corner. A blank
    // leaves the part undrawn. Any other length is a broken invariant.
    void load_style(std::string_view style);
    // The same form: each non-blank character replaces the style's at its position.
    void apply_modifier(std::string_view modifier);
    // Fit the columns to the terminal's width and take all of it, wrapping cells that
    // would not fit. Without a terminal width the table keeps its content's width.
    void set_full_width() { full_width_ = true; }

    void set_header(TableRow header) { header_ = std::move(header); }
    void add_row(TableRow row) { rows_.push_back(std::move(row)); }

    // The whole table, without a final line feed; colours and bold only when `out` is styled.
    std::string render(const TerminalFacts& out) const;

private:
    std::array<std::string, 19> style_;  ///< one UTF-8 character each
    std::optional<TableRow> header_;
    std::vector<TableRow> rows_;
    bool full_width_ = false;
};

}  // namespace zelto
