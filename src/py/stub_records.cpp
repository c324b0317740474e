// The records, in load order: each class record is followed by its methods record, and
// the function records come last.
#include "py/stub_records.h"

#include <algorithm>
#include <cstddef>

#include "py/classes.h"

namespace zelto::py::stub {

namespace {

// Types: one describing function per distinct type, built from these pieces.

template <std::size_t N>
struct Name {
    // Holds a string literal, terminator included, so it can serve as a class-type template
    // argument; N counts the terminator, so "float" gives N = 6.
    char text[N];
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// A type with no type arguments: its text as written, plus one import when module is not empty.
template <Name text, Name module = "">
struct Leaf {
    static TypeText describe() {
        // An empty module means a builtin name such as float or None, which needs no import.
        if (module.text[0] == '\0') return {text.text, {}};
        return {text.text, {module.text}};
    }
};

using Float = Leaf<"float">;
using Int = Leaf<"int">;
using Bool = Leaf<"bool">;
using Str = Leaf<"str">;
using NoneType = Leaf<"None">;
using Slice = Leaf<"slice">;
using Any = Leaf<"typing.Any", "typing">;
using DateTime = Leaf<"datetime.datetime", "datetime">;
using TimeDelta = Leaf<"datetime.timedelta", "datetime">;
using DataFrame = Leaf<"pandas.DataFrame", "pandas">;
// This library's classes: bare class name as text, with zelto_core as the import.
template <Name name>
using Class = Leaf<name, "zelto_core">;

// Keeps imports sorted and free of duplicates: lower_bound finds where the module belongs, and it
// is inserted only if not already there; adding "typing" to ["datetime", "typing"] changes
// nothing.
void add_import(std::vector<std::string>& imports, const std::string& module) {
    auto at = std::lower_bound(imports.begin(), imports.end(), module);
    if (at == imports.end() || *at != module) imports.insert(at, module);
}

// `open` + the arguments' texts joined by ", " + "]", with the arguments' imports and
// `module` (if any).
template <Name open, Name module, class... Xs>
struct Generic {
    // Describes each argument in template order and joins them. Mapping<Int, Signal> gives
    // "typing.Mapping[int, Signal]" with imports ["typing", "zelto_core"]: int adds none, Signal
    // adds zelto_core, then typing is added by the generic itself.
    static TypeText describe() {
        TypeText t{open.text, {}};
        bool first = true;
        // Each argument's description is built once into the braced list, then copied into x.
        for (TypeText x : {Xs::describe()...}) {
            if (!first) t.text += ", ";
            first = false;
            t.text += x.text;
            for (const std::string& m : x.imports) add_import(t.imports, m);
        }
        t.text += "]";
        // Pair passes an empty module because tuple is a builtin, so only its arguments' imports
        // remain.
        if (module.text[0] != '\0') add_import(t.imports, module.text);
        return t;
    }
};

template <class X>
using Optional = Generic<"typing.Optional[", "typing", X>;
template <class X>
using Sequence = Generic<"typing.Sequence[", "typing", X>;
template <class K, class V>
using Mapping = Generic<"typing.Mapping[", "typing", K, V>;
template <class X>
using List = Generic<"builtins.list[", "builtins", X>;
template <class X, class Y>
using Pair = Generic<"tuple[", "", X, Y>;

// One function per distinct type: records hold only its pointer, and the text is built when that
// pointer is called.
template <class T>
TypeText describe_stub_type() {
    return T::describe();
}

template <class T>
constexpr TypeFn type = &describe_stub_type<T>;

using Ohlcv = Class<"Ohlcv">;
using OhlcvBar = Class<"OhlcvBar">;
using Timeframe = Class<"Timeframe">;
using Sym = Class<"Sym">;
using SymKind = Class<"SymKind">;
using Ctx = Class<"Ctx">;
using CtxSkip = Class<"CtxSkip">;
using Signal = Class<"Signal">;
using Trade = Class<"Trade">;
using TradeEvent = Class<"TradeEvent">;
using TradeDirection = Class<"TradeDirection">;
using Backtest = Class<"Backtest">;

// Shorthands for the types most records use, each a pointer to its describing function.
constexpr TypeFn f64 = type<Float>, i64 = type<Int>, boolean = type<Bool>, str = type<Str>, none = type<NoneType>,
                 any = type<Any>;
// opt_time is "typing.Optional[datetime.datetime]" with imports datetime and typing.
constexpr TypeFn opt_str = type<Optional<Str>>, opt_f64 = type<Optional<Float>>, opt_time = type<Optional<DateTime>>;
// List<Float> reads "builtins.list[float]" and imports builtins.
constexpr TypeFn f64_list = type<List<Float>>;

// Default values shown in signatures: None, False, and 1000.0 for initial capital.
const Default none_default{Default::Kind::None};
const Default false_default{Default::Kind::False};
const Default capital_default{Default::Kind::Float, 1000.0};

// listed and defaulted set the argument's mark; defaulted also points at a Default, which must
// outlive the record, hence the namespace-scope constants above.
constexpr Arg listed(const char* name, TypeFn t) { return {name, t, Mark::Listed}; }
constexpr Arg defaulted(const char* name, TypeFn t, const Default& d) { return {name, t, Mark::ListedWithDefault, &d}; }

// A method without arguments, and a static one.
constexpr Method plain(const char* name, TypeFn returns) { return {name, {}, returns}; }
// The trailing true marks the method static, as the braced records with a fourth value true do.
constexpr Method plain_static(const char* name, TypeFn returns) { return {name, {}, returns, true}; }

// Arguments shared by several records.
const Arg count_arg[] = {{"count", i64}};
// Shared by the Timeframe unit constructors below.
const Arg value_arg[] = {{"value", i64}};
const Arg kind_arg[] = {{"kind", str}};
const Arg skip_arg[] = {{"skip", type<CtxSkip>}};
const Arg rfr_arg[] = {{"rfr", f64}};
const Arg any_obj_arg[] = {{"obj", any}};
const Arg path_arg[] = {{"path", str}};
const Arg bars_seq_arg[] = {{"bars", type<Sequence<OhlcvBar>>}};
const Arg path_timeframe_args[] = {listed("path", str),
                                   defaulted("timeframe", type<Optional<Timeframe>>, none_default)};
const Arg returns_rate_args[] = {{"returns", type<Sequence<Float>>}, {"risk_free_rate", f64}};

// Setter records: one argument named like the attribute, of the getter's type.
#define STUB_SETTER_ARG(attr, t) const Arg set_##attr##_arg[] = {{#attr, t}};
// STUB_SETTER names the method py_set_<attr>, takes the array set_<attr>_arg and returns None, so
// a STUB_SETTER_ARG for that attribute must appear earlier in the file.
#define STUB_SETTER(attr) Method{"py_set_" #attr, set_##attr##_arg, none}

// Ohlcv

const Registered<ClassRecord> ohlcv_class_record{{&ohlcv_class, "Ohlcv"}};

// The Ohlcv columns are lists; open_time and close_time allow None per bar.
const Getter ohlcv_getters[] = {
    {"timeframe", type<Timeframe>}, {"open_time", type<List<Optional<DateTime>>>},
    {"close_time", type<List<Optional<DateTime>>>}, {"open", f64_list}, {"high", f64_list}, {"low", f64_list},
    {"close", f64_list}, {"volume", f64_list}, {"bars", type<List<OhlcvBar>>},
};
STUB_SETTER_ARG(timeframe, type<Timeframe>)
const Arg index_arg[] = {{"index", i64}};
const Arg slice_arg[] = {{"slice", type<Slice>}};
const Arg other_ohlcv_arg[] = {{"other", type<Ohlcv>}};
const Arg resample_args[] = {{"timeframe", type<Timeframe>}, {"align_utc", boolean}};
const Arg ascending_arg[] = {{"ascending", boolean}};
const Arg bar_arg[] = {{"bar", type<OhlcvBar>}};
const Arg from_pandas_args[] = {listed("df", any), defaulted("timeframe", type<Optional<Timeframe>>, none_default)};
// from_bars, from_pandas, read_csv and read_parquet are static; the rest take the instance.
const Method ohlcv_methods[] = {
    {"from_bars", bars_seq_arg, type<Ohlcv>, true},
    STUB_SETTER(timeframe),
    {"__getitem__", index_arg, type<Optional<OhlcvBar>>},
    plain("__len__", i64),
    {"slice", slice_arg, type<Ohlcv>},
    {"head", count_arg, type<Ohlcv>},
    {"tail", count_arg, type<Ohlcv>},
    plain("copy", type<Ohlcv>),
    {"extend", other_ohlcv_arg, none},
    {"resample", resample_args, type<Ohlcv>},
    {"sort", ascending_arg, none},
    plain("reverse", none),
    plain("clear", none),
    plain("pop", type<Optional<OhlcvBar>>),
    plain("shift", type<Optional<OhlcvBar>>),
    {"push", bar_arg, none},
    {"push_many", bars_seq_arg, none},
    {"from_pandas", from_pandas_args, type<Ohlcv>, true},
    plain("to_pandas", type<DataFrame>),
    {"read_csv", path_timeframe_args, type<Ohlcv>, true},
    {"read_parquet", path_timeframe_args, type<Ohlcv>, true},
    {"write_csv", path_arg, none},
    {"write_parquet", path_arg, none},
    plain("sanity_check", type<Pair<Bool, List<Str>>>),
    plain("ref", type<Ohlcv>),
};
// Registered right after ohlcv_class_record, keeping the class-then-methods load order.
const Registered<MethodsRecord> ohlcv_methods_record{{&ohlcv_class, ohlcv_getters, ohlcv_methods, true}};

// OhlcvBar

const Registered<ClassRecord> ohlcv_bar_class_record{{&ohlcv_bar_class, "OhlcvBar"}};

const Getter ohlcv_bar_getters[] = {
    {"open_time", opt_time}, {"close_time", opt_time}, {"open", f64}, {"high", f64},
    {"low", f64},            {"close", f64},           {"volume", f64},
};
// Every constructor argument is optional and defaults to None, so OhlcvBar() takes no arguments.
const Arg ohlcv_bar_constructor[] = {
    defaulted("open_time", opt_time, none_default), defaulted("close_time", opt_time, none_default),
    defaulted("open", opt_f64, none_default),       defaulted("high", opt_f64, none_default),
    defaulted("low", opt_f64, none_default),        defaulted("close", opt_f64, none_default),
    defaulted("volume", opt_f64, none_default),
};
// Setter arrays take the getter's types: the times optional, the prices plain floats.
STUB_SETTER_ARG(open_time, opt_time)
STUB_SETTER_ARG(close_time, opt_time)
STUB_SETTER_ARG(open, f64)
STUB_SETTER_ARG(high, f64)
STUB_SETTER_ARG(low, f64)
STUB_SETTER_ARG(close, f64)
STUB_SETTER_ARG(volume, f64)
const Arg other_bar_arg[] = {{"other", type<OhlcvBar>}};
const Method ohlcv_bar_methods[] = {
    plain("__str__", str),
    plain("__repr__", str),
    STUB_SETTER(open_time),
    STUB_SETTER(close_time),
    STUB_SETTER(open),
    STUB_SETTER(high),
    STUB_SETTER(low),
    STUB_SETTER(close),
    STUB_SETTER(volume),
    {"merge", other_bar_arg, type<OhlcvBar>},
    plain("to_dict", any),
    {"from_dict", any_obj_arg, type<OhlcvBar>, true},
};
// The fifth value is the constructor's argument list; records with three values list no
// constructor.
const Registered<MethodsRecord> ohlcv_bar_methods_record{
    {&ohlcv_bar_class, ohlcv_bar_getters, ohlcv_bar_methods, true, ohlcv_bar_constructor}};

// Signal

const Registered<ClassRecord> signal_class_record{{&signal_class, "Signal"}};

// The same two texts signal_class exposes as properties.
const Getter signal_getters[] = {{"id", opt_str}, {"comment", opt_str}};
const Arg size_arg[] = {{"size", f64}};
const Arg equity_pct_arg[] = {{"equity_pct", f64}};
// set_id_arg is also used by the Sym setter for id below, so it must keep the opt_str type that
// both classes need.
STUB_SETTER_ARG(id, opt_str)
STUB_SETTER_ARG(comment, opt_str)
const Method signal_methods[] = {
    plain_static("Hold", type<Signal>),
    {"Size", size_arg, type<Signal>, true},
    {"EquityPct", equity_pct_arg, type<Signal>, true},
    plain_static("CloseAll", type<Signal>),
    plain_static("Long", type<Signal>),
    plain_static("Short", type<Signal>),
    STUB_SETTER(id),
    STUB_SETTER(comment),
};
// Signal has no constructor record: it is built only through its static factories.
const Registered<MethodsRecord> signal_methods_record{{&signal_class, signal_getters, signal_methods}};

// Trade, TradeEvent, TradeDirection

const Method to_dict_method[] = {plain("to_dict", any)};

// Trade and TradeEvent share the single to_dict method record.
const Registered<ClassRecord> trade_class_record{{&trade_class, "Trade"}};
const Getter trade_getters[] = {
    {"size", f64},
    {"entry", type<Optional<TradeEvent>>},
    {"exit", type<Optional<TradeEvent>>},
    {"pnl", f64},
    {"direction", type<TradeDirection>},
    {"is_active", boolean},
    {"is_closed", boolean},
};
// Trade's getters are read-only: the record lists no setters.
const Registered<MethodsRecord> trade_methods_record{{&trade_class, trade_getters, to_dict_method}};

const Registered<ClassRecord> trade_event_class_record{{&trade_event_class, "TradeEvent"}};
const Getter trade_event_getters[] = {
    {"id", opt_str}, {"order_bar_index", i64}, {"fill_bar_index", i64}, {"price", f64}, {"comment", opt_str},
};
const Registered<MethodsRecord> trade_event_methods_record{{&trade_event_class, trade_event_getters, to_dict_method}};

// The variant names, in the order they are listed in the stub.
const char* const trade_direction_variants[] = {"Long", "Short"};
// An enum record names its variants instead of listing getters and methods.
const Registered<EnumRecord> trade_direction_record{
    {&trade_direction_class, "TradeDirection", "", trade_direction_variants}};

// CtxSkip

const Registered<ClassRecord> ctx_skip_class_record{{&ctx_skip_class, "CtxSkip"}};

// Named bars, not count, so the stub matches CtxSkip.bars(bars).
const Arg skip_bars_arg[] = {{"bars", i64}};
const Arg bar_index_arg[] = {{"bar_index", i64}};
const Arg open_time_arg[] = {{"open_time", type<DateTime>}};
const Method ctx_skip_methods[] = {
    plain_static("end", type<CtxSkip>),
    {"bars", skip_bars_arg, type<CtxSkip>, true},
    {"bar_index", bar_index_arg, type<CtxSkip>, true},
    {"open_time_eq", open_time_arg, type<CtxSkip>, true},
    {"open_time_geq", open_time_arg, type<CtxSkip>, true},
};
// CtxSkip has no getters, shown by the empty braces; all its methods are static constructors.
const Registered<MethodsRecord> ctx_skip_methods_record{{&ctx_skip_class, {}, ctx_skip_methods}};

// Ctx

const Registered<ClassRecord> ctx_class_record{{&ctx_class, "Ctx"}};

const Getter ctx_getters[] = {
    {"bar_index", i64}, {"bar", type<OhlcvBar>}, {"is_initialized", boolean}, {"sym", type<Sym>},
    {"ohlcv", type<Ohlcv>},
};
// Both Ctx constructor arguments are optional and default to None.
const Arg ctx_constructor[] = {
    defaulted("ohlcv", type<Optional<Ohlcv>>, none_default),
    defaulted("sym", type<Optional<Sym>>, none_default),
};
// next is typed Optional[int] while __next__ is typed int.
const Method ctx_methods[] = {
    plain("copy", type<Ctx>),         plain("reset", none),  plain("next", type<Optional<Int>>),
    plain("__len__", i64),            plain("__next__", i64), plain("__iter__", type<Ctx>),
    {"skip", skip_arg, none},         plain("ref", type<Ctx>),
};
const Registered<MethodsRecord> ctx_methods_record{{&ctx_class, ctx_getters, ctx_methods, true, ctx_constructor}};

// Backtest

const Registered<ClassRecord> backtest_class_record{{&backtest_class, "Backtest"}};

const Getter backtest_getters[] = {
    {"initial_capital", f64},
    {"process_orders_on_close", boolean},
    {"ctx", type<Ctx>},
    {"equity", f64},
    {"equity_list", f64_list},
    {"net_equity", f64},
    {"net_equity_list", f64_list},
    {"pnl_list", f64_list},
    {"open_profit", f64},
    {"net_profit", f64},
    {"net_profit_pct", f64},
    {"gross_profit", f64},
    {"gross_profit_pct", f64},
    {"gross_loss", f64},
    {"gross_loss_pct", f64},
    {"win_rate", f64},
    {"profit_factor", f64},
    {"avg_trade", f64},
    {"avg_winning_trade", f64},
    {"avg_losing_trade", f64},
    {"avg_win_loss_ratio", f64},
    {"returns_list", f64_list},
    {"position_size", f64},
    {"open_trades", type<List<Trade>>},
    {"closed_trades", type<List<Trade>>},
    {"trades", type<List<Trade>>},
};
// Only ctx must be given; initial_capital defaults to 1000.0 and both flags to False.
const Arg backtest_constructor[] = {
    listed("ctx", type<Ctx>),
    defaulted("initial_capital", f64, capital_default),
    defaulted("process_orders_on_close", boolean, false_default),
    defaulted("debug", boolean, false_default),
};
const Arg signal_arg[] = {{"signal", type<Signal>}};
// Items may be None, which extract_signal_list_argument skips while still counting their
// positions.
const Arg signal_seq_arg[] = {{"signals", type<Sequence<Optional<Signal>>>}};
// Maps a bar index to the Signal for that bar.
const Arg signal_map_arg[] = {{"signals", type<Mapping<Int, Signal>>}};
const Method backtest_methods[] = {
    {"sharpe_ratio", rfr_arg, f64},
    {"sortino_ratio", rfr_arg, f64},
    plain("on_bar_open", none),
    plain("on_bar_close", none),
    {"signal", signal_arg, none},
    {"signal_list", signal_seq_arg, none},
    {"signal_dict", signal_map_arg, none},
    {"skip", skip_arg, none},
    plain("__len__", i64),
    plain("__next__", i64),
    plain("__iter__", type<Backtest>),
    plain("to_pine", str),
    plain("display", none),
};
const Registered<MethodsRecord> backtest_methods_record{
    {&backtest_class, backtest_getters, backtest_methods, true, backtest_constructor}};

// Timeframe

const Registered<ClassRecord> timeframe_class_record{{&timeframe_class, "Timeframe"}};

// Each unit is optional per timeframe; unknown and duration are always present.
const Getter timeframe_getters[] = {
    {"years", type<Optional<Int>>},   {"months", type<Optional<Int>>}, {"weeks", type<Optional<Int>>},
    {"days", type<Optional<Int>>},    {"hours", type<Optional<Int>>},  {"minutes", type<Optional<Int>>},
    {"seconds", type<Optional<Int>>}, {"ticks", type<Optional<Int>>},  {"ranges", type<Optional<Int>>},
    {"unknown", boolean},             {"duration", type<TimeDelta>},
};
const Arg timeframe_text_arg[] = {{"timeframe", str}};
const Arg duration_arg[] = {{"duration", type<TimeDelta>}};
// All unit constructors are static and share value_arg, so each takes one integer named value.
const Method timeframe_methods[] = {
    plain("__str__", str),
    {"from_str", timeframe_text_arg, type<Timeframe>, true},
    plain("__repr__", str),
    {"Years", value_arg, type<Timeframe>, true},
    {"Months", value_arg, type<Timeframe>, true},
    {"Weeks", value_arg, type<Timeframe>, true},
    {"Days", value_arg, type<Timeframe>, true},
    {"Hours", value_arg, type<Timeframe>, true},
    {"Minutes", value_arg, type<Timeframe>, true},
    {"Seconds", value_arg, type<Timeframe>, true},
    {"Ticks", value_arg, type<Timeframe>, true},
    {"Ranges", value_arg, type<Timeframe>, true},
    plain_static("Unknown", type<Timeframe>),
    {"from_duration", duration_arg, type<Timeframe>, true},
};
const Registered<MethodsRecord> timeframe_methods_record{{&timeframe_class, timeframe_getters, timeframe_methods}};

// Sym

const Registered<ClassRecord> sym_class_record{{&sym_class, "Sym"}};

// Most Sym texts are optional; the numeric fields are plain floats.
const Getter sym_getters[] = {
    {"id", opt_str},        {"ticker_id", opt_str},     {"kind", type<SymKind>},  {"min_tick", f64},
    {"min_qty", f64},       {"prefix", opt_str},        {"currency", opt_str},    {"base_currency", opt_str},
    {"ticker", opt_str},    {"country", opt_str},       {"price_scale", f64},     {"point_value", f64},
    {"metadata", opt_str},
};
// No STUB_SETTER_ARG for id here: STUB_SETTER(id) below uses set_id_arg from the Signal section.
STUB_SETTER_ARG(ticker_id, opt_str)
STUB_SETTER_ARG(kind, type<SymKind>)
STUB_SETTER_ARG(min_tick, f64)
STUB_SETTER_ARG(min_qty, f64)
STUB_SETTER_ARG(prefix, opt_str)
STUB_SETTER_ARG(currency, opt_str)
STUB_SETTER_ARG(base_currency, opt_str)
STUB_SETTER_ARG(ticker, opt_str)
STUB_SETTER_ARG(country, opt_str)
STUB_SETTER_ARG(price_scale, f64)
STUB_SETTER_ARG(point_value, f64)
STUB_SETTER_ARG(metadata, opt_str)
const Arg dict_arg[] = {{"dict", any}};
// Setters in the same order as the getters, starting after kind-free id; the four pair
// constructors are static and take no arguments.
const Method sym_methods[] = {
    plain("__str__", str),
    plain("__repr__", str),
    STUB_SETTER(id),
    STUB_SETTER(ticker_id),
    STUB_SETTER(kind),
    STUB_SETTER(min_tick),
    STUB_SETTER(min_qty),
    STUB_SETTER(prefix),
    STUB_SETTER(currency),
    STUB_SETTER(base_currency),
    STUB_SETTER(ticker),
    STUB_SETTER(country),
    STUB_SETTER(price_scale),
    STUB_SETTER(point_value),
    STUB_SETTER(metadata),
    {"from_dict", dict_arg, type<Sym>, true},
    plain("to_dict", any),
    plain_static("BTC_USD", type<Sym>),
    plain_static("ETH_USD", type<Sym>),
    plain_static("SOL_USD", type<Sym>),
    plain_static("DOGE_USD", type<Sym>),
};
const Registered<MethodsRecord> sym_methods_record{{&sym_class, sym_getters, sym_methods, true}};

// SymKind

const Registered<ClassRecord> sym_kind_class_record{{&sym_kind_class, "SymKind"}};

// from_str and Other both take kind_arg, a single string named kind.
const Method sym_kind_methods[] = {
    plain("__str__", str),
    plain("__repr__", str),
    {"from_str", kind_arg, type<SymKind>, true},
    plain_static("Stock", type<SymKind>),
    plain_static("Future", type<SymKind>),
    plain_static("Option", type<SymKind>),
    plain_static("Forex", type<SymKind>),
    plain_static("Crypto", type<SymKind>),
    plain_static("Unknown", type<SymKind>),
    {"Other", kind_arg, type<SymKind>, true},
};
// SymKind has no getters; it is shown only through its methods.
const Registered<MethodsRecord> sym_kind_methods_record{{&sym_kind_class, {}, sym_kind_methods}};

#undef STUB_SETTER
#undef STUB_SETTER_ARG

// Functions

const Arg zip_args[] = {
    defaulted("open_time", type<Optional<Sequence<Optional<DateTime>>>>, none_default),
    defaulted("close_time", type<Optional<Sequence<Optional<DateTime>>>>, none_default),
    defaulted("open", type<Optional<Sequence<Float>>>, none_default),
    defaulted("high", type<Optional<Sequence<Float>>>, none_default),
    defaulted("low", type<Optional<Sequence<Float>>>, none_default),
    defaulted("close", type<Optional<Sequence<Float>>>, none_default),
    defaulted("volume", type<Optional<Sequence<Float>>>, none_default),
};
// order_size_for_equity_pct and order_size list the same inputs in different orders; each record
// keeps its own function's order.
const Arg size_for_equity_pct_args[] = {{"equity_pct", f64},       {"equity", f64},      {"current_position", f64},
                                        {"instrument_price", f64}, {"point_value", f64}, {"exchange_rate", f64}};
const Arg order_size_args[] = {
    {"equity_pct", f64}, {"equity", f64}, {"exchange_rate", f64}, {"instrument_price", f64}, {"point_value", f64}};
// validate_contracts returns bool, unlike the float-returning rounding helpers that follow.
const Arg validate_contracts_args[] = {{"size", f64}, {"min_qty", f64}};
const Arg round_contracts_args[] = {{"size", f64}, {"min_qty", f64}, {"price_scale", f64}};
const Arg round_to_min_tick_args[] = {{"value", f64}, {"min_tick", f64}};
const Arg f1_args[] = {{"precision", f64}, {"recall", f64}};
const Arg recall_args[] = {{"tp_count", f64}, {"fn_count", f64}};
const Arg precision_args[] = {{"tp_count", f64}, {"fp_count", f64}};
const Arg accuracy_args[] = {{"tp_count", f64}, {"fp_count", f64}, {"fn_count", f64}, {"tn_count", f64}};
const Arg short_pct_args[] = {{"short_net_profit", f64}, {"initial_capital", f64}};
const Arg long_pct_args[] = {{"long_net_profit", f64}, {"initial_capital", f64}};
const Arg gross_loss_pct_args[] = {{"gross_loss", f64}, {"initial_capital", f64}};
const Arg gross_profit_pct_args[] = {{"gross_profit", f64}, {"initial_capital", f64}};
const Arg net_profit_pct_args[] = {{"net_profit", f64}, {"initial_capital", f64}};
const Arg omega_args[] = {{"positive_returns_sum", f64}, {"negative_returns_sum", f64}, {"risk_free_rate", f64}};
const Arg sortino_args[] = {{"mean_returns", f64}, {"negative_returns_stdev", f64}, {"risk_free_rate", f64}};
const Arg sharpe_args[] = {{"mean_returns", f64}, {"std_returns", f64}, {"risk_free_rate", f64}};
const Arg win_loss_args[] = {{"avg_winning_trade", f64}, {"avg_losing_trade", f64}};
const Arg avg_losing_args[] = {{"gross_loss", f64}, {"losing_trades", i64}};
const Arg avg_winning_args[] = {{"gross_profit", f64}, {"winning_trades", i64}};
const Arg avg_trade_args[] = {{"net_profit", f64}, {"closed_trades", i64}};
const Arg win_rate_args[] = {{"profitable_trades", i64}, {"total_trades", i64}};
const Arg long_ratio_args[] = {{"long_net_profit", f64}, {"short_net_profit", f64}};
const Arg profit_factor_args[] = {{"gross_profit", f64}, {"gross_loss", f64}};
const Arg pnl_args[] = {{"qty", f64}, {"entry_price", f64}, {"current_price", f64}};
const Arg expectancy_score_args[] = {{"expectancy", f64}, {"opportunity_bars", f64}};
// expectancy takes the whole sequence of pnl values rather than precomputed sums.
const Arg expectancy_args[] = {{"pnl", type<Sequence<Float>>}};

using Function = Registered<FunctionRecord>;
// Function records are loaded last, after every class and methods record; each names the function,
// its arguments and its return type.
const Function zip_record{{"py_zip_ohlcv_bars", zip_args, type<List<OhlcvBar>>}};
const Function size_for_equity_pct_record{{"order_size_for_equity_pct", size_for_equity_pct_args, f64}};
const Function order_size_record{{"order_size", order_size_args, f64}};
const Function validate_contracts_record{{"validate_contracts", validate_contracts_args, boolean}};
const Function round_contracts_record{{"round_contracts", round_contracts_args, f64}};
const Function round_to_min_tick_record{{"round_to_min_tick", round_to_min_tick_args, f64}};
const Function f1_record{{"f1", f1_args, f64}};
const Function recall_record{{"recall", recall_args, f64}};
const Function precision_record{{"precision", precision_args, f64}};
const Function accuracy_record{{"accuracy", accuracy_args, f64}};
const Function short_pct_record{{"short_net_profit_pct", short_pct_args, f64}};
const Function long_pct_record{{"long_net_profit_pct", long_pct_args, f64}};
const Function gross_loss_pct_record{{"gross_loss_pct", gross_loss_pct_args, f64}};
const Function gross_profit_pct_record{{"gross_profit_pct", gross_profit_pct_args, f64}};
const Function net_profit_pct_record{{"net_profit_pct", net_profit_pct_args, f64}};
// The three from_returns records share returns_rate_args: a float sequence and a risk-free rate.
const Function omega_returns_record{{"omega_ratio_from_returns", returns_rate_args, f64}};
const Function omega_record{{"omega_ratio", omega_args, f64}};
const Function sortino_returns_record{{"sortino_ratio_from_returns", returns_rate_args, f64}};
const Function sortino_record{{"sortino_ratio", sortino_args, f64}};
const Function sharpe_returns_record{{"sharpe_ratio_from_returns", returns_rate_args, f64}};
const Function sharpe_record{{"sharpe_ratio", sharpe_args, f64}};
const Function win_loss_record{{"avg_win_loss_ratio", win_loss_args, f64}};
const Function avg_losing_record{{"avg_losing_trade", avg_losing_args, f64}};
const Function avg_winning_record{{"avg_winning_trade", avg_winning_args, f64}};
const Function avg_trade_record{{"avg_trade", avg_trade_args, f64}};
const Function win_rate_record{{"win_rate", win_rate_args, f64}};
const Function long_ratio_record{{"long_net_profit_ratio", long_ratio_args, f64}};
const Function profit_factor_record{{"profit_factor", profit_factor_args, f64}};
const Function pnl_record{{"pnl", pnl_args, f64}};
const Function expectancy_score_record{{"expectancy_score", expectancy_score_args, f64}};
// The last record; nothing is registered after it.
const Function expectancy_record{{"expectancy", expectancy_args, f64}};

}  // namespace

}  // namespace zelto::py::stub
