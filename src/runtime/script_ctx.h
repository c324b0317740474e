// The script context: a reading handle on the shared cursor and the thirteen built-in
// series that every script may read, appended from the cursor's current bar once per step.
#pragma once

#include <cstdint>
#include <optional>

#include "core/ctx.h"
#include "runtime/backtest_hooks.h"
#include "runtime/series.h"

namespace zelto {

struct ScriptCtx {
    CtxHandle ctx;                           ///< a second handle on the script state's cursor cell
    std::optional<BacktestHandle> backtest;  ///< always empty; nothing reads it
    FloatSeries open, high, low, close, volume, hl2, hlc3, hlcc4, ohlc4;
    IntSeries bar_index;       ///< never na
    IntSeries last_bar_index;  ///< of the store at each step; never na
    IntSeries time;            ///< open time in Unix milliseconds, na without one
    IntSeries time_close;      ///< close time in Unix milliseconds, na without one
    uint64_t cached_bar_index = 0;  ///< the cursor's index at the last update; read by list sources

    explicit ScriptCtx(CtxHandle cursor) : ctx(std::move(cursor)) {}

    // Room for `steps` more steps in every series.
    void reserve(std::size_t steps);
    // Appends the cursor's current bar to the thirteen series; the cursor is not moved.
    // Fails (missing value) before touching any series when the cursor has no bar.
    void update_builtins();
};

}  // namespace zelto
