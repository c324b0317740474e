/*
 * Converts instrument kinds to and from their text and debug forms through one name table, formats
 * a Sym for debug output, and builds four crypto presets quoted in USD.
 */
#include "core/sym.h"

#include "core/quoted_text.h"

namespace zelto {

namespace {

// Text and debug names of the named variants, in declared order.
struct KindName {
    const char* text;
    const char* debug;
};

// Indexed by SymKindTag, so the entries must stay in the enum's order, with Other left out.
constexpr KindName kind_names[] = {
    {"stock", "Stock"}, {"future", "Future"}, {"option", "Option"},
    {"forex", "Forex"}, {"crypto", "Crypto"}, {"unknown", "Unknown"},
};

// Other is the last tag, so its value is the count of named entries, 6.
constexpr int named_kinds = static_cast<int>(SymKindTag::Other);

// The presets differ only in exchange, base currency and steps; all quote in USD.
Sym crypto_usd(const char* exchange, const char* base, double min_tick, double min_qty, double price_scale) {
    Sym s;
    s.ticker = std::string(base) + "USD";
    s.prefix = exchange;
    // For BTC_USD this gives ticker_id "BITSTAMP:BTCUSD", and the next line gives id
    // "ZELTO__BITSTAMP:BTCUSD".
    s.ticker_id = *s.prefix + ":" + *s.ticker;
    s.id = "ZELTO__" + *s.ticker_id;
    s.kind = SymKind::make(SymKindTag::Crypto);
    s.min_tick = min_tick;
    s.min_qty = min_qty;
    s.currency = "USD";
    s.base_currency = base;
    s.price_scale = price_scale;
    s.point_value = 1.0;
    return s;
}

}  // namespace

std::string SymKind::to_string() const {
    // Other("stock") prints as "stock", which from_str reads back as Stock, not as Other.
    if (tag == SymKindTag::Other) return other;
    return kind_names[static_cast<int>(tag)].text;
}

SymKind SymKind::from_str(std::string_view text) {
    for (int i = 0; i < named_kinds; ++i)
        if (text == kind_names[i].text) return make(static_cast<SymKindTag>(i));
    return Other(std::string(text));
}

std::string SymKind::fmt_debug() const {
    if (tag != SymKindTag::Other) return kind_names[static_cast<int>(tag)].debug;
    std::string out = "Other(";
    // The text is quoted and escaped, so Other("x") shows its text inside double quotes.
    append_quoted_text(out, other);
    out += ')';
    return out;
}

std::string Sym::to_text() const {
    return "Sym(ticker_id=" + opt_text_debug(ticker_id) + ", id=" + opt_text_debug(id) + ", kind=" + kind.fmt_debug() +
           ")";
}

Sym Sym::BTC_USD() { return crypto_usd("BITSTAMP", "BTC", 1.0, 0.000001, 1.0); }
Sym Sym::ETH_USD() { return crypto_usd("BITSTAMP", "ETH", 0.1, 0.0001, 10.0); }
Sym Sym::SOL_USD() { return crypto_usd("BINANCE", "SOL", 0.01, 0.001, 100.0); }
Sym Sym::DOGE_USD() { return crypto_usd("BINANCE", "DOGE", 0.0001, 0.001, 10000.0); }

}  // namespace zelto
