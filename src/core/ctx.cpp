/*
 * Reads the cursor's current bar, resolves skips to bar indices, and creates, advances and copies
 * cursors. A read fails as an internal error when the source has no bar at the index. ctx_next
 * advances under a mutable borrow of the cell, so a nested borrow of the same cursor fails instead
 * of interleaving. ctx_copy gives the copy a cloned source and a new cell, so moving one cursor
 * leaves the other in place.
 */
#include "core/ctx.h"

#include <algorithm>

#include "core/error.h"
#include "core/numeric.h"

namespace zelto {

namespace {

[[noreturn]] void fail_no_bar() { fail_missing("the cursor has no bar at its bar index"); }

}  // namespace

OhlcvBar Ctx::bar() const {
    std::optional<OhlcvBar> b = ohlcv->get(std::size_t(bar_index));
    if (!b) fail_no_bar();
    return *b;
}

std::pair<OhlcvBar, std::size_t> Ctx::bar_and_len() const {
    auto [b, len] = ohlcv->get_with_len(std::size_t(bar_index));
    if (!b) fail_no_bar();
    return {*b, len};
}

uint64_t Ctx::skip_target(const CtxSkip& skip) const {
    const std::size_t len = ohlcv->len();
    // No last bar on an empty source: stay at 0, where advances report the end and
    // reading the bar fails.
    if (len == 0) return 0;
    const uint64_t last = len - 1;
    uint64_t raw = last;
    switch (skip.kind) {
        case CtxSkip::Kind::End: break;
        // Bars saturates instead of wrapping. The clamp below applies to every kind, so a count or
        // an index past the end, or a search with no match, lands on the last bar.
        case CtxSkip::Kind::Bars: raw = saturating_add_u64(bar_index, skip.count); break;
        case CtxSkip::Kind::BarIndex: raw = skip.count; break;
        case CtxSkip::Kind::OpenTimeEq: raw = ohlcv->find_open_time_eq(skip.time).value_or(last); break;
        case CtxSkip::Kind::OpenTimeGeq: raw = ohlcv->find_open_time_geq(skip.time).value_or(last); break;
    }
    return std::min(last, raw);
}

std::pair<CtxHandle, ArcOhlcv> new_ctx(std::optional<ArcOhlcv> ohlcv, std::optional<Sym> sym) {
    ArcOhlcv store = ohlcv ? std::move(*ohlcv) : ArcOhlcv();
    // The cursor gets its own clone of the store's source, and the store handle is returned beside
    // it.
    CtxHandle ctx(Ctx(sym ? std::move(*sym) : Sym{}, store.clone_box()), "cursor");
    return {std::move(ctx), std::move(store)};
}

std::optional<uint64_t> ctx_next(const CtxHandle& handle) {
    auto ctx = handle.borrow_mut();
    return ctx_advance(*ctx, ctx->ohlcv->len());
}

CtxHandle ctx_copy(const CtxHandle& handle) {
    auto ctx = handle.borrow();
    Ctx copy(ctx->sym, ctx->ohlcv->clone_box());
    copy.bar_index = ctx->bar_index;
    copy.is_initialized = ctx->is_initialized;
    return CtxHandle(std::move(copy), "cursor");
}

}  // namespace zelto
