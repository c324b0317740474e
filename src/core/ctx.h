// The bar cursor: an instrument, a bar source, the current bar index and whether the walk
// has started. One cursor cell is shared by every Python Ctx, backtest and script object
// built on it; moving it through any of them moves it for all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/cell.h"
#include "core/numeric.h"
#include "core/ohlcv.h"
#include "core/sym.h"

namespace zelto {

struct CtxSkip {
    enum class Kind : unsigned char { End, Bars, BarIndex, OpenTimeEq, OpenTimeGeq };
    Kind kind = Kind::End;
    uint64_t count = 0;  ///< Bars: bars after the current one; BarIndex: the index
    DateTime time;       ///< OpenTimeEq / OpenTimeGeq
};

struct Ctx {
    Sym sym;
    std::unique_ptr<OhlcvSource> ohlcv;
    uint64_t bar_index = 0;
    bool is_initialized = false;

    Ctx(Sym s, std::unique_ptr<OhlcvSource> source) : sym(std::move(s)), ohlcv(std::move(source)) {}

    // The bar at bar_index (a copy); internal error when the source has none there.
    OhlcvBar bar() const;
    // The same and the source's length, read together.
    std::pair<OhlcvBar, std::size_t> bar_and_len() const;
    // The index a skip resolves to, never past the last bar.
    uint64_t skip_target(const CtxSkip& skip) const;
};

using CtxHandle = SharedCell<Ctx>;

// A new cursor on `ohlcv` (a new empty store when absent) with `sym` (the default Sym
// when absent). Returns the cursor handle and a handle on its store.
std::pair<CtxHandle, ArcOhlcv> new_ctx(std::optional<ArcOhlcv> ohlcv, std::optional<Sym> sym);

// The advance step: bar 0 first, then one bar on; empty at the end (nothing changes).
std::optional<uint64_t> ctx_next(const CtxHandle& ctx);
// The advance on the cursor itself, against its source's length `len`.
inline std::optional<uint64_t> ctx_advance(Ctx& ctx, std::size_t len) {
    const uint64_t candidate = ctx.is_initialized ? saturating_add_u64(ctx.bar_index, 1) : 0;
    if (candidate >= len) return std::nullopt;
    ctx.bar_index = candidate;
    ctx.is_initialized = true;
    return candidate;
}
// The advance step against the length `len` of the cursor's bar source, read by a caller
// that holds the store's read lock across its steps.
inline std::optional<uint64_t> ctx_next_within(const CtxHandle& ctx, std::size_t len) {
    return ctx_advance(*ctx.borrow_mut(), len);
}

// An independent cursor in a new cell: same symbol, position and a cloned bar source.
CtxHandle ctx_copy(const CtxHandle& ctx);

// The value behind the Python class Ctx.
struct PyCtx {
    CtxHandle ctx;
    ArcOhlcv ohlcv;

    // The cursor handle; the store handle is released.
    CtxHandle into_ctx() && { return std::move(ctx); }
};

}  // namespace zelto
