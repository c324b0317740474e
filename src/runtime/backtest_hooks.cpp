#include "runtime/backtest_hooks.h"

#include "core/error.h"

// The engine lands in core/backtest.h; until then no handle can exist (nothing in the
// library sets one), and reaching a hook is a broken invariant.
#if __has_include("core/backtest.h")
#include "core/backtest.h"
#define ZELTO_HAVE_BACKTEST 1
#endif

namespace zelto {

void backtest_bar_open(const BacktestHandle& backtest) {
#ifdef ZELTO_HAVE_BACKTEST
    backtest.borrow_mut()->on_bar_open();
#else
    (void)backtest;
    fail_internal("a backtest handle is set, but this build has no backtest engine");
#endif
}

void backtest_bar_close(const BacktestHandle& backtest) {
#ifdef ZELTO_HAVE_BACKTEST
    backtest.borrow_mut()->on_bar_close();
#else
    (void)backtest;
    fail_internal("a backtest handle is set, but this build has no backtest engine");
#endif
}

}  // namespace zelto
