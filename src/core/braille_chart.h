// Line charts drawn with braille characters: each character cell holds 2 by 4 dots.
#pragma once

#include <string>
#include <vector>

namespace zelto {

struct ChartPoint {
    float x, y;
};

struct LineChart {
    int width = 120;  ///< in dots
    int height = 60;  ///< in dots
    float x_min = 0.0f, x_max = 1.0f;  ///< the horizontal range; the vertical one is fitted
    std::vector<ChartPoint> line;      ///< joined in order
};

// The chart with its axes and the labels of both ranges, without a final line feed.
// Points with a coordinate that is not a number, infinite, or outside the horizontal
// range are skipped; the vertical range is that of the points left, and a range of zero
// width (one point, a flat line, no point at all) is widened around its value.
std::string render_chart(const LineChart& chart);

}  // namespace zelto
