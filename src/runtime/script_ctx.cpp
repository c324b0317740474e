#include "runtime/script_ctx.h"

#include <tuple>

namespace zelto {

namespace {

OptInt millis(const OptDateTime& t) {
    if (!t) return std::nullopt;
    return t->unix_millis();
}

}  // namespace

void ScriptCtx::reserve(std::size_t steps) {
    for (FloatSeries* s : {&open, &high, &low, &close, &volume, &hl2, &hlc3, &hlcc4, &ohlc4}) s->reserve(steps);
    for (IntSeries* s : {&bar_index, &last_bar_index, &time, &time_close}) s->reserve(steps);
}

void ScriptCtx::update_builtins() {
    OhlcvBar bar;
    uint64_t index;
    std::size_t len;
    {
        // One shared borrow for the reads, and one store lock for the bar and the length:
        // the cell is held for writing only inside an advance or a skip, neither of which
        // runs a step.
        auto c = ctx.borrow();
        std::tie(bar, len) = c->bar_and_len();
        index = c->bar_index;
    }
    cached_bar_index = index;
    const double o = bar.open, h = bar.high, l = bar.low, c = bar.close;
    open.push(o);
    high.push(h);
    low.push(l);
    close.push(c);
    volume.push(bar.volume);
    hl2.push((h + l) * 0.5);
    hlc3.push(((h + l) + c) / 3);
    hlcc4.push((((h + l) + c) + c) * 0.25);
    ohlc4.push((((o + h) + l) + c) * 0.25);
    bar_index.push(int64_t(index));
    last_bar_index.push(len == 0 ? 0 : int64_t(len - 1));
    time.push(millis(bar.open_time));
    time_close.push(millis(bar.close_time));
}

}  // namespace zelto
