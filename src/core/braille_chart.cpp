/*
 * Renders a line chart as text. Points are filtered to finite ones inside the horizontal range,
 * and both ranges are widened when flat. Each point is then joined to the one before it on a dot
 * grid packed into braille cells. Rows are written with a margin of value labels, followed by a
 * bottom axis and the labels of the horizontal range. Canvas keeps one byte per character cell,
 * whose bits are the dots that are set.
 */
#include "core/braille_chart.h"

#include <algorithm>
#include <cmath>

#include "core/float_text.h"

namespace zelto {

namespace {

struct Range {
    double lo, hi;
};

// A zero-width range gets 1% of its value on each side, or 1 when the value is 0: {50, 50} becomes
// {49.5, 50.5}, and {0, 0} becomes {-1, 1}.
Range widened(Range r) {
    if (r.lo != r.hi) return r;
    const double pad = r.lo == 0.0 ? 1.0 : std::fabs(r.lo) * 0.01;
    return {r.lo - pad, r.hi + pad};
}

// Two decimals at most: "1010.5", "1000", "0.25".
std::string label(double v) {
    std::string s = fixed_text(v, 2);
    // Zeros are stripped only when the text holds a point, so the zeros of a whole number are
    // kept.
    if (s.find('.') == std::string::npos) return s;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// The dot grid, row 0 at the top; bit of dot (column, row) within a character cell.
class Canvas {
public:
    // Each character cell covers 2 columns and 4 rows of dots, rounded up: a 5 by 6 grid has 3
    // columns and 2 rows of cells.
    Canvas(int width, int height) : w_(width), h_(height), cols_((width + 1) / 2), cells_(std::size_t(cols_ * ((height + 3) / 4)), 0) {}

    void dot(int x, int y) {
        // bits[row][column] is the braille bit of a dot within its cell; dots outside the grid are
        // dropped.
        static const unsigned char bits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        cells_[std::size_t((y / 4) * cols_ + x / 2)] |= bits[y % 4][x % 2];
    }
    // Every dot nearest a step along the segment; coordinates lie within the grid.
    void segment(double x0, double y0, double x1, double y1) {
        // The step count is the larger span in dots, at least 1, so successive dots are at most
        // one apart and a zero-length segment still sets its one dot.
        const int steps = std::max(1, int(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))));
        for (int i = 0; i <= steps; ++i) {
            const double t = double(i) / steps;
            dot(int(std::lround(x0 + (x1 - x0) * t)), int(std::lround(y0 + (y1 - y0) * t)));
        }
    }
    int columns() const { return cols_; }
    int rows() const { return int(cells_.size()) / cols_; }
    // Blank cells are spaces, so that an empty chart is plain text.
    void append_row(std::string& out, int row) const {
        for (int c = 0; c < cols_; ++c) {
            const unsigned char bits = cells_[std::size_t(row * cols_ + c)];
            if (bits == 0) {
                out += ' ';
                continue;
            }
            // Braille patterns start at U+2800 with the dot bits as offset; this code point needs
            // three UTF-8 bytes.
            const unsigned code = 0x2800u + bits;  // three UTF-8 bytes
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

private:
    int w_, h_, cols_;
    std::vector<unsigned char> cells_;
};

}  // namespace

std::string render_chart(const LineChart& chart) {
    const int width = std::max(chart.width, 1), height = std::max(chart.height, 1);
    const Range xr = widened({chart.x_min, chart.x_max});
    std::vector<ChartPoint> points;
    for (const ChartPoint& p : chart.line)
        if (std::isfinite(p.x) && std::isfinite(p.y) && p.x >= xr.lo && p.x <= xr.hi) points.push_back(p);
    Range yr{0.0, 0.0};
    if (!points.empty()) {
        auto [lo, hi] = std::minmax_element(points.begin(), points.end(), [](auto& a, auto& b) { return a.y < b.y; });
        yr = {lo->y, hi->y};
    }
    yr = widened(yr);

    Canvas canvas(width, height);
    // x maps the range onto columns 0 to width-1; y is flipped, so the top of the range is row 0.
    auto dot_x = [&](float x) { return (x - xr.lo) / (xr.hi - xr.lo) * (width - 1); };
    auto dot_y = [&](float y) { return (yr.hi - y) / (yr.hi - yr.lo) * (height - 1); };
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The first point pairs with itself, so a lone point is drawn as one dot.
        const ChartPoint& a = points[i > 0 ? i - 1 : 0];
        const ChartPoint& b = points[i];
        canvas.segment(dot_x(a.x), dot_y(a.y), dot_x(b.x), dot_y(b.y));
    }

    const std::string top = label(yr.hi), bottom = label(yr.lo);
    const std::size_t margin = std::max(top.size(), bottom.size());
    std::string out;
    for (int r = 0; r < canvas.rows(); ++r) {
        // Only the top and bottom rows carry labels, right-aligned in the margin.
        const std::string& l = r == 0 ? top : r == canvas.rows() - 1 ? bottom : std::string();
        out.append(margin - l.size(), ' ');
        out += l;
        out += r == 0 || r == canvas.rows() - 1 ? " ┤" : " │";
        canvas.append_row(out, r);
        out += '\n';
    }
    out.append(margin + 1, ' ');
    out += "└";
    for (int c = 0; c < canvas.columns(); ++c) out += "─";
    const std::string first = label(xr.lo), last = label(xr.hi);
    out += '\n';
    out.append(margin + 2, ' ');
    out += first;
    const std::size_t span = std::size_t(canvas.columns());
    // The last label ends at the axis's right end; when the two labels do not fit, one space
    // separates them.
    out.append(span > first.size() + last.size() ? span - first.size() - last.size() : 1, ' ');
    out += last;
    return out;
}

}  // namespace zelto
