// Instruments: what a bar series is about, and the trading steps the backtester rounds to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/numeric.h"

namespace zelto {

enum class SymKindTag : unsigned char { Stock, Future, Option, Forex, Crypto, Unknown, Other };

struct SymKind {
    SymKindTag tag = SymKindTag::Unknown;
    std::string other;  ///< the text of `Other`; empty for every other variant

    static SymKind make(SymKindTag tag) { return SymKind{tag, {}}; }
    static SymKind Other(std::string text) { return SymKind{SymKindTag::Other, std::move(text)}; }

    // "crypto", or the text of `Other` itself.
    std::string to_string() const;
    // Exact, case-sensitive match of the six names; anything else is `Other`. Never fails.
    static SymKind from_str(std::string_view text);
    // "Crypto", `Other("x")`.
    std::string fmt_debug() const;
};

// A plain value, copied whenever it is handed over. Field order is the order of the
// Python attributes and of the dictionary forms.
struct Sym {
    std::optional<std::string> id;         ///< full identifier
    std::optional<std::string> ticker_id;  ///< exchange-qualified ticker, "PREFIX:TICKER"
    SymKind kind;
    double min_tick = NaN;  ///< price step
    double min_qty = NaN;   ///< quantity step
    std::optional<std::string> prefix;    ///< exchange prefix
    std::optional<std::string> currency;  ///< quote currency
    std::optional<std::string> base_currency;
    std::optional<std::string> ticker;  ///< ticker without prefix
    std::optional<std::string> country;
    double price_scale = NaN;  ///< used with min_qty to round sizes
    double point_value = NaN;
    std::optional<std::string> metadata;  ///< free text

    // "Sym(ticker_id=Some(\"X:Y\"), id=None, kind=Unknown)"
    std::string to_text() const;

    static Sym BTC_USD();
    static Sym ETH_USD();
    static Sym SOL_USD();
    static Sym DOGE_USD();
};

}  // namespace zelto
