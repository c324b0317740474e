// A series-source input: one of the built-in float series by selector, or a list of
// numbers read by the bar's absolute index. Converted once, when the script is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/script_ctx.h"

namespace zelto {

// The codes follow the selector table, where ohlc4 comes before hlcc4.
enum class Selector : uint8_t { Open, High, Low, Close, Volume, Hl2, Hlc3, Ohlc4, Hlcc4 };

struct SeriesSource {
    bool is_list = false;
    Selector selector = Selector::Close;
    std::vector<double> list;  ///< element i is the value of bar i

    // The value for the bar of the context's last update; na past the list's end or on an
    // empty built-in series.
    double current_value(const ScriptCtx& ctx) const;
    // A history of the source's values, one per step: for a selector the built-in series it
    // reads, which the context appends on every step, element for element what a script
    // would keep of `current_value`; for a list `own`, to which the current value is
    // appended here.
    const FloatSeries& history(const ScriptCtx& ctx, FloatSeries& own) const;
    // The built-in series `current_value` reads: the selected one, none for a list.
    BuiltinSet builtins_read() const;
};

// Exact, case-sensitive match of the nine selector texts; any other text fails with the
// internal error "Unknown series selector: <text>".
SeriesSource parse_series_selector(std::string text);

}  // namespace zelto
