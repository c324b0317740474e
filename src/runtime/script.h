// The descriptor of a compiled script class: its name, its inputs (main scripts) or
// parameters (library functions) with their kinds and defaults, its exported values, and
// its state and step. A script file writes its State, its step and one constant
// `ScriptDef`; everything else (construction, `next`, `collect`, text signatures, Python
// conversions) is generic and reads the descriptor.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/any.h"
#include "runtime/series_source.h"

namespace zelto {

enum class ValueKind : uint8_t { Float, Int, Bool, Color, Str, Source };

// One input of a main script. Left out or None, it takes its default.
struct InputDef {
    const char* name;
    ValueKind kind;
    int64_t integer = 0;         ///< Int and Bool defaults
    double real = 0.0;           ///< Float default
    const char* text = nullptr;  ///< Str default, Source selector
    Rgbt color{};                ///< Color default, in stored form (t already 1 - t)
};

constexpr InputDef int_input(const char* name, int64_t d) { return {name, ValueKind::Int, d}; }
constexpr InputDef float_input(const char* name, double d) { return {name, ValueKind::Float, 0, d}; }
constexpr InputDef bool_input(const char* name, bool d) { return {name, ValueKind::Bool, d ? 1 : 0}; }
constexpr InputDef str_input(const char* name, const char* d) { return {name, ValueKind::Str, 0, 0.0, d}; }
constexpr InputDef source_input(const char* name, const char* d) { return {name, ValueKind::Source, 0, 0.0, d}; }
constexpr InputDef color_input(const char* name, Rgbt stored) { return {name, ValueKind::Color, 0, 0.0, nullptr, stored}; }

// A converted input, defaults filled in; only the field of its kind is meaningful.
struct InputValue {
    int64_t integer = 0;
    double real = NaN;
    bool flag = false;
    std::string text;
    Rgbt color{};
    SeriesSource source;
};

enum class ParamKind : uint8_t {
    Float,     ///< na when left out; None refused
    OptFloat,  ///< left out or None: not given
    Int,       ///< left out or None: not given (the declared default, else na)
    Bool,      ///< left out or None: not given (the declared default, else na)
};

// One parameter of a library function. A series parameter keeps its history in the
// frame and is given to `collect` as a sequence read at the bar index.
struct ParamDef {
    const char* name;
    ParamKind kind;
    bool series = false;
    bool has_default = false;  ///< Int, Bool, OptFloat: `integer` / `real` when not given
    int64_t integer = 0;
    double real = NaN;
};

// A parameter's value for one step.
struct Arg {
    double real = NaN;   ///< Float, OptFloat
    OptInt integer;      ///< Int
    VeskBool flag = vesk_na;  ///< Bool
    bool given = false;  ///< false: left out or None (optional kinds; defaults already applied)
};

// An exported value: a field of the state's `out` record.
struct ExportDef {
    const char* name;
    ValueKind kind;  ///< Float (double), Int (OptInt), Bool (VeskBool), Color (OptColor), Str (optional text)
    std::size_t offset;  ///< offsetof in the `out` record
};

// The `out` records and exports of library functions with one float, colour or boolean
// result.
struct FloatResult {
    double result = NaN;
};
struct ColorResult {
    OptColor result;
};
struct BoolResult {
    VeskBool result = vesk_na;
};
inline constexpr ExportDef float_result[] = {{"result", ValueKind::Float, 0}};
inline constexpr ExportDef color_result[] = {{"result", ValueKind::Color, 0}};
inline constexpr ExportDef bool_result[] = {{"result", ValueKind::Bool, 0}};

// What every script state has around the script's own fields.
struct ScriptFrame {
    CtxHandle cursor;                        ///< the handle collect advances
    std::optional<BacktestHandle> backtest;  ///< never set by this library
    std::vector<FloatSeries> inputs;         ///< per parameter: history of a float series parameter
    std::vector<BoolSeries> flag_inputs;     ///< per parameter: history of a bool series parameter
    ScriptCtx ctx;                           ///< the second handle on the same cursor

    explicit ScriptFrame(const CtxHandle& c) : cursor(c), ctx(c) {}
};

// The type-erased state operations; `script_ops<State, step>()` yields them.
struct ScriptOps {
    std::size_t size, align;
    void (*construct)(void* at, std::span<const InputValue> inputs);
    void (*destroy)(void* state);
    void (*step)(void* state, ScriptFrame& frame, const Arg* args);
    const void* (*out)(const void* state);
};

// The one adapter per script. `State` has an `out` record of exported fields and is built
// from the converted inputs, or default-built when it takes none.
template <class State, void (*Step)(State&, ScriptFrame&, const Arg*)>
constexpr ScriptOps script_ops() {
    return {sizeof(State), alignof(State),
            [](void* at, std::span<const InputValue> in) {
                if constexpr (std::is_constructible_v<State, std::span<const InputValue>>)
                    new (at) State(in);
                else
                    new (at) State();
            },
            [](void* s) { static_cast<State*>(s)->~State(); },
            [](void* s, ScriptFrame& f, const Arg* a) { Step(*static_cast<State*>(s), f, a); },
            [](const void* s) -> const void* { return &static_cast<const State*>(s)->out; }};
}

struct ScriptDef {
    const char* name;  ///< the Python class name
    bool main;         ///< a whole script: inputs to the constructor, dictionary results
    std::span<const InputDef> inputs;
    std::span<const ParamDef> params;
    // Main scripts: the exported variables in declared order. Library functions: the
    // result (several values make a tuple).
    std::span<const ExportDef> exports;
    ScriptOps ops;
    // The built-in series the step reads: only these are kept for the script, with the
    // selectors of its series-source inputs, added when it is built.
    BuiltinSet builtins = all_builtins;
    // Whether the step reads the histories of its series parameters in the frame. A step
    // that reads only their current values, from its arguments, has none kept.
    bool param_histories = true;
    // When set, the built-in series the step reads with the given inputs, in place of
    // `builtins`: for a step that reads one only with some inputs.
    BuiltinSet (*builtins_with)(std::span<const InputValue> inputs) = nullptr;
};

}  // namespace zelto
