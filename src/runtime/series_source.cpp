/*
 * Turns a series-source input into per-bar values. A source is either a selector naming one of the
 * context's built-in price series, or a list read at each bar's absolute index. `builtins_read`
 * tells the script which built-in series to keep for the source, and `parse_series_selector`
 * builds a selector source from its text.
 */
#include "runtime/series_source.h"

#include "core/error.h"

namespace zelto {

namespace {

// Each text's position is cast to its Selector by `parse_series_selector`, so this order must
// follow the enum's.
const char* const selector_texts[] = {"open", "high", "low", "close", "volume", "hl2", "hlc3", "ohlc4", "hlcc4"};

const FloatSeries& selected(const ScriptCtx& c, Selector s) {
    switch (s) {
        case Selector::Open: return c.open;
        case Selector::High: return c.high;
        case Selector::Low: return c.low;
        case Selector::Close: return c.close;
        case Selector::Volume: return c.volume;
        case Selector::Hl2: return c.hl2;
        case Selector::Hlc3: return c.hlc3;
        case Selector::Ohlc4: return c.ohlc4;
        case Selector::Hlcc4: return c.hlcc4;
    }
    return c.close;
}

}  // namespace

double SeriesSource::current_value(const ScriptCtx& ctx) const {
    if (!is_list) return selected(ctx, selector).last();
    const uint64_t i = ctx.cached_bar_index;
    // The list is read at the bar's absolute index, so a list of 3 read at bar 5 yields NaN.
    return i < list.size() ? list[std::size_t(i)] : NaN;
}

const FloatSeries& SeriesSource::history(const ScriptCtx& ctx, FloatSeries& own) const {
    if (!is_list) return selected(ctx, selector);
    // A list source appends to the caller's series on every call, so calling it once per step
    // keeps one element per bar.
    own.push(current_value(ctx));
    return own;
}

BuiltinSet SeriesSource::builtins_read() const {
    // A list source reads no built-in series, so it adds nothing to the kept set.
    if (is_list) return no_builtins;
    switch (selector) {
        case Selector::Open: return reads({Builtin::Open});
        case Selector::High: return reads({Builtin::High});
        case Selector::Low: return reads({Builtin::Low});
        case Selector::Close: return reads({Builtin::Close});
        case Selector::Volume: return reads({Builtin::Volume});
        case Selector::Hl2: return reads({Builtin::Hl2});
        case Selector::Hlc3: return reads({Builtin::Hlc3});
        case Selector::Ohlc4: return reads({Builtin::Ohlc4});
        case Selector::Hlcc4: return reads({Builtin::Hlcc4});
    }
    return all_builtins;
}

SeriesSource parse_series_selector(std::string text) {
    for (uint8_t code = 0; code < std::size(selector_texts); ++code)
        if (text == selector_texts[code]) return SeriesSource{false, Selector(code), {}};
    fail_internal("Unknown series selector: " + text);
}

}  // namespace zelto
