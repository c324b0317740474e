// One trading instruction for the current bar.
#pragma once

#include <optional>
#include <string>

namespace zelto {

enum class SignalKind : unsigned char {
    Size,       ///< trade `value` units: > 0 buys, < 0 sells
    EquityPct,  ///< target position as a fraction of equity: 1 fully long, -1 fully short
    Hold,       ///< no change
    CloseAll,   ///< close the whole position
};

struct Signal {
    SignalKind kind = SignalKind::Hold;
    double value = 0.0;
    std::optional<std::string> id;       ///< free label; the engine does not read it
    std::optional<std::string> comment;  ///< free note; the engine does not read it
};

}  // namespace zelto
