// The script context: a reading handle on the shared cursor and the thirteen built-in
// series that every script may read, appended from the cursor's current bar once per step.
// A script keeps only the built-in series its step reads; the others stay empty.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "core/ctx.h"
#include "runtime/backtest_hooks.h"
#include "runtime/series.h"

namespace zelto {

// The built-in series, as a set of flags.
enum class Builtin : uint16_t {
    Open = 1 << 0, High = 1 << 1, Low = 1 << 2, Close = 1 << 3, Volume = 1 << 4,
    Hl2 = 1 << 5, Hlc3 = 1 << 6, Hlcc4 = 1 << 7, Ohlc4 = 1 << 8,
    BarIndex = 1 << 9, LastBarIndex = 1 << 10, Time = 1 << 11, TimeClose = 1 << 12,
};
using BuiltinSet = uint16_t;
inline constexpr BuiltinSet no_builtins = 0;
inline constexpr BuiltinSet all_builtins = (1 << 13) - 1;
constexpr BuiltinSet reads(std::initializer_list<Builtin> series) {
    BuiltinSet set = 0;
    for (Builtin b : series) set |= BuiltinSet(b);
    return set;
}

struct ScriptCtx {
    CtxHandle ctx;                           ///< a second handle on the script state's cursor cell
    std::optional<BacktestHandle> backtest;  ///< always empty; nothing reads it
    FloatSeries open, high, low, close, volume, hl2, hlc3, hlcc4, ohlc4;
    IntSeries bar_index;       ///< never na
    IntSeries last_bar_index;  ///< of the store at each step; never na
    IntSeries time;            ///< open time in Unix milliseconds, na without one
    IntSeries time_close;      ///< close time in Unix milliseconds, na without one
    // The bar index and last bar index of the last update, kept or not: read by list
    // sources and by steps that need no history of them.
    uint64_t cached_bar_index = 0;
    int64_t cached_last_bar_index = 0;
    BuiltinSet kept = all_builtins;  ///< the series appended to; the others are never read

    explicit ScriptCtx(CtxHandle cursor) : ctx(std::move(cursor)) {}

    // Appends the cursor's current bar to the kept series; the cursor is not moved.
    // Fails (missing value) before touching any series when the cursor has no bar.
    void update_builtins();
    // The same for a bar the caller has read: the bar at the cursor's index `index` of a
    // store holding `len` bars.
    void update_builtins(const OhlcvBar& bar, uint64_t index, std::size_t len);
};

// The time in Unix milliseconds, na without one.
inline OptInt unix_millis_of(const OptDateTime& t) {
    if (!t) return std::nullopt;
    return t->unix_millis();
}

inline void ScriptCtx::update_builtins(const OhlcvBar& bar, uint64_t index, std::size_t len) {
    cached_bar_index = index;
    cached_last_bar_index = len == 0 ? 0 : int64_t(len - 1);
    const auto keeps = [this](Builtin b) { return (kept & BuiltinSet(b)) != 0; };
    // Most scripts read one or two of the thirteen: they are tested by group first.
    constexpr BuiltinSet fields = reads({Builtin::Open, Builtin::High, Builtin::Low, Builtin::Close, Builtin::Volume});
    constexpr BuiltinSet prices = reads({Builtin::Hl2, Builtin::Hlc3, Builtin::Hlcc4, Builtin::Ohlc4});
    if (kept & fields) {
        if (keeps(Builtin::Open)) open.push(bar.open);
        if (keeps(Builtin::High)) high.push(bar.high);
        if (keeps(Builtin::Low)) low.push(bar.low);
        if (keeps(Builtin::Close)) close.push(bar.close);
        if (keeps(Builtin::Volume)) volume.push(bar.volume);
    }
    if (kept & prices) {
        const double o = bar.open, h = bar.high, l = bar.low, c = bar.close;
        if (keeps(Builtin::Hl2)) hl2.push((h + l) * 0.5);
        if (keeps(Builtin::Hlc3)) hlc3.push(((h + l) + c) / 3);
        if (keeps(Builtin::Hlcc4)) hlcc4.push((((h + l) + c) + c) * 0.25);
        if (keeps(Builtin::Ohlc4)) ohlc4.push((((o + h) + l) + c) * 0.25);
    }
    if (kept & ~(fields | prices)) {
        if (keeps(Builtin::BarIndex)) bar_index.push(int64_t(index));
        if (keeps(Builtin::LastBarIndex)) last_bar_index.push(cached_last_bar_index);
        if (keeps(Builtin::Time)) time.push(unix_millis_of(bar.open_time));
        if (keeps(Builtin::TimeClose)) time_close.push(unix_millis_of(bar.close_time));
    }
}

}  // namespace zelto
