#include "runtime/script_ctx.h"

#include <tuple>

namespace zelto {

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
    update_builtins(bar, index, len);
}

}  // namespace zelto
